#include "PdfMerger.h"

#include "CrossReferenceTable.h"
#include "DictValue.h"
#include "InputRepair.h"
#include "MergedWriter.h"
#include "ObjectStreamUnpacking.h"
#include "PageLabelRanges.h"
#include "PooledFileSource.h"
#include "RawInput.h"
#include "StreamDedupe.h"
#include "rules/MergeFailure.h"
#include "TitleText.h"
#include "UriBase.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <regex>
#include <set>
#include <string_view>

namespace {

constexpr size_t kHeaderSearch = 1024;

// TOLVAX_COPY=libqpdf copies every input through libqpdf, as for an input
// that is not clean; for comparing the two ways and for finding faults.
bool RawCopyAllowed()
{
    const char* mode = std::getenv("TOLVAX_COPY");
    return !mode || std::string_view(mode) != "libqpdf";
}

// Whether the file starts as a PDF file should. Readers also open files with
// something else before the header (a browser's download block, a mail
// header), so a file without one is still tried.
bool HasHeader(PooledFileSource& source)
{
    qpdf_offset_t size = source.Size();
    if (size == 0)
        throw InputProblem(MergeFailureCode::kNotPdf, "is empty");
    char head[kHeaderSearch];
    size_t n = source.read(head, sizeof head);
    source.seek(0, SEEK_SET);
    return memmem(head, n, "%PDF-", 5) != nullptr;
}

// The offsets of the trailer's references to its encryption dictionary
// ("/Encrypt 12 0 R"), in every trailer and cross reference stream.
std::vector<qpdf_offset_t> EncryptReferences(PooledFileSource& source)
{
    static const std::regex reference(R"(/Encrypt[\x00\t\n\f\r ]*\d+[\x00\t\n\f\r ]+\d+[\x00\t\n\f\r ]+R)");
    constexpr size_t kChunk = 1 << 20, kOverlap = 64;
    std::vector<qpdf_offset_t> found;
    std::string chunk(kChunk + kOverlap, '\0');
    for (qpdf_offset_t at = 0; at < source.Size(); at += kChunk) {
        source.seek(at, SEEK_SET);
        const size_t n = source.read(chunk.data(), chunk.size());
        const std::string_view bytes(chunk.data(), n);
        for (size_t pos = bytes.find("/Encrypt"); pos != std::string_view::npos && pos < kChunk;
             pos = bytes.find("/Encrypt", pos + 1)) {
            std::cmatch m;
            if (std::regex_search(bytes.data() + pos, bytes.data() + n, m, reference,
                                  std::regex_constants::match_continuous))
                found.push_back(at + static_cast<qpdf_offset_t>(pos));
        }
    }
    source.seek(0, SEEK_SET);
    return found;
}

bool IsIdentityFilter(QPDFObjectHandle name)
{
    return name.isNull() || name.isNameAndEquals("/Identity");
}

// Standard security that leaves strings and streams in clear and encrypts
// only embedded files: readers show such a file without asking for the
// password, which is needed only to open an attachment.
bool EncryptsOnlyAttachments(QPDFObjectHandle encrypt)
{
    if (!encrypt.isDictionary() || !encrypt.getKey("/Filter").isNameAndEquals("/Standard"))
        return false;
    QPDFObjectHandle v = encrypt.getKey("/V");
    if (!v.isInteger() || v.getIntValue() < 4)
        return false;
    QPDFObjectHandle eff = encrypt.getKey("/EFF");
    return IsIdentityFilter(encrypt.getKey("/StmF")) && IsIdentityFilter(encrypt.getKey("/StrF")) && eff.isName() &&
           !IsIdentityFilter(eff);
}

// Opens a file whose only encrypted parts are its attachments, hiding its
// encryption dictionary from libqpdf (which wants the password first);
// returns false for any other encrypted file.
bool OpenWithoutAttachmentKey(OpenedInput& input)
{
    constexpr char kHiddenKey[] = "/NoCrypt"; // as long as "/Encrypt"
    const std::vector<qpdf_offset_t> references = EncryptReferences(*input.source);
    if (references.empty())
        return false;
    for (qpdf_offset_t at : references)
        input.source->Overlay(at, kHiddenKey);
    input.pdf = std::make_unique<QPDF>();
    input.pdf->setSuppressWarnings(true);
    try {
        input.pdf->processInputSource(input.source, "");
    } catch (const QPDFExc&) {
        return false; // still encrypted, or unreadable without its key
    }
    if (!EncryptsOnlyAttachments(input.pdf->getTrailer().getKey(kHiddenKey)))
        return false;
    input.attachmentsLocked = true;
    return true;
}

std::string Describe(const std::exception& e)
{
    if (auto* q = dynamic_cast<const QPDFExc*>(&e))
        return q->getMessageDetail();
    return e.what();
}

// The input's header version. QPDF::getVersionAsPDFVersion compiles a regular
// expression on every call, which took four tenths of a merge of small files.
PDFVersion HeaderVersion(QPDF& in)
{
    const std::string v = in.getPDFVersion();
    int major = 0, minor = 0;
    size_t dot = v.find('.');
    for (size_t i = 0; i < v.size() && i < dot; ++i)
        if (v[i] >= '0' && v[i] <= '9')
            major = major * 10 + (v[i] - '0');
    for (size_t i = dot == std::string::npos ? v.size() : dot + 1; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        minor = minor * 10 + (v[i] - '0');
    return PDFVersion(major, minor, in.getExtensionLevel());
}

std::string WarningSummary(QPDF& in)
{
    std::vector<QPDFExc> warnings = in.getWarnings();
    if (warnings.empty())
        return {};
    std::string text = "damaged, repaired (" + warnings.front().getMessageDetail();
    if (warnings.size() > 1)
        text += "; " + std::to_string(warnings.size() - 1) + " more problem(s)";
    return text + ")";
}

// A read error names the file first; the problem is reported with the file.
std::string WithoutPath(const std::string& text, const std::string& path)
{
    const std::string prefix = path + ": ";
    return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

// Every file entry a pattern takes is merged or fails the merge, so an entry
// that is no readable regular file is named here rather than left out. It is
// looked at before it is opened: opening a FIFO would wait for a writer.
void RequireRegularFile(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        struct stat link;
        if (errno == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw InputProblem(MergeFailureCode::kUnreadable, "cannot be read (a link to nothing)");
        throw InputProblem(MergeFailureCode::kUnreadable, std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    if (!S_ISREG(st.st_mode))
        throw InputProblem(MergeFailureCode::kNotAFile, S_ISDIR(st.st_mode) ? "is a folder, not a file"
                                                                           : "is not a regular file");
}

// See ObjectStreamUnpacking.h. Only for a file that may be copied as stored:
// one libqpdf reads without a warning.
void UnpackForLazyReading(OpenedInput& input)
{
    if (!RawCopyAllowed() || input.pdf->isEncrypted() || input.pdf->anyWarnings())
        return;
    std::optional<PackedObjects> packed = UnpackObjectStreams(*input.pdf, *input.source);
    if (!packed)
        return;
    auto unpacked = std::make_unique<QPDF>();
    unpacked->setSuppressWarnings(true);
    try {
        unpacked->processInputSource(input.source, "");
    } catch (const std::exception&) {
        unpacked.reset();
    }
    if (!unpacked || unpacked->anyWarnings()) {
        input.source->DropAppendix();
        return;
    }
    input.pdf = std::move(unpacked);
    input.packed = std::move(*packed);
}

// A clean input's page tree, read from the stored bytes before anything
// makes libqpdf parse the pages (RawInput.h).
void TakePagesAsStored(OpenedInput& input)
{
    if (!RawCopyAllowed() || input.pdf->isEncrypted() || input.pdf->anyWarnings())
        return;
    input.raw = std::make_unique<raw::RawInput>(*input.pdf, input.source, input.packed);
    input.raw->TakePages();
}

// The file opened with its tables read as one stream (CrossReferenceTable.h);
// nothing when they do not read so, or when libqpdf warns reading the file so.
std::unique_ptr<QPDF> OpenedThroughStream(const std::shared_ptr<PooledFileSource>& source)
{
    if (!RawCopyAllowed() || !AppendTablesAsStream(*source))
        return nullptr;
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    try {
        pdf->processInputSource(source, "");
    } catch (const std::exception&) {
        pdf.reset();
    }
    if (pdf && !pdf->anyWarnings())
        return pdf;
    source->DropAppendix();
    return nullptr;
}

} // namespace

OpenedInput::OpenedInput() = default;
OpenedInput::OpenedInput(OpenedInput&&) noexcept = default;
OpenedInput& OpenedInput::operator=(OpenedInput&&) noexcept = default;
OpenedInput::~OpenedInput() = default;

OpenedInput OpenInput(const std::string& path)
{
    RequireRegularFile(path);
    OpenedInput input;
    input.path = path;
    input.source = std::make_shared<PooledFileSource>(path);
    bool header = false;
    try {
        header = HasHeader(*input.source);
    } catch (const InputProblem&) {
        throw;
    } catch (const std::exception& e) {
        throw InputProblem(MergeFailureCode::kUnreadable, "cannot be read (" + WithoutPath(e.what(), path) + ")");
    }
    // Without a header, any failure to read the file says it is no PDF file.
    auto damaged = [&](const std::string& detail) {
        return header ? InputProblem(MergeFailureCode::kDamaged, "is damaged beyond repair (" + detail + ")")
                      : InputProblem(MergeFailureCode::kNotPdf, "is not a PDF file");
    };
    input.pdf = OpenedThroughStream(input.source);
    const bool opened = input.pdf != nullptr;
    if (!opened)
        input.pdf = std::make_unique<QPDF>();
    QPDF& pdf = *input.pdf;
    pdf.setSuppressWarnings(true);
    try {
        try {
            if (!opened)
                pdf.processInputSource(input.source, "");
        } catch (const QPDFExc& e) {
            if (LacksTrailer(e)) {
                input.pdf = OpenWithoutTrailer(input.source, input.repairs);
                if (!input.pdf)
                    throw;
            } else if (e.getErrorCode() != qpdf_e_password)
                throw;
            else if (!OpenWithoutAttachmentKey(input))
                throw InputProblem(MergeFailureCode::kEncrypted, "needs a password to open");
        }
        if (input.repairs.empty() && !input.attachmentsLocked) {
            UnpackForLazyReading(input);
            TakePagesAsStored(input);
        }
        RepairDocument(*input.pdf, input.repairs);
        if (input.pdf->getAllPages().empty())
            throw header ? InputProblem(MergeFailureCode::kDamaged, "has no pages (damaged beyond repair?)") : damaged("");
    } catch (const QPDFExc& e) {
        throw damaged(e.getMessageDetail());
    } catch (const InputProblem&) {
        throw;
    } catch (const std::exception& e) {
        throw damaged(e.what());
    }
    return input;
}

namespace {

constexpr int kMaxOutlineDepth = 64;

// The objects of their own that bookmarks and named destinations lead
// through (an action, a dictionary with /D): the outline and destination
// merges read them, and links may share them.
void LedThroughByBookmarksAndNames(QPDF& in, const std::function<void(QPDFObjectHandle)>& keep,
                                   const std::vector<raw::StoredNamedDest>* storedDests)
{
    std::set<QPDFObjGen> items;
    std::function<void(QPDFObjectHandle, int)> outline = [&](QPDFObjectHandle item, int depth) {
        for (; item.isDictionary() && depth < kMaxOutlineDepth && items.insert(item.getObjGen()).second;
             item = ValueOf(item, "/Next")) {
            keep(item.getKey("/A"));
            keep(item.getKey("/Dest"));
            outline(ValueOf(item, "/First"), depth + 1);
        }
    };
    QPDFObjectHandle root = in.getRoot();
    if (QPDFObjectHandle outlines = ValueOf(root, "/Outlines"); outlines.isDictionary())
        outline(ValueOf(outlines, "/First"), 0);
    if (QPDFObjectHandle dests = ValueOf(root, "/Dests"); dests.isDictionary())
        for (const auto& [name, value] : dests.getDictAsMap())
            keep(value);
    if (storedDests) {
        for (const raw::StoredNamedDest& dest : *storedDests)
            if (dest.reference)
                keep(in.getObjectByObjGen(*dest.reference));
    } else if (QPDFObjectHandle names = ValueOf(root, "/Names"); names.isDictionary()) {
        WalkNameTree(ValueOf(names, "/Dests"), [&](const std::string&, QPDFObjectHandle value) { keep(value); });
    }
}

// Objects the catalog's parts read from the input (the output intents'
// profiles, its metadata, the form's default resources, what bookmarks and
// named destinations lead through), which must be there as they are, not as
// stand-ins.
std::vector<QPDFObjGen> ReadByCatalogParts(QPDF& in, const std::vector<raw::StoredNamedDest>* storedDests)
{
    std::vector<QPDFObjGen> found;
    std::set<QPDFObjGen> seen;
    std::function<void(QPDFObjectHandle)> reach = [&](QPDFObjectHandle object) {
        if (seen.insert(object.getObjGen()).second) {
            found.push_back(object.getObjGen());
            raw::ForEachReferenceInside(object, reach);
        }
    };
    LedThroughByBookmarksAndNames(
        in,
        [&](QPDFObjectHandle value) {
            if (value.isIndirect() && seen.insert(value.getObjGen()).second)
                found.push_back(value.getObjGen());
        },
        storedDests);
    QPDFObjectHandle root = in.getRoot();
    QPDFObjectHandle form = ValueOf(root, "/AcroForm");
    for (QPDFObjectHandle part : {ValueOf(root, "/OutputIntents"), ValueOf(root, "/Metadata"),
                                  form.isDictionary() ? ValueOf(form, "/DR") : QPDFObjectHandle::newNull()}) {
        if (part.isIndirect())
            reach(part);
        else
            raw::ForEachReferenceInside(part, reach);
    }
    return found;
}

} // namespace

PdfMerger::PdfMerger(bool bookmarks)
    : m_bookmarks(bookmarks)
    , m_version(1, 3)
    , m_rawAllowed(RawCopyAllowed())
    , m_rawStreams(std::make_unique<raw::RawStreamTable>())
{
    m_out.emptyPDF();
    m_out.setSuppressWarnings(true);
}

PdfMerger::~PdfMerger() = default;

void PdfMerger::CopyPages(OpenedInput& input, std::vector<QPDFObjectHandle>& newPages,
                          std::map<QPDFObjGen, QPDFObjectHandle>& copies)
{
    const std::vector<QPDFObjectHandle> pages = input.pdf->getAllPages();
    MarkLinkTargets(pages);
    newPages.reserve(pages.size());
    for (const QPDFObjectHandle& page : pages) {
        m_out.addPage(page, false);
        QPDFObjectHandle copy = m_out.getAllPages().back();
        copies.emplace(page.getObjGen(), copy);
        newPages.push_back(copy);
    }
}

// The parts of the input that are not pages but belong to them. All are
// copied after the pages, through the copier that copied the pages, so that
// what the pages refer to and what the catalog lists stay the same objects.
// Returns the form fields renamed.
std::vector<FieldRename> PdfMerger::CopyDocumentParts(OpenedInput& input)
{
    QPDF& in = *input.pdf;
    std::vector<FieldRename> renames = m_form.AddInput(m_out, in);
    m_layers.AddInput(m_out, in, ToUtf8(FileStem(input.path)));
    if (!input.attachmentsLocked)
        m_attachments.AddInput(m_out, in);
    return renames;
}

namespace {

// The label of a page that shows its page number in the merged file.
QPDFObjectHandle PlainLabel(size_t mergedIndex)
{
    auto plain = QPDFObjectHandle::newDictionary();
    plain.replaceKey("/S", QPDFObjectHandle::newName("/D"));
    plain.replaceKey("/St", QPDFObjectHandle::newInteger(static_cast<long long>(mergedIndex) + 1));
    return plain;
}

} // namespace

void PdfMerger::AddPageLabels(QPDF& in, size_t firstPage, size_t count)
{
    QPDFPageLabelDocumentHelper inLabels(in);
    const auto start = static_cast<long long>(firstPage);
    if (!inLabels.hasPageLabels()) {
        m_labels.push_back({start, std::nullopt, firstPage});
        return;
    }
    m_anyLabels = true;
    std::vector<QPDFObjectHandle> entries = LabelsForPages(in, inLabels, static_cast<long long>(count), start);
    // Pages before the input's first range have no label of their own and
    // show their number; libqpdf's stand-in for them lacks the style.
    const bool firstUnlabelled = inLabels.getLabelForPage(0).isNull();
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        std::optional<QPDFObjectHandle> label;
        if (!(i == 0 && firstUnlabelled))
            label = CopyInto(m_out, in, entries[i + 1]);
        m_labels.push_back({entries[i].getIntValue(), label, firstPage});
    }
}

// The input's page content to copy as stored, with its stand-ins in place;
// nothing for an input libqpdf must copy whole: encrypted, repaired, or
// with anything out of place.
std::unique_ptr<raw::RawInput> PdfMerger::RawCopyOf(OpenedInput& input, bool urisAsStored,
                                                    const std::vector<raw::StoredNamedDest>* storedDests)
{
    QPDF& in = *input.pdf;
    std::unique_ptr<raw::RawInput> rawInput = std::move(input.raw);
    // The pages get their data back: libqpdf copies them whole.
    auto refuse = [&]() -> std::unique_ptr<raw::RawInput> {
        if (rawInput)
            rawInput->RestorePages();
        return nullptr;
    };
    if (!rawInput || !m_rawAllowed || input.attachmentsLocked || !input.repairs.empty() || in.isEncrypted() ||
        in.anyWarnings())
        return refuse();
    in.pushInheritedAttributesToPage();
    const std::vector<QPDFObjectHandle> pages = in.getAllPages();
    if (in.anyWarnings() || !rawInput->Collect(pages, ReadByCatalogParts(in, storedDests), urisAsStored))
        return refuse();
    rawInput->InstallStandIns();
    return rawInput;
}

std::vector<std::string> PdfMerger::Append(OpenedInput& input)
{
    QPDF& in = *input.pdf;
    std::vector<std::string> warnings;
    std::vector<QPDFObjectHandle> newPages;
    std::map<QPDFObjGen, QPDFObjectHandle> copies;
    size_t leftOut = 0;
    std::vector<FieldRename> renames;
    try {
        // First: built from the stored text, they would undo any change made
        // before (a bookmark's web address resolved). On this thread: made on
        // the reading thread and freed on this one, they cost more in page
        // faults than their parsing saved.
        std::optional<std::vector<raw::StoredNamedDest>> storedDests;
        if (input.raw)
            storedDests = input.raw->ParseNamesAndBookmarks([&](QPDFObjectHandle root) {
                return m_structure.KeepsElementsOf(root);
            });
        const std::vector<raw::StoredNamedDest>* stored = storedDests ? &*storedDests : nullptr;
        if (input.attachmentsLocked) {
            leftOut = RemoveAttachments(in);
            if (leftOut > 0)
                warnings.push_back(std::to_string(leftOut) +
                                   " attachment(s) are encrypted and need a password: left out");
        }
        const bool urisAsStored = ResolveRelativeLinks(in) == 0;
        std::unique_ptr<raw::RawInput> rawInput = RawCopyOf(input, urisAsStored, stored);
        CopyPages(input, newPages, copies);
        renames = CopyDocumentParts(input);
        AddPageLabels(in, m_pages, newPages.size());
        for (std::string& w : m_metadata.AddInput(m_out, in))
            warnings.push_back(std::move(w));
        InputDests dests = m_dests.AddInput(m_out, in, copies, stored);
        if (rawInput)
            rawInput->CarryLinkDests([&](QPDFObjectHandle dest) { return dests.Carry(m_out, in, dest); });
        RetargetLinks(m_out, in, newPages, dests);
        if (std::optional<std::string> untagged = m_structure.AddInput(m_out, in, newPages, ToUtf8(FileStem(input.path)),
                                                                             rawInput.get()))
            warnings.push_back(*untagged);
        if (m_bookmarks) {
            int dropped = m_outline.AddInput(m_out, in, ToUtf8(FileStem(input.path)), newPages.front(), dests);
            if (dropped > 0)
                warnings.push_back(std::to_string(dropped) + " bookmark(s) led to no page and lost their target");
        }
        if (rawInput) {
            rawInput->MapInto(m_out);
            rawInput->ShareCopies(*m_rawStreams, m_rawCopies);
            rawInput->Settle();
            m_raw.push_back(std::move(rawInput));
        }
    } catch (const QPDFExc& e) {
        throw InputProblem(MergeFailureCode::kDamaged, "is damaged beyond repair (" + e.getMessageDetail() + ")");
    } catch (const std::exception& e) {
        throw InputProblem(MergeFailureCode::kDamaged, "is damaged beyond repair (" + Describe(e) + ")");
    }
    if (!input.repairs.empty())
        warnings.insert(warnings.begin(), RepairSummary(input.repairs));
    else if (std::string repaired = WarningSummary(in); !repaired.empty())
        warnings.insert(warnings.begin(), repaired);
    m_version = std::max(m_version, HeaderVersion(in));
    m_pages += newPages.size();
    ++m_inputs;
    for (FieldRename& rename : renames) {
        if (m_report.renamedFields.size() < kMaxListedRenamedFields)
            m_report.renamedFields.push_back({input.path, std::move(rename.from), std::move(rename.to)});
        else
            ++m_report.renamedFieldsNotListed;
    }
    if (leftOut > 0)
        m_report.leftOutAttachments.push_back({input.path, leftOut});
    input.source->DropAppendix();
    input.source->Release();
    return warnings;
}

size_t PdfMerger::StoredStructureCount() const
{
    return static_cast<size_t>(std::count_if(m_raw.begin(), m_raw.end(), [](const auto& input) {
        return input->StructureAsStored();
    }));
}

MergeReport PdfMerger::Report() const
{
    MergeReport report = m_report;
    report.inputs = static_cast<long long>(m_inputs);
    report.pages = static_cast<long long>(m_pages);
    return report;
}

void PdfMerger::FinishCatalog()
{
    QPDFObjectHandle root = m_out.getRoot();
    if (m_anyLabels) {
        std::vector<QPDFObjectHandle> nums;
        nums.reserve(m_labels.size() * 2);
        for (const LabelRange& range : m_labels) {
            nums.push_back(QPDFObjectHandle::newInteger(range.start));
            nums.push_back(range.label ? *range.label : PlainLabel(range.plainFrom));
        }
        auto labels = QPDFObjectHandle::newDictionary();
        labels.replaceKey("/Nums", QPDFObjectHandle::newArray(nums));
        root.replaceKey("/PageLabels", m_out.makeIndirectObject(labels));
    }
    m_dests.WriteTo(m_out);
    m_form.WriteTo(m_out);
    m_layers.WriteTo(m_out);
    m_attachments.WriteTo(m_out);
    m_structure.WriteTo(m_out);
    if (m_bookmarks)
        m_outline.WriteTo(m_out);
    // Last: whether the merged file keeps the inputs' PDF/A claim depends on
    // what the others wrote into the catalog.
    m_metadata.WriteTo(m_out);
}

void PdfMerger::Write(Pipeline& sink)
{
    // Only inputs still to come are looked up in it: its memory goes to
    // the writer and the output check instead.
    m_rawStreams.reset();
    FinishCatalog();
    RedirectToOriginals(m_out, m_rawCopies);
    std::map<QPDFObjGen, QPDFObjGen> shared;
    ShareIdenticalStreams(m_out, &shared);
    if (!m_raw.empty()) {
        WriteMergedFile(m_out, m_raw, shared, m_version, sink);
        sink.finish();
        return;
    }
    QPDFWriter writer(m_out);
    writer.setOutputPipeline(&sink);
    // Stream data goes through untouched: no decoding, no recompression, no
    // object streams, nothing rewritten for inspection.
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.setQDFMode(false);
    writer.setLinearization(false);
    writer.setMinimumPDFVersion(m_version);
    writer.write();
    sink.finish();
}
