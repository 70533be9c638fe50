/*
 * Reads PDF object text as tokens, without building objects. A Tokenizer walks a string_view,
 * skips white space and comments, and yields each string, name, number-like word and delimiter as
 * one token with its byte range. ScanValue drives the Tokenizer over one stored value. It tracks
 * the nesting of arrays and dictionaries, records every "n g R" triple with its span, and collects
 * the top-level dictionary's tokens for TopEntries to pair into keys and values. StillReferences
 * and ReadObjectHeader reuse the Tokenizer to check a recorded span or read an "n g obj" header.
 */
#include "RawLexer.h"

#include <array>
#include <climits>

namespace raw {

namespace {

// The class of each byte, looked up: the scan's inner loops ask for every
// byte of every object.
enum ByteClass : unsigned char { kRegular, kSpace, kDelimiter };

// Built at compile time. The array is value-initialized, so every byte not listed below stays
// kRegular, the enum's zero value.
constexpr std::array<ByteClass, 256> ByteClasses()
{
    std::array<ByteClass, 256> classes{};
    for (unsigned char c : {'\0', '\t', '\n', '\f', '\r', ' '})
        classes[c] = kSpace;
    // '%' counts as a delimiter so that a comment ends a name or word run. PastSpace, not this
    // table, treats '%' as the start of a comment.
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
        classes[c] = kDelimiter;
    return classes;
}

constexpr std::array<ByteClass, 256> kByteClasses = ByteClasses();

} // namespace

bool IsSpace(char c)
{
    // The cast to unsigned char sends bytes above 0x7F to entries 128 to 255 rather than to a
    // negative index.
    return kByteClasses[static_cast<unsigned char>(c)] == kSpace;
}

bool IsRegular(char c)
{
    return kByteClasses[static_cast<unsigned char>(c)] == kRegular;
}

// Accepts both cases, so 'b' and 'B' both give 11. Any other byte gives -1, which callers test
// with < 0.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes an escape only when two hex digits follow it. "A#42" gives "AB", while a '#' in the last
// two places, as in "A#4", is copied as written.
std::string DecodedName(std::string_view name)
{
    // Most names hold no '#', so they are returned as a plain copy without the per-byte loop.
    if (name.find('#') == std::string_view::npos)
        return std::string(name);
    std::string decoded;
    decoded.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        int hi, lo;
        if (name[i] == '#' && i + 2 < name.size() && (hi = HexValue(name[i + 1])) >= 0 &&
            (lo = HexValue(name[i + 2])) >= 0) {
            // hi * 16 + lo gives 4 * 16 + 2 = 66 for "#42". The i += 2 skips the two digits, and
            // the loop's ++i skips the '#'.
            decoded += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            decoded += name[i];
        }
    }
    return decoded;
}

std::optional<std::string> StrictlyDecodedName(std::string_view name)
{
    // Steps three bytes past each '#' so the digits of an accepted escape are not searched again.
    // A '#' with fewer than two bytes after it, or with a non-hex byte, leaves low at -1 and
    // rejects the name.
    for (size_t at = name.find('#'); at != std::string_view::npos; at = name.find('#', at + 3)) {
        const int high = at + 2 < name.size() ? HexValue(name[at + 1]) : -1;
        const int low = high >= 0 ? HexValue(name[at + 2]) : -1;
        // "#00" would decode to a NUL byte, so it is rejected as well.
        if (low < 0 || (high == 0 && low == 0))
            return std::nullopt;
    }
    return DecodedName(name);
}

namespace {

// Past white space and comments from `at`. Here, where the tokenizer can
// inline it: it runs before every token.
inline size_t PastSpace(std::string_view text, size_t at)
{
    while (at < text.size()) {
        const char c = text[at];
        if (kByteClasses[static_cast<unsigned char>(c)] == kSpace) {
            ++at;
        } else if (c == '%') {
            while (at < text.size() && text[at] != '\n' && text[at] != '\r')
                ++at;
        } else {
            break;
        }
    }
    return at;
}

// Brace stands for both '{' and '}'. Bad marks a byte or string the tokenizer cannot take, and End
// marks the end of the text.
enum class Kind { Integer, Word, Name, String, DictOpen, DictClose, ArrayOpen, ArrayClose, Brace, Bad, End };

// A token is only a kind and a byte range [begin, end) in the tokenizer's text. Its text is read
// back with Tokenizer::Text.
struct Token {
    Kind kind = Kind::End;
    bool escaped = false; // a name with a '#'
    size_t begin = 0;
    size_t end = 0;
};

// Holds a view of the text and one cursor. Each Next() moves the cursor past one token, so tokens
// are read strictly in order with no way back.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : m_text(text) {}

    // Skips white space and comments first, so t.begin is the token's first byte. At the end of
    // the text it returns End with begin == end == text size, and it keeps doing so on later
    // calls.
    Token Next()
    {
        m_at = PastSpace(m_text, m_at);
        Token t;
        t.begin = m_at;
        if (m_at >= m_text.size()) {
            t.kind = Kind::End;
            t.end = m_at;
            return t;
        }
        const char c = m_text[m_at];
        switch (c) {
        case '(':
            // A literal string is one token from '(' to its matching ')'. A string that is never
            // closed makes the token Bad.
            t.kind = LiteralString() ? Kind::String : Kind::Bad;
            break;
        case '<':
            // "<<" opens a dictionary, while a lone '<' starts a hex string.
            if (m_at + 1 < m_text.size() && m_text[m_at + 1] == '<') {
                m_at += 2;
                t.kind = Kind::DictOpen;
            } else {
                t.kind = HexString() ? Kind::String : Kind::Bad;
            }
            break;
        case '>':
            if (m_at + 1 < m_text.size() && m_text[m_at + 1] == '>') {
                m_at += 2;
                t.kind = Kind::DictClose;
            } else {
                // A lone '>' outside a hex string is Bad.
                t.kind = Kind::Bad;
            }
            break;
        case '[': ++m_at; t.kind = Kind::ArrayOpen; break;
        case ']': ++m_at; t.kind = Kind::ArrayClose; break;
        case '{': case '}': ++m_at; t.kind = Kind::Brace; break;
        // A ')' seen here closes no string. The cursor stays on it, and ScanValue stops at any Bad
        // token.
        case ')': t.kind = Kind::Bad; break;
        case '/':
            ++m_at;
            // A name runs over regular bytes only. So "/A/B" is two names, and "/" alone is a name
            // one byte long.
            while (m_at < m_text.size() && IsRegular(m_text[m_at])) {
                // escaped tells ScanValue and TopEntries which names need DecodedName.
                t.escaped = t.escaped || m_text[m_at] == '#';
                ++m_at;
            }
            t.kind = Kind::Name;
            break;
        // Only regular bytes reach this case, because every delimiter has its own case and
        // PastSpace has taken white space and '%'. So at least one byte is consumed. Digits alone
        // make an Integer; a sign, point or letter makes a Word, so "-1", "1.5" and "R" are Words.
        default: {
            bool digits = true;
            while (m_at < m_text.size() && IsRegular(m_text[m_at])) {
                digits = digits && m_text[m_at] >= '0' && m_text[m_at] <= '9';
                ++m_at;
            }
            t.kind = digits ? Kind::Integer : Kind::Word;
        }
        }
        t.end = m_at;
        return t;
    }

    std::string_view Text(const Token& t) const { return m_text.substr(t.begin, t.end - t.begin); }

private:
    // Called with the cursor on '(', so the first turn raises depth to 1. The token ends after the
    // ')' that brings depth back to 0; for "(a(b)c)" depth goes 1, 2, 1, 0.
    bool LiteralString()
    {
        int depth = 0;
        for (; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            if (c == '\\') {
                // Skipping the byte after a backslash keeps "\)" from closing the string. A
                // backslash as the last byte moves the cursor past the end, and the loop ends with
                // false.
                ++m_at; // the escaped character, whatever it is
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                ++m_at;
                return true;
            }
        }
        return false;
    }

    // Only hex digits and white space may stand between '<' and '>'. Any other byte, or a missing
    // '>', makes the token Bad.
    bool HexString()
    {
        for (++m_at; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            if (c == '>') {
                ++m_at;
                return true;
            }
            if (HexValue(c) < 0 && !IsSpace(c))
                return false;
        }
        return false;
    }

    std::string_view m_text;
    size_t m_at = 0;
};

// "n g" read as a reference's object number and generation.
std::optional<QPDFObjGen> ObjGenOf(std::string_view number, std::string_view generation)
{
    const auto n = ParseCount(number);
    const auto g = ParseCount(generation);
    // Both parts must be digit runs that ParseCount accepts and that fit an int, since QPDFObjGen
    // takes ints. So "2147483648 0" yields nothing.
    if (!n || !g || *n > INT_MAX || *g > INT_MAX)
        return std::nullopt;
    return QPDFObjGen(static_cast<int>(*n), static_cast<int>(*g));
}

// `tokens`: those of the top-level dictionary, a composite value taken whole
// as one token.
std::vector<TopEntry> TopEntries(std::string_view text, const std::vector<Token>& tokens)
{
    std::vector<TopEntry> entries;
    entries.reserve(tokens.size() / 2);
    // Walks key/value pairs. A value is the next token, or the next three when they read "n g R",
    // so each step takes two or four tokens. A last key with no value after it is dropped.
    for (size_t i = 0; i + 1 < tokens.size();) {
        if (tokens[i].kind != Kind::Name) {
            ++i; // not a key: a damaged dictionary, read on
            continue;
        }
        auto textOf = [&](const Token& t) { return text.substr(t.begin, t.end - t.begin); };
        TopEntry entry;
        // Keys are kept with their '/' and are decoded only when escaped, so "/Ty#70e" and "/Type"
        // compare equal.
        entry.key = tokens[i].escaped ? DecodedName(textOf(tokens[i])) : std::string(textOf(tokens[i]));
        const Token& v = tokens[i + 1];
        size_t valueEnd = v.end;
        size_t next = i + 2;
        // Both integers and the R are checked, so in "/Count 3 /Kids ..." only "3" is taken as the
        // value.
        if (v.kind == Kind::Integer && i + 3 < tokens.size() && tokens[i + 2].kind == Kind::Integer &&
            tokens[i + 3].kind == Kind::Word && textOf(tokens[i + 3]) == "R") {
            // reference stays empty when ObjGenOf rejects the numbers, though value still spans
            // the whole "n g R".
            entry.reference = ObjGenOf(textOf(v), textOf(tokens[i + 2]));
            valueEnd = tokens[i + 3].end;
            next = i + 4;
        }
        // value is a view into `text` and is valid only while that text lives.
        entry.value = text.substr(v.begin, valueEnd - v.begin);
        entries.push_back(std::move(entry));
        i = next;
    }
    return entries;
}

} // namespace

// Keys are compared as decoded, so `key` must be written with its '/' and without escapes, e.g.
// "/Type".
const TopEntry* Scan::Find(std::string_view key) const
{
    for (const TopEntry& e : top)
        if (e.key == key)
            return &e;
    return nullptr;
}

bool Scan::KeysOnce() const
{
    // Dictionaries hold a few keys: compared pairwise, nothing allocated.
    for (size_t i = 0; i < top.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (top[i].key == top[j].key)
                return false;
    return true;
}

size_t SkipSpace(std::string_view text, size_t at)
{
    return PastSpace(text, at);
}

std::optional<long long> ParseCount(std::string_view text)
{
    // At most 18 digits, so value * 10 + digit stays below the long long limit. Leading zeros are
    // accepted ("007" gives 7); a sign is not.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

Scan ScanValue(std::string_view text)
{
    Scan scan;
    Tokenizer tokens(text);
    // Scans are many and small: the nesting fits a short string's own
    // bytes, and the top level's tokens go to a buffer kept for the next one.
    std::string open; // '<' for a dictionary, '[' for an array
    bool topIsDict = false;
    // thread_local, so the buffer's capacity is reused across calls on one thread. TopEntries
    // copies what it needs before the next call clears the buffer.
    thread_local std::vector<Token> top;
    top.clear();
    size_t compositeBegin = 0;
    // The two tokens before this one, to see "n g R".
    Token before2, before1;
    bool bad = false;
    int values = 0;
    int tokenCount = 0;
    Kind firstKind = Kind::End;
    for (;;) {
        const Token t = tokens.Next();
        if (t.kind == Kind::End) {
            // End's begin lies past trailing white space and comments, so scan.end covers them.
            scan.end = t.begin;
            scan.stop = Scan::Stop::EndOfText;
            break;
        }
        if (t.kind == Kind::Bad) {
            bad = true;
            scan.end = t.begin;
            break;
        }
        const std::string_view word = tokens.Text(t);
        if (tokenCount++ == 0)
            firstKind = t.kind;
        // A layout keyword always ends the value. scan.end points at the keyword's first byte, so
        // the keyword is not part of the value.
        if (t.kind == Kind::Word && (word == "endobj" || word == "stream" || word == "obj" || word == "endstream")) {
            scan.end = t.begin;
            if (word == "endobj")
                scan.stop = Scan::Stop::EndObj;
            else if (word == "stream" && open.empty())
                scan.stop = Scan::Stop::Stream;
            else
                bad = true; // a keyword of the file's layout inside a value
            // "endobj" or "stream" while an array or dictionary is still open marks a value cut
            // short.
            bad = bad || !open.empty();
            break;
        }
        // before1 and before2 are the tokens just before this one, at any depth. So "1 0 R" is
        // recorded inside arrays and dictionaries too, spanning from the first digit's begin to
        // the R's end.
        if (t.kind == Kind::Word && word == "R" && before1.kind == Kind::Integer && before2.kind == Kind::Integer) {
            if (const std::optional<QPDFObjGen> og = ObjGenOf(tokens.Text(before2), tokens.Text(before1)))
                scan.references.push_back({before2.begin, t.end, *og});
            else
                bad = true;
        }
        // Most names are neither, nor escaped: those are not decoded.
        if (t.kind == Kind::Name && (t.escaped || word.substr(0, 7) == "/Struct")) {
            const std::string name = DecodedName(word);
            // The compare is made after decoding, so "/StructParent#73" counts as
            // "/StructParents".
            if (name == "/StructParent" || name == "/StructParents")
                scan.structParentKey = true;
        }

        // atTop is taken before this token changes the nesting. It is true for tokens directly
        // inside the first top-level dictionary.
        const bool atTop = topIsDict && open.size() == 1;
        switch (t.kind) {
        case Kind::DictOpen:
        case Kind::ArrayOpen:
            if (open.empty()) {
                ++values;
                // Only the first top-level value can be the dictionary whose entries are read. A
                // second top-level array or dictionary sets topIsDict back to false.
                topIsDict = values == 1 && t.kind == Kind::DictOpen;
            } else if (atTop) {
                // A composite opened directly in the top dictionary: its start is kept until it
                // closes.
                compositeBegin = t.begin;
            }
            open.push_back(t.kind == Kind::DictOpen ? '<' : '[');
            break;
        case Kind::DictClose:
        case Kind::ArrayClose:
            // The closer must match the last opener, so "[>>" is bad, and so is a closer with
            // nothing open.
            if (open.empty() || open.back() != (t.kind == Kind::DictClose ? '<' : '[')) {
                bad = true;
                break;
            }
            open.pop_back();
            // Back at the top dictionary's level after a close, the whole nested value becomes one
            // token of kind String. So TopEntries takes it neither as a key nor as part of "n g
            // R".
            if (topIsDict && open.size() == 1)
                top.push_back({Kind::String, false, compositeBegin, t.end}); // a composite value, whole
            break;
        default:
            // Each scalar at the top level counts as a value. Inside the top dictionary its tokens
            // are collected; deeper tokens are not.
            if (open.empty())
                ++values;
            else if (atTop)
                top.push_back(t);
        }
        if (bad) {
            scan.end = t.begin;
            break;
        }
        before2 = before1;
        before1 = t;
    }
    // sound means no bad token, every opener closed, and at least one top-level value.
    scan.sound = !bad && open.empty() && values > 0;
    // The keyword that ended the value is not one of its tokens.
    if (scan.stop != Scan::Stop::EndOfText)
        --tokenCount;
    // For "42 endobj" there are two tokens; less the keyword, that leaves one Integer, so
    // plainInteger is true. "-42" is a Word and never qualifies.
    scan.plainInteger = scan.sound && tokenCount == 1 && firstKind == Kind::Integer;
    if (topIsDict)
        scan.top = TopEntries(text, top);
    return scan;
}

bool StillReferences(std::string_view text, std::span<const Reference> references)
{
    for (const Reference& r : references) {
        // A span beyond the text, or an empty one, means the text no longer matches.
        if (r.end > text.size() || r.begin >= r.end)
            return false;
        // Each span must tokenize to exactly an integer, an integer, R and nothing more, naming
        // the same object and generation as recorded.
        Tokenizer tokens(text.substr(r.begin, r.end - r.begin));
        const Token num = tokens.Next();
        const Token gen = tokens.Next();
        const Token word = tokens.Next();
        if (num.kind != Kind::Integer || gen.kind != Kind::Integer || word.kind != Kind::Word ||
            tokens.Text(word) != "R" || tokens.Next().kind != Kind::End ||
            ObjGenOf(tokens.Text(num), tokens.Text(gen)) != r.og)
            return false;
    }
    return true;
}

std::optional<ObjectHeader> ReadObjectHeader(std::string_view text)
{
    Tokenizer tokens(text);
    const Token num = tokens.Next();
    const Token gen = tokens.Next();
    const Token obj = tokens.Next();
    if (num.kind != Kind::Integer || gen.kind != Kind::Integer || obj.kind != Kind::Word || tokens.Text(obj) != "obj")
        return std::nullopt;
    const std::optional<QPDFObjGen> og = ObjGenOf(tokens.Text(num), tokens.Text(gen));
    if (!og)
        return std::nullopt;
    // bodyBegin lies right after "obj", before any white space.
    return ObjectHeader{*og, obj.end};
}

} // namespace raw
