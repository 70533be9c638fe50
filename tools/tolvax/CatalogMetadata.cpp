#include "CatalogMetadata.h"

#include "DestCopier.h"
#include "DictValue.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QUtil.hh>

#include <string_view>

namespace {

constexpr char kPdfaNamespace[] = "http://www.aiim.org/pdfa/ns/id/";

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

size_t SkipXmlSpace(std::string_view text, size_t at)
{
    while (at < text.size() && IsXmlSpace(text[at]))
        ++at;
    return at;
}

bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

// The value written from `at` on as an attribute's (= "value") or as an
// element's content (> value <, without the space around it), if it is.
std::optional<std::string> ValueAt(std::string_view xmp, size_t at)
{
    at = SkipXmlSpace(xmp, at);
    if (at < xmp.size() && xmp[at] == '=') {
        at = SkipXmlSpace(xmp, at + 1);
        if (at >= xmp.size() || !IsQuote(xmp[at]))
            return std::nullopt;
        const size_t end = xmp.find_first_of("\"'", at + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        return std::string(xmp.substr(at + 1, end - at - 1));
    }
    if (at < xmp.size() && xmp[at] == '>') {
        at = SkipXmlSpace(xmp, at + 1);
        size_t end = xmp.find('<', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        while (end > at && IsXmlSpace(xmp[end - 1]))
            --end;
        return std::string(xmp.substr(at, end - at));
    }
    return std::nullopt;
}

// The value of property `name` in the namespace bound to `prefix`, written
// either as an attribute or as an element. Searched by hand: a regular
// expression over the packet took a seventh of merging PDF/A documents.
std::optional<std::string> XmpProperty(std::string_view xmp, const std::string& prefix, const std::string& name)
{
    const std::string written = prefix + ":" + name;
    for (size_t at = xmp.find(written); at != std::string_view::npos; at = xmp.find(written, at + 1))
        if (std::optional<std::string> value = ValueAt(xmp, at + written.size()))
            return value;
    return std::nullopt;
}

// The prefix the packet binds to namespace `uri` (xmlns:prefix="uri").
std::optional<std::string> PrefixOf(std::string_view xmp, std::string_view uri)
{
    constexpr std::string_view kBinding = "xmlns:";
    auto nameChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    };
    for (size_t at = xmp.find(kBinding); at != std::string_view::npos; at = xmp.find(kBinding, at + 1)) {
        const size_t begin = at + kBinding.size();
        size_t end = begin;
        while (end < xmp.size() && nameChar(xmp[end]))
            ++end;
        if (end == begin || (xmp[begin] >= '0' && xmp[begin] <= '9') || xmp[begin] == '.' || xmp[begin] == '-')
            continue;
        size_t value = SkipXmlSpace(xmp, end);
        if (value >= xmp.size() || xmp[value] != '=')
            continue;
        value = SkipXmlSpace(xmp, value + 1);
        if (value < xmp.size() && IsQuote(xmp[value]) && xmp.substr(value + 1, uri.size()) == uri &&
            value + 1 + uri.size() < xmp.size() && IsQuote(xmp[value + 1 + uri.size()]))
            return std::string(xmp.substr(begin, end - begin));
    }
    return std::nullopt;
}

// The bytes of a stream as its filters decode them; as stored when they
// cannot be decoded.
std::string StreamBytes(QPDFObjectHandle stream)
{
    std::shared_ptr<Buffer> data;
    try {
        data = stream.getStreamData(qpdf_dl_all);
    } catch (const std::exception&) {
        data = stream.getRawStreamData();
    }
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// An ICC profile without the stamps of when it was made: its header's
// creation time and the checksum over it. LibreOffice writes a fresh sRGB
// profile into each file it exports, identical but for these.
std::string WithoutIccStamps(std::string profile)
{
    constexpr size_t kHeader = 128, kSignature = 36, kCreated = 24, kCreatedSize = 12, kId = 84, kIdSize = 16;
    if (profile.size() < kHeader || profile.compare(kSignature, 4, "acsp") != 0)
        return profile;
    profile.replace(kCreated, kCreatedSize, kCreatedSize, '\0');
    profile.replace(kId, kIdSize, kIdSize, '\0');
    return profile;
}

// What makes two output intents the same: their kind and the profile's bytes
// (but for when it was made), or for an intent without a profile the name of
// the printing condition.
std::vector<std::string> IntentKeys(QPDFObjectHandle intents)
{
    std::vector<std::string> keys;
    for (QPDFObjectHandle intent : intents.aitems()) {
        if (!intent.isDictionary())
            continue;
        std::string key = intent.getKey("/S").isName() ? intent.getKey("/S").getName() : std::string();
        key += '\n';
        QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
        if (profile.isStream())
            key += WithoutIccStamps(StreamBytes(profile));
        else if (intent.getKey("/OutputConditionIdentifier").isString())
            key += intent.getKey("/OutputConditionIdentifier").getUTF8Value();
        keys.push_back(std::move(key));
    }
    return keys;
}

std::string XmlEscaped(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default:
            // XML 1.0 allows no control characters but tab and line ends.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                escaped += c;
        }
    }
    return escaped;
}

// The entry `key` of `dict`, null when `dict` is no dictionary. Looking up a
// key in anything else makes libqpdf note a warning on the document, which
// would report the input as damaged.
QPDFObjectHandle Entry(QPDFObjectHandle dict, const std::string& key)
{
    return dict.isDictionary() ? ValueOf(dict, key) : QPDFObjectHandle::newNull();
}

bool IsTrue(QPDFObjectHandle value)
{
    return value.isBool() && value.getBoolValue();
}

// Whether an optional content configuration meets PDF/A-2 and later: named,
// and without automatic state changes.
bool IsPdfaLayerConfig(QPDFObjectHandle config)
{
    return config.isDictionary() && config.getKey("/Name").isString() && !config.hasKey("/AS");
}

// Whether the merged catalog still meets what the claim demands of the parts
// the merge writes there itself (forms, layers, attachments, tags); the
// pages and their resources are the inputs', which made the same claim.
bool CatalogKeepsClaim(QPDFObjectHandle root, const PdfaClaim& claim)
{
    if (IsTrue(Entry(ValueOf(root, "/AcroForm"), "/NeedAppearances")))
        return false;
    QPDFObjectHandle layers = ValueOf(root, "/OCProperties");
    QPDFObjectHandle attachments = Entry(ValueOf(root, "/Names"), "/EmbeddedFiles");
    if (claim.part == "1" && (!layers.isNull() || !attachments.isNull()))
        return false;
    if (layers.isDictionary()) {
        if (!IsPdfaLayerConfig(layers.getKey("/D")))
            return false;
        QPDFObjectHandle configs = layers.getKey("/Configs");
        if (configs.isArray())
            for (QPDFObjectHandle config : configs.aitems())
                if (!IsPdfaLayerConfig(config))
                    return false;
    }
    const bool accessible = claim.conformance == "A" || claim.conformance == "a";
    return !accessible || (IsTrue(Entry(ValueOf(root, "/MarkInfo"), "/Marked")) && ValueOf(root, "/StructTreeRoot").isDictionary());
}

std::string Xmp(const std::string& title, const std::string& producer, const std::string& date,
                const std::optional<PdfaClaim>& claim)
{
    std::string xmp = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
                      " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"";
    if (claim)
        xmp += std::string(" xmlns:pdfaid=\"") + kPdfaNamespace + "\"";
    xmp += ">\n<dc:format>application/pdf</dc:format>\n";
    if (!title.empty())
        xmp += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlEscaped(title) +
               "</rdf:li></rdf:Alt></dc:title>\n";
    xmp += "<pdf:Producer>" + XmlEscaped(producer) + "</pdf:Producer>\n";
    for (const char* key : {"xmp:CreateDate", "xmp:ModifyDate", "xmp:MetadataDate"})
        xmp += std::string("<") + key + ">" + date + "</" + key + ">\n";
    if (claim) {
        xmp += "<pdfaid:part>" + XmlEscaped(claim->part) + "</pdfaid:part>\n";
        if (!claim->conformance.empty())
            xmp += "<pdfaid:conformance>" + XmlEscaped(claim->conformance) + "</pdfaid:conformance>\n";
        if (!claim->revision.empty())
            xmp += "<pdfaid:rev>" + XmlEscaped(claim->revision) + "</pdfaid:rev>\n";
    }
    return xmp + "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

std::optional<PdfaClaim> InputClaim(QPDF& in)
{
    QPDFObjectHandle metadata = ValueOf(in.getRoot(), "/Metadata");
    if (!metadata.isStream())
        return std::nullopt;
    return ReadPdfaClaim(StreamBytes(metadata));
}

} // namespace

std::optional<PdfaClaim> ReadPdfaClaim(const std::string& xmp)
{
    const std::optional<std::string> bound = PrefixOf(xmp, kPdfaNamespace);
    if (!bound)
        return std::nullopt;
    const std::string& prefix = *bound;
    std::optional<std::string> part = XmpProperty(xmp, prefix, "part");
    if (!part || part->empty())
        return std::nullopt;
    return PdfaClaim{*part, XmpProperty(xmp, prefix, "conformance").value_or(""),
                     XmpProperty(xmp, prefix, "rev").value_or("")};
}

CatalogMetadata::CatalogMetadata()
    : m_producer(std::string("tolvax ") + TOLVAX_VERSION + " (libqpdf " + QPDF::QPDFVersion() + ")")
{
}

std::vector<std::string> CatalogMetadata::AddInput(QPDF& out, QPDF& in)
{
    std::vector<std::string> warnings;
    std::optional<PdfaClaim> claim = InputClaim(in);
    if (m_inputs == 0) {
        TakeFirstInputsSettings(out, in);
        m_claim = claim;
    } else if (claim != m_claim) {
        m_claim.reset();
    }
    TakeOutputIntents(out, in, warnings);
    ++m_inputs;
    return warnings;
}

void CatalogMetadata::TakeFirstInputsSettings(QPDF& out, QPDF& in)
{
    QPDFObjectHandle root = in.getRoot();
    for (const char* key : {"/ViewerPreferences", "/PageMode", "/PageLayout"})
        if (!ValueOf(root, key).isNull())
            out.getRoot().replaceKey(key, CopyInto(out, in, ValueOf(root, key)));
    QPDFObjectHandle title = Entry(in.getTrailer().getKey("/Info"), "/Title");
    if (title.isString())
        m_title = QPDFObjectHandle::newString(title.getStringValue());
}

void CatalogMetadata::TakeOutputIntents(QPDF& out, QPDF& in, std::vector<std::string>& warnings)
{
    QPDFObjectHandle intents = ValueOf(in.getRoot(), "/OutputIntents");
    if (!intents.isArray() || intents.getArrayNItems() == 0)
        return;
    std::vector<std::string> keys = IntentKeys(intents);
    if (m_outputIntents.isInitialized()) {
        if (keys != m_profiles) {
            m_intentsDiffer = true;
            warnings.push_back("its output intent (colour profile) differs from an earlier file's, "
                               "which is kept for the whole merged file");
        }
        return;
    }
    m_outputIntents = CopyInto(out, in, intents);
    m_profiles = std::move(keys);
}

void CatalogMetadata::WriteTo(QPDF& out)
{
    QPDFObjectHandle root = out.getRoot();
    if (m_outputIntents.isInitialized())
        root.replaceKey("/OutputIntents", m_outputIntents);

    const QUtil::QPDFTime now = QUtil::get_current_qpdf_time();
    auto info = QPDFObjectHandle::newDictionary();
    if (m_title.isInitialized())
        info.replaceKey("/Title", m_title);
    info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(m_producer));
    const QPDFObjectHandle date = QPDFObjectHandle::newString(QUtil::qpdf_time_to_pdf_time(now));
    info.replaceKey("/CreationDate", date);
    info.replaceKey("/ModDate", date);
    out.getTrailer().replaceKey("/Info", out.makeIndirectObject(info));

    std::optional<PdfaClaim> claim = m_claim;
    if (claim && (m_intentsDiffer || !CatalogKeepsClaim(root, *claim)))
        claim.reset();
    const std::string title = m_title.isInitialized() ? m_title.getUTF8Value() : std::string();
    // Left unfiltered: PDF/A-1 forbids compressing it, and tools that do not
    // read PDF find it as plain text.
    QPDFObjectHandle metadata =
        QPDFObjectHandle::newStream(&out, Xmp(title, m_producer, QUtil::qpdf_time_to_iso8601(now), claim));
    metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", metadata);
}
