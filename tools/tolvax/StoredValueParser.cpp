/*
 * Parses PDF value text into libqpdf object handles with a strict recursive-descent parser. It
 * returns nothing for forms it does not handle or that libqpdf warns of. A Parser holds the text,
 * a cursor and a failure flag; each public function builds one, calls one of its Whole readers,
 * and drops it. Every Whole reader requires the text to end after the value. References become
 * handles from the given QPDF through getObjectByObjGen, and ParseValue falls back to
 * QPDFObjectHandle::parse when the strict reading declines.
 */
#include "StoredValueParser.h"

#include "RawLexer.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace raw {

namespace {

// Values nested more than 32 levels below the top are declined, which bounds the recursion.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxDigits = 15; // well inside a long long

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The cursor m_at moves only forward, except where ObjGenAfter backs up over words that did not
// make a reference.
class Parser {
public:
    Parser(QPDF& in, std::string_view text)
        : m_in(in)
        , m_text(text)
    {
    }

    std::optional<QPDFObjectHandle> Whole()
    {
        // A value followed by trailing tokens fails the whole parse, and so does a reference
        // libqpdf would warn of.
        std::optional<QPDFObjectHandle> value = Value(0);
        if (!value || !Finished())
            return std::nullopt;
        return value;
    }

    // "[n g R values...]", the values plain scalars, and nothing after it.
    std::optional<StoredExplicitDest> WholeExplicitDest()
    {
        std::optional<StoredExplicitDest> dest = ExplicitDest();
        if (!dest || !Finished())
            return std::nullopt;
        return dest;
    }

    // "[(key) value ...]", each value an explicit destination or a
    // reference, and nothing after it.
    std::optional<std::vector<StoredNameEntry>> WholeNameEntries()
    {
        return WholeArray<StoredNameEntry>([this] { return NameEntry(); });
    }

    // "[n g R ...]" and nothing after it.
    std::optional<std::vector<QPDFObjGen>> WholeReferences()
    {
        return WholeArray<QPDFObjGen>([this] { return ReferenceHere(); });
    }

private:
    void SkipSpace() { m_at = raw::SkipSpace(m_text, m_at); }

    // Nothing but white space and comments left, and nothing left to libqpdf.
    bool Finished()
    {
        SkipSpace();
        // m_failed is checked here because ObjGenAfter leaves the cursor after a rejected "n g R"
        // and lets parsing go on.
        return !m_failed && m_at == m_text.size();
    }

    bool Skip(char c)
    {
        if (m_at >= m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }

    // Returns the bytes of a literal or hex string at the cursor. "<<" is a dictionary, not a hex
    // string, and anything else gives nothing.
    std::optional<std::string> StringBytes()
    {
        if (m_at < m_text.size() && m_text[m_at] == '(')
            return LiteralBytes();
        if (m_at < m_text.size() && m_text[m_at] == '<' && !At("<<"))
            return HexBytes();
        return std::nullopt;
    }

    // "[item item ...]" and nothing after it, each item read by `item`.
    template <class T, class Item>
    std::optional<std::vector<T>> WholeArray(Item item)
    {
        SkipSpace();
        if (!Skip('['))
            return std::nullopt;
        std::vector<T> items;
        // Loops until ']'. At the end of the text item() fails, since no item starts there, so an
        // unclosed array gives nothing.
        for (SkipSpace(); !Skip(']'); SkipSpace()) {
            std::optional<T> next = item();
            if (!next)
                return std::nullopt;
            items.push_back(std::move(*next));
        }
        if (!Finished())
            return std::nullopt;
        return items;
    }

    // "(key) value" of a name tree leaf.
    std::optional<StoredNameEntry> NameEntry()
    {
        StoredNameEntry entry;
        // The key is a string's bytes, not a name, so a key in any other form fails the entry.
        std::optional<std::string> key = StringBytes();
        SkipSpace();
        if (!key || m_at >= m_text.size())
            return std::nullopt;
        entry.key = std::move(*key);
        // '[' starts an explicit destination. Anything else must be a reference, as in "(Chap1) 12
        // 0 R".
        if (m_text[m_at] == '[')
            entry.dest = ExplicitDest();
        else
            entry.reference = ReferenceHere();
        if (!entry.dest && !entry.reference)
            return std::nullopt;
        return entry;
    }

    // "n g R" here, as a number and generation libqpdf takes.
    std::optional<QPDFObjGen> ReferenceHere()
    {
        const std::string_view number = Word();
        // Ten digits at most, since 0x7fffffff, the bound ObjGenAfter checks, has ten digits.
        if (number.empty() || number.size() > 10 || !std::all_of(number.begin(), number.end(), IsDigit))
            return std::nullopt;
        return ObjGenAfter(number);
    }

    // An explicit destination: a reference first, then plain scalars.
    std::optional<StoredExplicitDest> ExplicitDest()
    {
        SkipSpace();
        if (!Skip('['))
            return std::nullopt;
        SkipSpace();
        StoredExplicitDest dest;
        // The first element must be a reference, as in "[3 0 R /XYZ 0 792 null]".
        std::optional<QPDFObjGen> page = ReferenceHere();
        if (!page)
            return std::nullopt;
        dest.page = *page;
        for (SkipSpace(); !Skip(']'); SkipSpace()) {
            // Strings, arrays and dictionaries are declined after the page, and so is an array
            // left unclosed at the end of the text.
            if (m_at >= m_text.size() || m_text[m_at] == '[' || m_text[m_at] == '<' || m_text[m_at] == '(')
                return std::nullopt;
            std::optional<QPDFObjectHandle> item = Value(1);
            // Value turns "4 0 R" into an indirect handle, so isIndirect() declines a second
            // reference such as "[3 0 R 4 0 R]".
            if (!item || item->isIndirect())
                return std::nullopt;
            dest.rest.push_back(*item);
        }
        return dest;
    }

    // Compares at most word.size() bytes. Near the end of the text the shorter substring simply
    // fails to match.
    bool At(std::string_view word) const { return m_text.substr(m_at, word.size()) == word; }

    // A run of regular characters from the current place.
    std::string_view Word()
    {
        const size_t from = m_at;
        while (m_at < m_text.size() && IsRegular(m_text[m_at]))
            ++m_at;
        return m_text.substr(from, m_at - from);
    }

    std::optional<QPDFObjectHandle> Value(int depth)
    {
        SkipSpace();
        if (m_at >= m_text.size() || depth > kMaxDepth)
            return std::nullopt;
        const char c = m_text[m_at];
        // "<<" is tested before '<' so that a dictionary is not read as a hex string.
        if (At("<<"))
            return Dictionary(depth);
        if (c == '<')
            return HexString();
        if (c == '[')
            return Array(depth);
        if (c == '(')
            return LiteralString();
        if (c == '/') {
            std::optional<std::string> name = Name();
            if (!name)
                return std::nullopt;
            return QPDFObjectHandle::newName(*name);
        }
        // Anything else must be a keyword or a number. A stray ')' or '>' gives an empty word and
        // fails there.
        return NumberOrWord();
    }

    // A name as libqpdf keeps it: # escapes decoded. Nothing for an escape
    // libqpdf warns of, which it keeps as written.
    std::optional<std::string> Name()
    {
        // Skips the '/'. "/" alone gives an empty word and fails.
        ++m_at;
        const std::string_view word = Word();
        if (word.empty())
            return std::nullopt;
        if (word.find('#') == std::string_view::npos) // most names: no copy but this one
            return "/" + std::string(word);
        // "A#42" gives "/AB", while "A#4" or "A#00" gives nothing.
        std::optional<std::string> name = StrictlyDecodedName(word);
        if (name)
            name->insert(name->begin(), '/');
        return name;
    }

    std::optional<QPDFObjectHandle> Dictionary(int depth)
    {
        m_at += 2;
        std::map<std::string, QPDFObjectHandle> items;
        for (;;) {
            SkipSpace();
            if (At(">>")) {
                m_at += 2;
                return QPDFObjectHandle::newDictionary(items);
            }
            // Keys must be names, so "<<1 2>>" or an unclosed dictionary fails here.
            if (m_at >= m_text.size() || m_text[m_at] != '/')
                return std::nullopt;
            // Keys are compared decoded, so "/A" and "/#41" count as the same key written twice.
            std::optional<std::string> key = Name();
            if (!key)
                return std::nullopt;
            std::optional<QPDFObjectHandle> value = Value(depth + 1);
            // A key written twice is a fault libqpdf warns of.
            if (!value || !items.emplace(std::move(*key), *value).second)
                return std::nullopt;
        }
    }

    std::optional<QPDFObjectHandle> Array(int depth)
    {
        ++m_at;
        std::vector<QPDFObjectHandle> items;
        for (;;) {
            SkipSpace();
            if (m_at < m_text.size() && m_text[m_at] == ']') {
                ++m_at;
                return QPDFObjectHandle::newArray(items);
            }
            // An unclosed array fails when Value reaches the end of the text.
            std::optional<QPDFObjectHandle> item = Value(depth + 1);
            if (!item)
                return std::nullopt;
            items.push_back(*item);
        }
    }

    // As libqpdf reads one: escapes decoded, a line end in the string
    // (CR, LF or CR LF) read as LF, a backslash before a line end dropped
    // with it, a backslash before any other character dropped.
    std::optional<QPDFObjectHandle> LiteralString()
    {
        std::optional<std::string> value = LiteralBytes();
        if (!value)
            return std::nullopt;
        return QPDFObjectHandle::newString(*value);
    }

    std::optional<std::string> LiteralBytes()
    {
        ++m_at;
        std::string value;
        // open counts unclosed inner '('. Only a ')' met while open is 0 ends the string, so
        // "(a(b)c)" gives "a(b)c".
        int open = 0;
        // Moves past one line end, taking CR LF as a single one. It is called with the cursor on
        // the CR or LF.
        auto lineEnd = [&] {
            if (m_text[m_at] == '\r' && m_at + 1 < m_text.size() && m_text[m_at + 1] == '\n')
                ++m_at;
            ++m_at;
        };
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\\') {
                // A backslash as the last byte leaves the string unterminated.
                if (++m_at >= m_text.size())
                    return std::nullopt;
                Escape(value, lineEnd);
                continue;
            }
            if (c == '\r' || c == '\n') {
                value += '\n';
                lineEnd();
                continue;
            }
            // Inner parentheses are kept in the value.
            if (c == '(') {
                ++open;
            } else if (c == ')' && open-- == 0) {
                ++m_at;
                return value;
            }
            value += c;
            ++m_at;
        }
        return std::nullopt;
    }

    template <class LineEnd>
    void Escape(std::string& value, LineEnd lineEnd)
    {
        const char c = m_text[m_at];
        // Reads up to three octal digits. "\101" gives 65, and "\777", which is 511, keeps its low
        // byte, 255.
        if (c >= '0' && c <= '7') {
            int code = 0;
            for (int n = 0; n < 3 && m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '7'; ++n)
                code = code * 8 + (m_text[m_at++] - '0');
            value += static_cast<char>(code & 0xff);
            return;
        }
        if (c == '\r' || c == '\n') {
            lineEnd();
            return;
        }
        switch (c) {
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        // Any other escaped byte stands for itself without the backslash. "\(" gives "(", which
        // does not count toward nesting.
        default: value += c;
        }
        ++m_at;
    }

    // White space between the digits is skipped; an odd last digit is
    // followed by 0.
    std::optional<QPDFObjectHandle> HexString()
    {
        std::optional<std::string> value = HexBytes();
        if (!value)
            return std::nullopt;
        return QPDFObjectHandle::newString(*value);
    }

    std::optional<std::string> HexBytes()
    {
        ++m_at;
        std::string value;
        // high holds a first digit until its pair arrives, and is -1 when none is pending.
        int high = -1;
        for (; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            if (c == '>') {
                ++m_at;
                // For "<ABC>", AB is one byte, and the pending C becomes 0xC0.
                if (high >= 0)
                    value += static_cast<char>(high << 4);
                return value;
            }
            if (IsSpace(c))
                continue;
            const int digit = HexValue(c);
            // Any byte other than a hex digit, white space or '>' declines the string.
            if (digit < 0)
                return std::nullopt;
            if (high < 0) {
                high = digit;
            } else {
                value += static_cast<char>((high << 4) | digit);
                high = -1;
            }
        }
        return std::nullopt;
    }

    std::optional<QPDFObjectHandle> NumberOrWord()
    {
        const std::string_view word = Word();
        if (word == "null")
            return QPDFObjectHandle::newNull();
        if (word == "true" || word == "false")
            return QPDFObjectHandle::newBool(word == "true");
        // An optional leading '-' is set aside. '+' and exponents are not accepted.
        const std::string_view digits = word.substr(word.substr(0, 1) == "-" ? 1 : 0);
        const size_t dots = static_cast<size_t>(std::count(digits.begin(), digits.end(), '.'));
        // At most 15 digits keeps stoll in range. "." and "-." have no digit and fail, as does a
        // second point.
        if (digits.empty() || digits.size() > kMaxDigits || dots > 1 || digits == "." ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return IsDigit(c) || c == '.'; }))
            return std::nullopt;
        if (dots == 1)
            return QPDFObjectHandle::newReal(std::string(word));
        // Only an unsigned integer can start a reference. "-3 0 R" stays -3, and the R after it
        // then fails.
        if (word.size() == digits.size()) {
            if (std::optional<QPDFObjectHandle> reference = ReferenceAfter(word))
                return reference;
        }
        return QPDFObjectHandle::newInteger(std::stoll(std::string(word)));
    }

    // "n g R" when `number` (just read) is followed by a generation and R.
    std::optional<QPDFObjectHandle> ReferenceAfter(std::string_view number)
    {
        const std::optional<QPDFObjGen> og = ObjGenAfter(number);
        if (!og)
            return std::nullopt;
        return m_in.getObjectByObjGen(*og);
    }

    std::optional<QPDFObjGen> ObjGenAfter(std::string_view number)
    {
        // The cursor is restored when the words after `number` are not a generation and R. So "[1
        // 2 3]" reads 1 and leaves 2 for the next item.
        const size_t after = m_at;
        SkipSpace();
        const std::string_view generation = Word();
        SkipSpace();
        const std::string_view r = Word();
        const bool isReference = !generation.empty() && generation.size() <= 5 &&
                                 std::all_of(generation.begin(), generation.end(), IsDigit) && r == "R";
        if (!isReference) {
            m_at = after;
            return std::nullopt;
        }
        const long long object = std::stoll(std::string(number));
        const long long gen = std::stoll(std::string(generation));
        // Object 0, numbers above 0x7fffffff and generations above 65535 are declined. The cursor
        // stays after the R, and Finished then fails the whole parse.
        if (object < 1 || object > 0x7fffffff || gen > 65535) {
            m_failed = true; // libqpdf warns of these: left to it
            return std::nullopt;
        }
        return QPDFObjGen(static_cast<int>(object), static_cast<int>(gen));
    }

    QPDF& m_in;
    std::string_view m_text;
    size_t m_at = 0;
    bool m_failed = false;
};

} // namespace

std::optional<QPDFObjectHandle> ParseStoredValue(QPDF& in, std::string_view text)
{
    return Parser(in, text).Whole();
}

std::optional<StoredExplicitDest> ParseStoredExplicitDest(QPDF& in, std::string_view text)
{
    return Parser(in, text).WholeExplicitDest();
}

std::optional<std::vector<StoredNameEntry>> ParseStoredNameEntries(QPDF& in, std::string_view text)
{
    return Parser(in, text).WholeNameEntries();
}

std::optional<std::vector<QPDFObjGen>> ParseStoredReferences(QPDF& in, std::string_view text)
{
    return Parser(in, text).WholeReferences();
}

QPDFObjectHandle ParseValue(QPDF& in, std::string_view text)
{
    if (std::optional<QPDFObjectHandle> value = ParseStoredValue(in, text))
        return *value;
    // Text the strict parser declines goes to libqpdf's own parser, bound to `in` so that
    // references resolve there.
    return QPDFObjectHandle::parse(&in, std::string(text));
}

} // namespace raw
