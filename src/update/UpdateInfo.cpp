#include "update/UpdateInfo.h"

#include "update/ManifestReader.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <climits>

namespace {
// A decimal integer the way the C runtime reads one: leading blanks, an
// optional sign, then digits up to the first other character; no digits give 0
// and values beyond int saturate.
int ReadInteger(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > INT_MAX) {
            value = static_cast<long long>(INT_MAX) + 1;
            break;
        }
    }
    if (negative)
        return static_cast<int>(std::max(-value, static_cast<long long>(INT_MIN)));
    return static_cast<int>(std::min(value, static_cast<long long>(INT_MAX)));
}
} // namespace

void CUpdateInfo::SetCurrent(const QString& version, const QString& appType)
{
    m_fields.m_strCurVersion = version;
    m_fields.m_strAppType = appType;
}

bool CUpdateInfo::ApplyManifest(QXmlStreamReader& reader)
{
    const std::optional<std::vector<ManifestEntry>> entries = ReadManifest(reader);
    if (!entries)
        return false;
    // Every entry in document order; a later match overwrites an earlier one.
    for (const ManifestEntry& entry : *entries) {
        if (entry.enable.compare(u"false", Qt::CaseInsensitive) == 0)
            continue;
        if (entry.appType.isEmpty() || m_fields.m_strAppType.isEmpty()
            || entry.appType.compare(m_fields.m_strAppType, Qt::CaseInsensitive) != 0)
            continue;
        m_fields.m_strMatchedAppType = entry.appType;
        if (!entry.app)
            return true; // later entries are not looked at
        m_fields.m_strNewVersion = entry.app->ver;
        m_fields.m_strVDate = entry.app->vdate;
        m_fields.m_strInfo = entry.app->info;
        InsertLineBreaks(m_fields.m_strInfo, QStringLiteral("\r\n"), 33);
        m_fields.m_strDownAddr = entry.app->downAddr;
    }
    return true;
}

int CUpdateInfo::CompareVersion(const Fields& fields)
{
    if (fields.m_strAppType.compare(fields.m_strMatchedAppType, Qt::CaseInsensitive) != 0)
        return -1;
    int iVer = 0, iDate = 0, iUpdateVer = 0, iUpdateDate = 0;
    if (!ParseVersion(fields.m_strCurVersion, iVer, iDate))
        return -1;
    if (!ParseVersion(fields.m_strNewVersion, iUpdateVer, iUpdateDate))
        return -1;
    if (iUpdateVer > iVer)
        return 1;
    if (iUpdateVer == iVer && iUpdateDate > iDate)
        return 1;
    return -1;
}

bool CUpdateInfo::ParseVersion(const QString& text, int& version, int& date)
{
    version = 0;
    date = 0;
    QString digits = text;
    digits.remove(u'.');
    const qsizetype p = digits.indexOf(u'-');
    if (p < 0)
        return false;
    version = ReadInteger(QStringView(digits).left(p));
    date = ReadInteger(QStringView(digits).mid(p + 1));
    return version >= 1 && date >= 1;
}

void CUpdateInfo::InsertLineBreaks(QString& text, const QString& breakText, int width)
{
    // A break follows every full run of width characters; a text of exactly
    // width characters is the one run that gets none. Built in one pass, as
    // inserting into the text itself would move its tail once per break.
    if (width <= 0 || text.size() <= width)
        return;
    const qsizetype runs = text.size() / width;
    QString result;
    result.reserve(text.size() + runs * breakText.size());
    for (qsizetype i = 0; i < runs; ++i) {
        result += QStringView(text).mid(i * width, width);
        result += breakText;
    }
    result += QStringView(text).mid(runs * width);
    text = std::move(result);
}
