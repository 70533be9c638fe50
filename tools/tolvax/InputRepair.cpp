#include "InputRepair.h"

#include "PooledFileSource.h"

#include <qpdf/InputSource.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <qpdf/Buffer.hh>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

namespace {

// A file read as if `tail` followed its last byte.
class SourceWithTail : public InputSource {
public:
    SourceWithTail(std::shared_ptr<PooledFileSource> file, std::string tail)
        : m_file(std::move(file))
        , m_fileSize(m_file->Size())
        , m_tail(std::move(tail))
    {
    }

    qpdf_offset_t findAndSkipNextEOL() override
    {
        char ch;
        while (read(&ch, 1) == 1) {
            if (ch == '\r' || ch == '\n') {
                const qpdf_offset_t eol = m_pos - 1;
                while (read(&ch, 1) == 1) {
                    if (ch != '\r' && ch != '\n') {
                        unreadCh(ch);
                        break;
                    }
                }
                return eol;
            }
        }
        return m_pos;
    }
    std::string const& getName() const override { return m_file->getName(); }
    qpdf_offset_t tell() override { return m_pos; }
    void seek(qpdf_offset_t offset, int whence) override
    {
        const qpdf_offset_t base = whence == SEEK_END ? Size() : whence == SEEK_CUR ? m_pos : 0;
        m_pos = std::clamp<qpdf_offset_t>(base + offset, 0, Size());
    }
    void rewind() override { m_pos = 0; }
    size_t read(char* buffer, size_t length) override
    {
        last_offset = m_pos;
        size_t done = 0;
        if (m_pos < m_fileSize) {
            m_file->seek(m_pos, SEEK_SET);
            done = m_file->read(buffer, std::min<size_t>(length, static_cast<size_t>(m_fileSize - m_pos)));
            m_pos += static_cast<qpdf_offset_t>(done);
        }
        if (done < length && m_pos >= m_fileSize && m_pos < Size()) {
            const size_t from = static_cast<size_t>(m_pos - m_fileSize);
            const size_t n = std::min(length - done, m_tail.size() - from);
            std::memcpy(buffer + done, m_tail.data() + from, n);
            done += n;
            m_pos += static_cast<qpdf_offset_t>(n);
        }
        return done;
    }
    void unreadCh(char) override
    {
        if (m_pos > 0)
            --m_pos;
    }

private:
    qpdf_offset_t Size() const { return m_fileSize + static_cast<qpdf_offset_t>(m_tail.size()); }

    std::shared_ptr<PooledFileSource> m_file;
    qpdf_offset_t m_fileSize;
    std::string m_tail;
    qpdf_offset_t m_pos = 0;
};

// Installs the objects of one object stream that the index lacks.
void ReadObjectStream(QPDF& pdf, QPDFObjectHandle stream, const std::map<QPDFObjGen, QPDFXRefEntry>& indexed)
{
    QPDFObjectHandle count = stream.getDict().getKey("/N"), first = stream.getDict().getKey("/First");
    if (!count.isInteger() || !first.isInteger() || count.getIntValue() <= 0 || first.getIntValue() < 0)
        return;
    const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
    const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    const size_t bodies = static_cast<size_t>(first.getIntValue());
    if (bodies > text.size())
        return;
    std::istringstream header(text.substr(0, bodies));
    std::vector<std::pair<int, size_t>> entries; // object number, offset after /First
    int number = 0;
    size_t offset = 0;
    while (entries.size() < static_cast<size_t>(count.getIntValue()) && header >> number >> offset)
        entries.emplace_back(number, offset);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t from = bodies + entries[i].second;
        const size_t to = i + 1 < entries.size() ? bodies + entries[i + 1].second : text.size();
        const QPDFObjGen og(entries[i].first, 0);
        if (og.getObj() <= 0 || from >= to || to > text.size() || indexed.count(og))
            continue;
        pdf.replaceObject(og, QPDFObjectHandle::parse(&pdf, text.substr(from, to - from),
                                                      "object " + std::to_string(og.getObj())));
    }
}

// Rebuilding the index from the file's bytes finds the objects outside
// object streams only; those inside are read from every object stream found.
void ReadObjectStreams(QPDF& pdf)
{
    const std::map<QPDFObjGen, QPDFXRefEntry> indexed = pdf.getXRefTable();
    for (QPDFObjectHandle& object : pdf.getAllObjects()) {
        if (!object.isStream() || !object.getDict().getKey("/Type").isNameAndEquals("/ObjStm"))
            continue;
        try {
            ReadObjectStream(pdf, object, indexed);
        } catch (const std::exception&) {
            // an object stream damaged in turn holds nothing to use
        }
    }
}

bool HasType(QPDFObjectHandle object, const char* type)
{
    return object.isDictionary() && object.getKey("/Type").isNameAndEquals(type);
}

std::string Describe(QPDFObjectHandle object)
{
    return "object " + std::to_string(object.getObjectID()) + " " + std::to_string(object.getGeneration());
}

bool HasPages(QPDF& pdf)
{
    try {
        return !pdf.getAllPages().empty();
    } catch (const std::exception&) {
        return false; // no tree libqpdf could walk
    }
}

// The catalog a reader would take: of the objects of /Type /Catalog, the
// first whose page tree holds pages, else the first; uninitialized if none.
QPDFObjectHandle FindCatalog(QPDF& pdf)
{
    QPDFObjectHandle first;
    for (QPDFObjectHandle& object : pdf.getAllObjects()) {
        if (!HasType(object, "/Catalog"))
            continue;
        if (!first.isInitialized())
            first = object;
        if (QPDFObjectHandle pages = object.getKey("/Pages"); pages.isDictionary() && pages.hasKey("/Kids"))
            return object;
    }
    return first;
}

// What a page inherits from the tree it was cut from, where that still
// exists: the rebuilt tree has no such attributes to give.
void KeepInheritedAttributes(QPDFObjectHandle page)
{
    constexpr int kMaxDepth = 64;
    for (const char* key : {"/MediaBox", "/CropBox", "/Resources", "/Rotate"}) {
        if (page.hasKey(key))
            continue;
        std::set<QPDFObjGen> seen;
        QPDFObjectHandle node = page.getKey("/Parent");
        for (int depth = 0; node.isDictionary() && depth < kMaxDepth; ++depth) {
            if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
                break;
            if (node.hasKey(key)) {
                page.replaceKey(key, node.getKey(key));
                break;
            }
            node = node.getKey("/Parent");
        }
    }
    // Readers show a page without a size in US Letter.
    if (!page.getKey("/MediaBox").isArray())
        page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 612 792]"));
}

// A page tree of every object of /Type /Page, in the order of their numbers;
// returns how many pages it holds.
size_t RebuildPageTree(QPDF& pdf, QPDFObjectHandle catalog)
{
    std::vector<QPDFObjectHandle> pages;
    for (QPDFObjectHandle& object : pdf.getAllObjects())
        if (HasType(object, "/Page"))
            pages.push_back(object);
    if (pages.empty())
        return 0;
    QPDFObjectHandle tree = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    tree.replaceKey("/Kids", QPDFObjectHandle::newArray(pages));
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
    for (QPDFObjectHandle& page : pages) {
        KeepInheritedAttributes(page);
        page.replaceKey("/Parent", tree);
    }
    catalog.replaceKey("/Pages", tree);
    pdf.updateAllPagesCache();
    return pages.size();
}

// A security handler's dictionary (/Filter with the owner and user keys).
// Its trailer held the reference to it and the file ID that derives the key,
// so an encrypted file whose trailer is lost cannot be read; rebuilt without
// them, its strings and streams would be copied still encrypted.
bool HoldsEncryptionDictionary(QPDF& pdf)
{
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        if (object.isDictionary() && object.getKey("/Filter").isName() && object.getKey("/O").isString()
            && object.getKey("/U").isString())
            return true;
    }
    return false;
}

} // namespace

bool LacksTrailer(const QPDFExc& e)
{
    return e.getErrorCode() == qpdf_e_damaged_pdf &&
           e.getMessageDetail().find("unable to find trailer dictionary") != std::string::npos;
}

std::unique_ptr<QPDF> OpenWithoutTrailer(const std::shared_ptr<PooledFileSource>& source,
                                         std::vector<std::string>& repairs)
{
    // Without startxref after it, the trailer sends libqpdf to rebuild the
    // index from the objects, where it finds this trailer as the file's.
    auto tailed = std::make_shared<SourceWithTail>(source, "\ntrailer\n<< >>\n");
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processInputSource(tailed, "");
    ReadObjectStreams(*pdf);
    if (HoldsEncryptionDictionary(*pdf))
        return nullptr;
    std::vector<std::string> found{"no trailer"};
    RepairDocument(*pdf, found);
    if (!HasPages(*pdf))
        return nullptr;
    repairs.insert(repairs.end(), found.begin(), found.end());
    return pdf;
}

std::string RepairSummary(const std::vector<std::string>& repairs)
{
    std::string text = "damaged, rebuilt as readers do (";
    for (size_t i = 0; i < repairs.size(); ++i)
        text += (i > 0 ? "; " : "") + repairs[i];
    return text + ")";
}

void RepairDocument(QPDF& pdf, std::vector<std::string>& repairs)
{
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle catalog = trailer.getKey("/Root");
    if (!catalog.isDictionary()) {
        catalog = FindCatalog(pdf);
        if (!catalog.isInitialized())
            return;
        trailer.replaceKey("/Root", catalog);
        repairs.push_back("catalog found as " + Describe(catalog));
    }
    if (HasPages(pdf))
        return;
    if (size_t count = RebuildPageTree(pdf, catalog); count > 0)
        repairs.push_back("page tree rebuilt from " + std::to_string(count) + " page object(s)");
}
