#include "common/CodePage.h"

#include "common/PathCodec.h"

#include <langinfo.h>

namespace {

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

QByteArray UnicodeToAscii(const QString& text)
{
    // Paths inside the text keep their undecodable bytes.
    return UpToNul(EncodePath(UpToNul(text)));
}

QString AsciiToUnicode(const QByteArray& text)
{
    return DecodePath(UpToNul(text));
}
