#include "PdfMerger.h"

#include "PooledFileSource.h"
#include "TitleText.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstring>

namespace {

constexpr size_t kHeaderSearch = 1024;

void CheckHeader(PooledFileSource& source)
{
    qpdf_offset_t size = source.size();
    if (size == 0)
        throw InputProblem("is empty");
    char head[kHeaderSearch];
    size_t n = source.read(head, sizeof head);
    if (!memmem(head, n, "%PDF-", 5))
        throw InputProblem("is not a PDF file");
    source.seek(0, SEEK_SET);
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

} // namespace

OpenedInput OpenInput(const std::string& path)
{
    OpenedInput input;
    input.path = path;
    input.source = std::make_shared<PooledFileSource>(path);
    try {
        CheckHeader(*input.source);
    } catch (const InputProblem&) {
        throw;
    } catch (const std::exception& e) {
        throw InputProblem(std::string("cannot be read (") + e.what() + ")");
    }
    input.pdf = std::make_unique<QPDF>();
    QPDF& pdf = *input.pdf;
    pdf.setSuppressWarnings(true);
    try {
        pdf.processInputSource(input.source, "");
        if (pdf.getAllPages().empty())
            throw InputProblem("has no pages (damaged beyond repair?)");
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw InputProblem("needs a password to open");
        throw InputProblem("is damaged beyond repair (" + e.getMessageDetail() + ")");
    } catch (const InputProblem&) {
        throw;
    } catch (const std::exception& e) {
        throw InputProblem("is damaged beyond repair (" + std::string(e.what()) + ")");
    }
    return input;
}

PdfMerger::PdfMerger(bool bookmarks)
    : bookmarks_(bookmarks)
    , version_(1, 3)
{
    out_.emptyPDF();
    out_.setSuppressWarnings(true);
    outForm_ = std::make_unique<QPDFAcroFormDocumentHelper>(out_);
}

PdfMerger::~PdfMerger() = default;

void PdfMerger::copyPages(OpenedInput& input, std::vector<QPDFObjectHandle>& newPages,
                          std::map<QPDFObjGen, QPDFObjectHandle>& copies)
{
    QPDF& in = *input.pdf;
    const std::vector<QPDFObjectHandle> pages = in.getAllPages();
    std::unique_ptr<QPDFAcroFormDocumentHelper> inForm;
    if (in.getRoot().getKey("/AcroForm").isDictionary()) {
        inForm = std::make_unique<QPDFAcroFormDocumentHelper>(in);
        if (!inForm->hasAcroForm())
            inForm.reset();
    }
    MarkLinkTargets(pages);
    newPages.reserve(pages.size());
    for (const QPDFObjectHandle& page : pages) {
        out_.addPage(page, false);
        QPDFObjectHandle copy = out_.getAllPages().back();
        copies.emplace(page.getObjGen(), copy);
        // Gives the copy its own annotations and registers its form fields,
        // renamed where another input already uses the name.
        if (inForm)
            outForm_->fixCopiedAnnotations(copy, page, *inForm);
        newPages.push_back(copy);
    }
}

void PdfMerger::addPageLabels(QPDF& in, size_t firstPage, size_t count)
{
    QPDFPageLabelDocumentHelper inLabels(in);
    const auto start = static_cast<long long>(firstPage);
    if (!inLabels.hasPageLabels()) {
        // Pages without labels show their page number in the merged file.
        auto plain = QPDFObjectHandle::newDictionary();
        plain.replaceKey("/S", QPDFObjectHandle::newName("/D"));
        plain.replaceKey("/St", QPDFObjectHandle::newInteger(start + 1));
        labels_.push_back(QPDFObjectHandle::newInteger(start));
        labels_.push_back(plain);
        return;
    }
    anyLabels_ = true;
    std::vector<QPDFObjectHandle> entries;
    inLabels.getLabelsForPageRange(0, static_cast<long long>(count) - 1, start, entries);
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        labels_.push_back(QPDFObjectHandle::newInteger(entries[i].getIntValue()));
        labels_.push_back(CopyInto(out_, in, entries[i + 1]));
    }
}

std::vector<std::string> PdfMerger::append(OpenedInput& input)
{
    QPDF& in = *input.pdf;
    std::vector<std::string> warnings;
    std::vector<QPDFObjectHandle> newPages;
    std::map<QPDFObjGen, QPDFObjectHandle> copies;
    try {
        copyPages(input, newPages, copies);
        addPageLabels(in, pages_, newPages.size());
        InputDests dests = dests_.addInput(out_, in, copies);
        RetargetLinks(out_, in, newPages, dests);
        if (bookmarks_) {
            int dropped = outline_.addInput(out_, in, ToUtf8(FileStem(input.path)), newPages.front(), dests);
            if (dropped > 0)
                warnings.push_back(std::to_string(dropped) + " bookmark(s) led to no page and lost their target");
        }
    } catch (const QPDFExc& e) {
        throw InputProblem("is damaged beyond repair (" + e.getMessageDetail() + ")");
    } catch (const std::exception& e) {
        throw InputProblem("is damaged beyond repair (" + Describe(e) + ")");
    }
    if (std::string repaired = WarningSummary(in); !repaired.empty())
        warnings.insert(warnings.begin(), repaired);
    version_ = std::max(version_, HeaderVersion(in));
    pages_ += newPages.size();
    ++inputs_;
    input.source->release();
    return warnings;
}

void PdfMerger::finishCatalog()
{
    QPDFObjectHandle root = out_.getRoot();
    if (anyLabels_) {
        auto labels = QPDFObjectHandle::newDictionary();
        labels.replaceKey("/Nums", QPDFObjectHandle::newArray(labels_));
        root.replaceKey("/PageLabels", out_.makeIndirectObject(labels));
    }
    dests_.writeTo(out_);
    if (bookmarks_)
        outline_.writeTo(out_);
}

void PdfMerger::write(Pipeline& sink)
{
    finishCatalog();
    QPDFWriter writer(out_);
    writer.setOutputPipeline(&sink);
    // Stream data goes through untouched: no decoding, no recompression, no
    // object streams, nothing rewritten for inspection.
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.setQDFMode(false);
    writer.setLinearization(false);
    writer.setMinimumPDFVersion(version_);
    writer.write();
    sink.finish();
}
