#include "update/UpdateInfo.h"

#include "common/CodePage.h"
#include "update/HttpClient.h"
#include "update/ManifestText.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {
QString FromXml(const char* text)
{
    return QString::fromUtf8(text);
}

void AppendText(const pugi::xml_node& node, QString& out)
{
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += FromXml(child.value());
        else if (child.type() == pugi::node_element)
            AppendText(child, out);
    }
}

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

// A local file may take as long as a web request to arrive, no longer.
constexpr std::chrono::seconds kLocalReadTimeout{600};

bool Aborted(const std::atomic<bool>* abort)
{
    return abort && abort->load();
}

// The manifest's bytes as the DOM gets them, vetted first: pugixml accepts much
// that is not XML, and nests as deep as it is told.
bool ReadManifest(const QString& source, const std::atomic<bool>* abort, QByteArray& bytes,
                  pugi::xml_encoding& encoding)
{
    if (!source.isEmpty() && QFileInfo::exists(source)) {
        encoding = pugi::encoding_auto;
        return ReadLocalFile(source, kMaxManifestBytes, kLocalReadTimeout, abort, bytes)
            && IsAcceptableManifest(bytes);
    }
    // Fetched text arrives already decoded: an encoding declaration in it no
    // longer applies, so the parser is told the bytes are our own UTF-8.
    encoding = pugi::encoding_utf8;
    const QString body = HttpGet(source, QString(), CP_ANSI, 0, 1, abort, kMaxManifestBytes);
    if (body.isEmpty() || !IsAcceptableManifest(body))
        return false;
    bytes = body.toUtf8();
    return static_cast<std::size_t>(bytes.size()) <= kMaxManifestBytes;
}

bool LoadDocument(pugi::xml_document& doc, const QString& source, const std::atomic<bool>* abort)
{
    QByteArray bytes;
    pugi::xml_encoding encoding = pugi::encoding_auto;
    if (!ReadManifest(source, abort, bytes, encoding) || Aborted(abort))
        return false;
    const pugi::xml_parse_result result =
        doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size()), pugi::parse_default, encoding);
    return result.status == pugi::status_ok;
}
}

void CUpdateInfo::SetCurrent(const QString& version, const QString& appType)
{
    std::lock_guard lock(m_csRecord);
    m_fields.m_strCurVersion = version;
    m_fields.m_strAppType = appType;
}

void CUpdateInfo::LoadManifest(const QString& source, const std::atomic<bool>* abort)
{
    pugi::xml_document doc;
    if (!LoadDocument(doc, source, abort) || Aborted(abort))
        return;
    // The fetch runs unlocked so that a slow server never holds up another
    // load or a reader; the walk is quick and writes under the lock.
    std::lock_guard lock(m_csRecord);
    try {
        ApplyManifest(doc);
    } catch (const std::exception&) {
        // What the walk wrote so far stays, as with any other stop.
    }
}

void CUpdateInfo::ApplyManifest(const pugi::xml_document& doc)
{
    const pugi::xml_node root = doc.document_element();
    if (!root)
        return;
    const pugi::xml_node holder = root.select_node("//updateinfo").node();
    if (!holder)
        return;
    pugi::xpath_node_set entries = holder.select_nodes("update");
    entries.sort();
    for (const pugi::xpath_node& item : entries) {
        const pugi::xml_node entry = item.node();
        if (GetAttribute(entry, "enable", QStringLiteral("false")).compare(u"false", Qt::CaseInsensitive) == 0)
            continue;
        const QString type = GetAttribute(entry, "apptype", QString());
        if (type.isEmpty() || m_fields.m_strAppType.isEmpty()
            || type.compare(m_fields.m_strAppType, Qt::CaseInsensitive) != 0)
            continue;
        m_fields.m_strMatchedAppType = type;
        const pugi::xml_node app = entry.select_node("app").node();
        if (!app)
            return; // later entries are not looked at
        m_fields.m_strNewVersion = GetAttribute(app, "ver", QString());
        m_fields.m_strVDate = GetAttribute(app, "vdate", QString());
        m_fields.m_strInfo = GetChildText(app, "info");
        InsertLineBreaks(m_fields.m_strInfo, QStringLiteral("\r\n"), 33);
        m_fields.m_strDownAddr = GetChildText(app, "downaddr");
    }
}

CUpdateInfo::Fields CUpdateInfo::Snapshot() const
{
    std::lock_guard lock(m_csRecord);
    return m_fields;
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

QString CUpdateInfo::GetAttribute(const pugi::xml_node& node, const char* name, const QString& defaultValue)
{
    const pugi::xml_attribute attribute = node.attribute(name);
    return attribute ? FromXml(attribute.value()) : defaultValue;
}

QString CUpdateInfo::GetChildText(const pugi::xml_node& node, const char* name)
{
    const pugi::xml_node child = node.select_node(name).node();
    if (!child)
        return QString();
    // The element's text with its descendants', without the indentation
    // around it that a hand-written manifest carries.
    QString text;
    AppendText(child, text);
    return text.trimmed();
}
