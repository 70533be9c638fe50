/*
 * Keeps an INI file as its raw lines, each with its own line end, so that reading and writing a
 * file again changes only the lines a value was set on. Lookups parse lines again on demand
 * through ParseLine. FindSection and SectionEnd bound a section, Value and SetValue search within
 * it, and Write saves ToBytes through an atomic file write. ParseInt and ParseIntInRange turn
 * value text into numbers.
 */
#include "settings/IniFile.h"

#include "common/PathCodec.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QByteArray kCrLf("\r\n");
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

bool IsQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

bool IsQuotedPair(const QString& text)
{
    return text.size() >= 2 && IsQuote(text.front()) && text.back() == text.front();
}

// The reader trims values and drops one pair of enclosing quotes, so a value
// that would lose characters that way is written inside quotes.
QString ValueAsWritten(const QString& value)
{
    if (value.isEmpty())
        return value;
    const bool edgeBlank = value.front().isSpace() || value.back().isSpace();
    // For example, a value with a leading space is written inside double quotes, and 'x' is
    // written as "'x'"; both read back unchanged.
    if (edgeBlank || IsQuotedPair(value))
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}
}

IniFile IniFile::Read(const QString& path)
{
    // Read cannot tell a failed read from an empty file: both give an empty IniFile.
    return Load(path).value_or(IniFile());
}

std::optional<IniFile> IniFile::Load(const QString& path)
{
    const QByteArray native = EncodePath(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file counts as an empty settings file, not an error. Other open failures and
        // read errors give nothing.
        if (errno == ENOENT)
            return IniFile();
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    ::close(fd);
    return Parse(bytes);
}

IniFile IniFile::Parse(const QByteArray& bytes)
{
    IniFile ini;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        Line line;
        if (newline < 0) {
            line.text = bytes.mid(start);
            start = bytes.size();
        } else {
            line.text = bytes.mid(start, newline - start);
            line.eol = "\n";
            start = newline + 1;
        }
        // A '\r' counts as part of the line end only before a '\n'. On a last line without '\n' it
        // stays in the text.
        if (!line.eol.isEmpty() && line.text.endsWith('\r')) {
            line.text.chop(1);
            line.eol = kCrLf;
        }
        ini.m_lines.push_back(line);
    }
    return ini;
}

IniFile::Parsed IniFile::ParseLine(qsizetype index) const
{
    QByteArray raw = m_lines[index].text;
    // The byte order mark is dropped only for parsing. The stored bytes keep it, so ToBytes writes
    // it back.
    if (index == 0 && raw.startsWith(kUtf8Bom))
        raw.remove(0, kUtf8Bom.size());
    const QString text = QString::fromUtf8(raw).trimmed();
    Parsed parsed;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        parsed.kind = Parsed::Section;
        // Without a ']', the name runs to the end of the line, so "[Main" names Main.
        parsed.name = text.mid(1, close < 0 ? -1 : close - 1).trimmed();
        return parsed;
    }
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    // Only ';' marks a comment line here; a line starting with '#' that holds '=' is read as a
    // key.
    if (equals < 0 || text.startsWith(QLatin1Char(';')))
        return parsed;
    parsed.kind = Parsed::Key;
    parsed.name = text.left(equals).trimmed();
    // The value is kept untrimmed here; Value trims it and strips the quotes.
    parsed.value = text.mid(equals + 1);
    return parsed;
}

qsizetype IniFile::FindSection(const QString& section) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Parsed p = ParseLine(i);
        // Section names match ignoring case, and the first match wins, so a later copy of a
        // repeated section is never read or changed.
        if (p.kind == Parsed::Section && p.name.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype IniFile::SectionEnd(qsizetype header) const
{
    qsizetype i = header + 1;
    while (i < m_lines.size() && ParseLine(i).kind != Parsed::Section)
        ++i;
    return i;
}

std::optional<QString> IniFile::Value(const QString& section, const QString& key) const
{
    const qsizetype header = FindSection(section);
    if (header < 0)
        return std::nullopt;
    const qsizetype end = SectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const Parsed p = ParseLine(i);
        if (p.kind != Parsed::Key || p.name.compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString value = p.value.trimmed();
        // One pair of matching quotes is removed: "a b" inside double quotes gives a b, while a
        // value opening with " and closing with ' keeps both quotes.
        if (IsQuotedPair(value))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

void IniFile::InsertLine(qsizetype index, const QString& text)
{
    // the line before may be a last line without its line end
    if (index > 0 && m_lines[index - 1].eol.isEmpty())
        m_lines[index - 1].eol = kCrLf;
    m_lines.insert(index, Line{text.toUtf8(), kCrLf});
}

bool IniFile::SetValue(const QString& section, const QString& key, const QString& value)
{
    // A line break would split the value over several lines, and the rest would be read as new
    // lines.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        return false;
    const QString written = ValueAsWritten(value);
    const qsizetype header = FindSection(section);
    if (header < 0) {
        InsertLine(m_lines.size(), QLatin1Char('[') + section + QLatin1Char(']'));
        InsertLine(m_lines.size(), key + QLatin1Char('=') + written);
        return true;
    }
    const qsizetype end = SectionEnd(header);
    qsizetype lastFilled = header;
    for (qsizetype i = header + 1; i < end; ++i) {
        const Parsed p = ParseLine(i);
        if (p.kind == Parsed::Key && p.name.compare(key, Qt::CaseInsensitive) == 0) {
            // the name keeps the spelling the file already has
            m_lines[i].text = (p.name + QLatin1Char('=') + written).toUtf8();
            if (m_lines[i].eol.isEmpty())
                m_lines[i].eol = kCrLf;
            return true;
        }
        // Comment lines count as content here, since only blankness is tested.
        if (!m_lines[i].text.trimmed().isEmpty())
            lastFilled = i;
    }
    // after the section's last line with content, so blank lines that part it
    // from the next section stay where they are
    InsertLine(lastFilled + 1, key + QLatin1Char('=') + written);
    return true;
}

QByteArray IniFile::ToBytes() const
{
    QByteArray bytes;
    for (const Line& line : m_lines)
        bytes += line.text + line.eol;
    return bytes;
}

bool IniFile::Write(const QString& path) const
{
    if (!MakeFolderPath(path.left(path.lastIndexOf(QLatin1Char('/')))))
        return false;
    return WriteFileAtomically(path, ToBytes());
}

namespace {
// Leading white space and one sign, as the platform's reader skips them;
// returns where the digits begin.
qsizetype SkipToDigits(const QString& text, bool& negative)
{
    qsizetype i = 0;
    // Skips every character up to and including space, which takes in tabs and other control
    // characters.
    while (i < text.size() && text[i].unicode() <= u' ')
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    return i;
}

bool IsDigitAt(const QString& text, qsizetype i)
{
    return i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9');
}
} // namespace

unsigned IniFile::ParseInt(const QString& text)
{
    bool negative = false;
    unsigned value = 0; // wraps modulo 2^32 like the platform's reader
    for (qsizetype i = SkipToDigits(text, negative); IsDigitAt(text, i); ++i)
        value = value * 10u + static_cast<unsigned>(text[i].unicode() - u'0');
    // Example: "-1" gives 0 - 1, which wraps to 4294967295; "12abc" gives 12, and text without
    // digits gives 0.
    return negative ? 0u - value : value;
}

unsigned IniFile::ParseIntInRange(const QString& text, unsigned low, unsigned high)
{
    bool negative = false;
    unsigned long long value = 0;
    for (qsizetype i = SkipToDigits(text, negative); IsDigitAt(text, i); ++i) {
        value = value * 10u + static_cast<unsigned>(text[i].unicode() - u'0');
        if (value > high)
            value = static_cast<unsigned long long>(high) + 1; // saturates, however many digits follow
    }
    // Any negative non-zero value becomes low, while "-0" is 0 and is clamped like any other
    // value. With high 100, "99999999999" saturates at 101 and is clamped to 100.
    if (negative && value > 0)
        return low;
    return static_cast<unsigned>(std::clamp<unsigned long long>(value, low, high));
}
