#include "common/PathCodec.h"

#include <sys/stat.h>

#include "common/CodePage.h"

#include <QByteArrayList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <unistd.h>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool IsUtf8(const QByteArray& charset)
{
    const QByteArray c = charset.toUpper();
    return c == "UTF-8" || c == "UTF8";
}

QChar EscapeOf(unsigned char byte)
{
    return QChar(char16_t(kEscapeBase + byte));
}

// Length of the well-formed UTF-8 sequence at `s` (at most `left` bytes), or 0:
// no overlong forms, no encoded surrogates, nothing above U+10FFFF.
int Utf8SequenceLength(const unsigned char* s, qsizetype left)
{
    const unsigned char lead = s[0];
    if (lead < 0x80)
        return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else
        return 0;
    if (left < length || s[1] < low || s[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    return length;
}

QString DecodeUtf8(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < size) {
        const int length = Utf8SequenceLength(s + i, size - i);
        if (length > 0) {
            i += length;
            continue;
        }
        out += QString::fromUtf8(bytes.constData() + runStart, i - runStart);
        out += EscapeOf(s[i]);
        runStart = ++i;
    }
    out += QString::fromUtf8(bytes.constData() + runStart, size - runStart);
    return out;
}

// Converts with iconv. `onInvalid` is called with the unconvertible input unit
// (one byte when decoding, one UTF-8 sequence when encoding) and appends its
// stand-in; it returns how many input bytes it consumed.
template <typename OnInvalid>
QByteArray Iconv(const QByteArray& input, const char* to, const char* from, OnInvalid onInvalid)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    QByteArray out;
    out.reserve(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = static_cast<size_t>(input.size());
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<qsizetype>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        const size_t skip = std::min(onInvalid(out, in, inLeft), inLeft);
        in += skip;
        inLeft -= skip;
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<qsizetype>(outPtr - buffer));
    iconv_close(cd);
    return out;
}

// Decodes from another character set: an undecodable byte is carried through
// the UTF-8 intermediate as a well-formed escape sequence (U+DC80..U+DCFF is
// encodable as 3 bytes but never produced by iconv from a real character set).
QString DecodeOther(const QByteArray& bytes, const QByteArray& charset)
{
    const QByteArray utf8 = Iconv(bytes, "UTF-8", charset.constData(), [](QByteArray& out, const char* in, size_t) {
        const unsigned char byte = static_cast<unsigned char>(*in);
        const char16_t unit = char16_t(kEscapeBase + byte);
        out += char(0xE0 | (unit >> 12));
        out += char(0x80 | ((unit >> 6) & 0x3F));
        out += char(0x80 | (unit & 0x3F));
        return size_t(1);
    });
    // QString::fromUtf8 refuses encoded surrogates, so they are decoded here.
    QString out;
    out.reserve(utf8.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i + 2 < utf8.size(); ++i) {
        if (uchar(utf8[i]) != 0xED || uchar(utf8[i + 1]) < 0xB2 || uchar(utf8[i + 1]) > 0xB3)
            continue;
        out += QString::fromUtf8(utf8.constData() + runStart, i - runStart);
        const char16_t unit = char16_t(0xD000 | ((uchar(utf8[i + 1]) & 0x3F) << 6) | (uchar(utf8[i + 2]) & 0x3F));
        out += QChar(unit);
        i += 2;
        runStart = i + 1;
    }
    out += QString::fromUtf8(utf8.constData() + runStart, utf8.size() - runStart);
    return out;
}

QByteArray EncodeRun(const QString& run, const QByteArray& charset)
{
    const QByteArray utf8 = run.toUtf8();
    if (IsUtf8(charset))
        return utf8;
    return Iconv(utf8, charset.constData(), "UTF-8", [](QByteArray& out, const char* in, size_t) {
        out += '?';
        const unsigned char lead = static_cast<unsigned char>(*in);
        return size_t(lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1);
    });
}

} // namespace

bool IsEscapedByte(QChar c)
{
    return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF;
}

QString DecodePath(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    const QByteArray charset = LocaleCharset();
    return IsUtf8(charset) ? DecodeUtf8(bytes) : DecodeOther(bytes, charset);
}

QByteArray EncodePath(const QString& text)
{
    const QByteArray charset = LocaleCharset();
    QByteArray out;
    out.reserve(text.size() * 3);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A low surrogate right after a high one is half of a real character.
        if (!IsEscapedByte(text[i]) || (i > 0 && text[i - 1].isHighSurrogate()))
            continue;
        out += EncodeRun(text.mid(runStart, i - runStart), charset);
        out += char(text[i].unicode() - kEscapeBase);
        runStart = i + 1;
    }
    out += EncodeRun(text.mid(runStart), charset);
    return out;
}

QString DisplayPath(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (IsEscapedByte(out[i]) && !(i > 0 && out[i - 1].isHighSurrogate()))
            out[i] = QChar::ReplacementCharacter;
    return out;
}

QString AbsoluteCleanPath(const QString& path)
{
    QByteArray bytes = EncodePath(path);
    if (bytes.isEmpty())
        return {}; // no name names no folder, not the current one
    if (!bytes.startsWith('/')) {
        // The current folder as the kernel names it, bytes and all.
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd) {
            bytes.prepend(QByteArray(cwd) + '/');
            std::free(cwd);
        }
    }
    const bool absolute = bytes.startsWith('/');
    QList<QByteArray> parts;
    for (const QByteArray& part : bytes.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty() && parts.last() != "..")
                parts.removeLast();
            else if (!absolute)
                parts.append(part); // a relative path may climb above its start
            continue;                // above the root is the root
        }
        parts.append(part);
    }
    QByteArray clean = parts.join('/');
    if (absolute)
        clean.prepend('/');
    else if (clean.isEmpty())
        clean = ".";
    return DecodePath(clean);
}

bool MakeFolderPath(const QString& path)
{
    const QByteArray bytes = EncodePath(path);
    struct stat st;
    for (qsizetype slash = bytes.indexOf('/', 1);; slash = bytes.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? bytes : bytes.left(slash);
        if (!prefix.isEmpty() && ::mkdir(prefix.constData(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
    }
    return ::stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
