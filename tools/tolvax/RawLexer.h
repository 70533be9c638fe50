// A lexical reading of one PDF object as it is stored in a file: where its
// references ("12 0 R") stand, what its top-level dictionary says, and where
// its value ends. Strings, comments and names are skipped as a reader skips
// them, so "(1 0 R)" or "% 1 0 R" is no reference; nothing is parsed into
// objects. Used to copy objects byte for byte with only their references
// renumbered.
#pragma once

#include <qpdf/QPDFObjGen.hh>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace raw {

// A reference and the bytes it takes in the scanned text: "12 0 R" from its
// first digit to the R.
struct Reference {
    size_t begin = 0;
    size_t end = 0;
    QPDFObjGen og;
};

// A value of the object's top-level dictionary, as written: "/Font",
// "1234", "12 0 R", "[...]".
struct TopEntry {
    std::string key; // with #xx escapes decoded, e.g. "/Type"
    std::string_view value;
    std::optional<QPDFObjGen> reference; // when the value is a reference
};

struct Scan {
    // Where the scanned value ended: at "endobj" or "stream" (not included),
    // or the end of the text.
    size_t end = 0;
    enum class Stop { EndOfText, EndObj, Stream } stop = Stop::EndOfText;
    // Strings, arrays and dictionaries closed, and one value found.
    bool sound = false;
    std::vector<Reference> references;
    std::vector<TopEntry> top; // empty unless the value is a dictionary
    // A /StructParent or /StructParents key anywhere in the value.
    bool structParentKey = false;
    // The value is a non-negative integer and nothing else.
    bool plainInteger = false;

    const TopEntry* Find(std::string_view key) const;
    // Whether each key of the top-level dictionary is written once: of a key
    // written twice libqpdf takes the last (and warns), Find() the first.
    bool KeysOnce() const;
};

// Reads the value at the start of `text` (an object's body after "n g obj",
// or one object of an object stream).
Scan ScanValue(std::string_view text);

// `text` with each reference replaced by `replacement(og)`: "n g R" of the
// new number, or "null" for an object that is not there.
template <class Replace>
std::string Renumber(std::string_view text, std::span<const Reference> references, Replace replacement)
{
    std::string out;
    out.reserve(text.size() + 16);
    size_t at = 0;
    for (const Reference& r : references) {
        out.append(text.substr(at, r.begin - at));
        out.append(replacement(r.og));
        at = r.end;
    }
    out.append(text.substr(at));
    return out;
}

// Bytes of a scanned text written in place of others. A patch may hold
// references of its own (positions in `text`), renumbered like the text's;
// the text's references inside a patched range are replaced with it.
struct Patch {
    size_t begin = 0;
    size_t end = 0;
    std::string text;
    std::vector<Reference> references;
};

// Renumber, with `patches` (which do not overlap each other) written in too.
template <class Replace>
std::string Patched(std::string_view text, std::span<const Reference> references,
                    const std::vector<Patch>& patches, Replace replacement)
{
    std::vector<Patch> edits;
    edits.reserve(patches.size() + references.size());
    for (const Patch& patch : patches)
        edits.push_back({patch.begin, patch.end,
                         patch.references.empty() ? patch.text : Renumber(patch.text, patch.references, replacement), {}});
    auto patched = [&](const Reference& r) {
        return std::any_of(patches.begin(), patches.end(),
                           [&](const Patch& p) { return r.begin >= p.begin && r.end <= p.end; });
    };
    for (const Reference& r : references)
        if (!patched(r))
            edits.push_back({r.begin, r.end, replacement(r.og), {}});
    std::sort(edits.begin(), edits.end(), [](const Patch& a, const Patch& b) { return a.begin < b.begin; });
    std::string out;
    size_t at = 0;
    for (const Patch& edit : edits) {
        if (edit.begin < at || edit.end > text.size())
            throw std::runtime_error("an object's edits overlap");
        out.append(text.substr(at, edit.begin - at));
        out.append(edit.text);
        at = edit.end;
    }
    out.append(text.substr(at));
    return out;
}

// Whether each of `references` still stands where it was found in `text`
// (the object's bytes read again).
bool StillReferences(std::string_view text, std::span<const Reference> references);

// "n g obj" at the start of `text` (after white space): the object's number
// and generation and where its body begins.
struct ObjectHeader {
    QPDFObjGen og;
    size_t bodyBegin = 0;
};
std::optional<ObjectHeader> ReadObjectHeader(std::string_view text);

// PDF's white space (NUL, tab, line feed, form feed, carriage return,
// space), and its regular characters: neither that nor a delimiter.
bool IsSpace(char c);
bool IsRegular(char c);
// The value of a hexadecimal digit, -1 for another character.
int HexValue(char c);

// A name (without its '/') with its #xx escapes decoded, as readers compare
// names; a '#' not followed by two hex digits stays as written.
std::string DecodedName(std::string_view name);
// The same, as libqpdf's parser decodes it without a warning: nothing when
// a '#' is not followed by two hex digits or encodes a null byte.
std::optional<std::string> StrictlyDecodedName(std::string_view name);

// Past PDF white space and comments from `at`.
size_t SkipSpace(std::string_view text, size_t at);

// A non-negative integer written in `text`, as a whole.
std::optional<long long> ParseCount(std::string_view text);

} // namespace raw
