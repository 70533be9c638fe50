/*
 * Turns file names into bookmark titles. FileStem keeps the last path component and cuts its last
 * extension. ToUtf8 returns text that already decodes as UTF-8 unchanged, else tries the locale's
 * character set through iconv, else replaces every non-ASCII byte with '?'.
 */
#include "TitleText.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <vector>

namespace {

bool IsValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // n counts the continuation bytes the lead byte announces; for example, 0xE4 gives 0xE4 >>
        // 4 == 0xE, so n is 2. The value 99 marks a byte that cannot start a sequence, and a
        // sequence running past the end also fails.
        size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 99;
        if (n == 99 || i + n >= s.size())
            return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

bool ConvertFromLocale(const std::string& in, std::string& out)
{
    // The codeset comes from the LC_CTYPE locale that main sets with setlocale(LC_CTYPE, "").
    iconv_t cd = iconv_open("UTF-8", nl_langinfo(CODESET));
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    // One call converts everything; a short buffer, an unconvertible byte or leftover input all
    // fail the conversion.
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || srcLeft != 0)
        return false;
    out.assign(buf.data(), dst);
    return IsValidUtf8(out);
}

} // namespace

std::string FileStem(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // dot > 0 keeps a name such as ".profile" whole; "/a/b/report.v2.pdf" gives "report.v2".
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string ToUtf8(const std::string& text)
{
    if (IsValidUtf8(text))
        return text;
    std::string converted;
    if (ConvertFromLocale(text, converted))
        return converted;
    std::string lossy;
    for (char c : text)
        lossy += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
    return lossy;
}
