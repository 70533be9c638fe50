#include "common/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>

namespace {

bool IsUtf8(const QByteArray& charset)
{
    const QByteArray c = charset.toUpper();
    return c == "UTF-8" || c == "UTF8";
}

// Converts with iconv; where a character cannot be converted, `replacement` is
// written and one input unit (`skipUnit` bytes, or one UTF-8 sequence) skipped.
QByteArray Convert(const QByteArray& input, const char* to, const char* from,
                   const QByteArray& replacement, bool inputIsUtf8)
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
        // EILSEQ or EINVAL: replace one input character.
        out.append(replacement);
        size_t skip = 1;
        if (inputIsUtf8) {
            const unsigned char lead = static_cast<unsigned char>(*in);
            skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        }
        skip = std::min(skip, inLeft);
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

QString UpToNul(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

QByteArray UpToNul(const QByteArray& text)
{
    const qsizetype nul = text.indexOf('\0');
    return nul < 0 ? text : text.left(nul);
}

} // namespace

QByteArray LocaleCharset()
{
    const QByteArray charset(nl_langinfo(CODESET));
    // The C/POSIX locale reports plain ASCII; current systems mean UTF-8 there.
    if (charset.isEmpty() || charset == "ANSI_X3.4-1968" || charset == "ASCII")
        return QByteArrayLiteral("UTF-8");
    return charset;
}

QByteArray UnicodeToAscii(const QString& text, int /*codePage*/)
{
    const QString source = UpToNul(text);
    if (source.isEmpty())
        return {};
    const QByteArray utf8 = source.toUtf8();
    const QByteArray charset = LocaleCharset();
    if (IsUtf8(charset))
        return utf8;
    return UpToNul(Convert(utf8, charset.constData(), "UTF-8", QByteArrayLiteral("?"), true));
}

QString AsciiToUnicode(const QByteArray& text, int /*codePage*/)
{
    const QByteArray source = UpToNul(text);
    if (source.isEmpty())
        return {};
    const QByteArray charset = LocaleCharset();
    if (IsUtf8(charset))
        return QString::fromUtf8(source);
    return QString::fromUtf8(Convert(source, "UTF-8", charset.constData(), QByteArrayLiteral("\xEF\xBF\xBD"), false));
}
