// Builds libqpdf objects from a stored object's text without libqpdf's
// parser, which costs tens of thousands of instructions for an object as
// small as a destination. Only plain values are built: numbers, names
// (# escapes decoded as libqpdf decodes them), strings, references, null,
// booleans, and arrays and dictionaries of those. Anything else (a stream,
// a name escape libqpdf warns of, a key written twice, nesting past a
// limit, damage) gives nothing, and libqpdf parses the object as before.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace raw {

// The value at the start of `text` (an object's body, white space and
// comments around it allowed), its references made in `in`.
std::optional<QPDFObjectHandle> ParseStoredValue(QPDF& in, std::string_view text);

// The same value as libqpdf reads it: built directly where it is plain,
// parsed by libqpdf otherwise (which throws on damage).
QPDFObjectHandle ParseValue(QPDF& in, std::string_view text);

// An explicit destination as stored, "[12 0 R /XYZ 0 792 null]": the page
// it leads to and the plain values after it (numbers, names, booleans,
// nulls), made as libqpdf makes them.
struct StoredExplicitDest {
    QPDFObjGen page;
    std::vector<QPDFObjectHandle> rest;
};

// One entry of a name tree leaf, "(key) value": the key as libqpdf reads
// the string, and the value, an explicit destination or a reference.
struct StoredNameEntry {
    std::string key;
    std::optional<StoredExplicitDest> dest;
    std::optional<QPDFObjGen> reference;
};

// A named destination of the /Names /Dests tree read from its stored text:
// its key, and the explicit destination it leads to, written in place or
// held by an object of its own (`reference`), bare or as the /D of a
// dictionary (`wrapped`).
struct StoredNamedDest {
    std::string key;
    StoredExplicitDest dest;
    bool wrapped = false;
    std::optional<QPDFObjGen> reference;
};

// `text` (all of it) as an explicit destination whose first item is a
// reference; nothing for any other value.
std::optional<StoredExplicitDest> ParseStoredExplicitDest(QPDF& in, std::string_view text);
// `text` as a leaf's /Names array whose keys are strings and whose values
// are explicit destinations or references; nothing for any other.
std::optional<std::vector<StoredNameEntry>> ParseStoredNameEntries(QPDF& in, std::string_view text);
// `text` as an array of references only, "[4 0 R 5 0 R]".
std::optional<std::vector<QPDFObjGen>> ParseStoredReferences(QPDF& in, std::string_view text);

} // namespace raw
