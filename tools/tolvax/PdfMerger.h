// Builds the merged document one input at a time. Each input is read, its
// pages, form fields, layers, attachments, page labels, named destinations
// and bookmarks are copied, and the input is closed before the next one is read: only the
// copied objects stay in memory, stream data stays in the input files until
// the merged file is written.
#pragma once

#include "AttachmentTable.h"
#include "CatalogMetadata.h"
#include "DestCopier.h"
#include "FormMerger.h"
#include "LayerMerger.h"
#include "ObjectStreamUnpacking.h"
#include "OutlineBuilder.h"
#include "StructureMerger.h"
#include "rules/MergeReport.h"

#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class PooledFileSource;
class Pipeline;
namespace raw {
class RawInput;
class RawStreamTable;
}

// Why an input cannot be merged; the text completes "<file> ...". `code` is
// one of MergeFailureCode.
struct InputProblem : std::runtime_error {
    InputProblem(std::string_view code, const std::string& text)
        : std::runtime_error(text)
        , code(code)
    {
    }
    std::string_view code;
};

// An input read and checked, not yet copied.
struct OpenedInput {
    OpenedInput();
    OpenedInput(OpenedInput&&) noexcept;
    OpenedInput& operator=(OpenedInput&&) noexcept;
    ~OpenedInput();

    std::string path;
    std::shared_ptr<PooledFileSource> source;
    std::unique_ptr<QPDF> pdf;
    // The file encrypts only its attachments, with a key that needs a
    // password: its pages are read as they are, its attachments left out.
    bool attachmentsLocked = false;
    // What was rebuilt to open it (InputRepair.h), for its warning.
    std::vector<std::string> repairs;
    // The objects shown to libqpdf unpacked from their object streams
    // (ObjectStreamUnpacking.h), and where they are packed.
    PackedObjects packed;
    // A clean input's objects as stored, its pages already taken from the
    // stored bytes when that could be done (RawInput.h).
    std::unique_ptr<raw::RawInput> raw;
};

// Reads and checks one input; throws InputProblem.
OpenedInput OpenInput(const std::string& path);

class PdfMerger {
public:
    explicit PdfMerger(bool bookmarks);
    ~PdfMerger();

    // Appends every page of the input; returns the warnings to show (repaired
    // damage, bookmarks without target, attachments left out). Throws
    // InputProblem.
    std::vector<std::string> Append(OpenedInput& input);

    void Write(Pipeline& sink);

    size_t PageCount() const { return m_pages; }
    // The inputs whose page content was copied as stored (RawInput.h).
    size_t RawInputCount() const { return m_raw.size(); }
    // Of those, the inputs whose structure elements were copied as stored.
    size_t StoredStructureCount() const;
    size_t InputCount() const { return m_inputs; }
    bool Bookmarks() const { return m_bookmarks; }
    // What the inputs appended so far make of the merged file: their number,
    // its pages, the fields renamed and the attachments left out.
    MergeReport Report() const;

private:
    void CopyPages(OpenedInput& input, std::vector<QPDFObjectHandle>& newPages,
                   std::map<QPDFObjGen, QPDFObjectHandle>& copies);
    std::vector<FieldRename> CopyDocumentParts(OpenedInput& input);
    void AddPageLabels(QPDF& in, size_t firstPage, size_t count);
    void FinishCatalog();
    std::unique_ptr<raw::RawInput> RawCopyOf(OpenedInput& input, bool urisAsStored,
                                             const std::vector<raw::StoredNamedDest>* storedDests);

    bool m_bookmarks;
    QPDF m_out;
    FormMerger m_form;
    LayerMerger m_layers;
    AttachmentTable m_attachments;
    NamedDestTable m_dests;
    OutlineBuilder m_outline;
    CatalogMetadata m_metadata;
    StructureMerger m_structure;
    // The merged file's page label ranges: where each starts and its label,
    // or none for a range that shows its page numbers from page `plainFrom`
    // (made only when some input has labels: with none, none are written).
    struct LabelRange {
        long long start = 0;
        std::optional<QPDFObjectHandle> label;
        size_t plainFrom = 0;
    };
    std::vector<LabelRange> m_labels;
    bool m_anyLabels = false;
    PDFVersion m_version;
    // Whether clean inputs may be copied as stored (TOLVAX_COPY).
    bool m_rawAllowed;
    std::vector<std::unique_ptr<raw::RawInput>> m_raw;
    std::unique_ptr<raw::RawStreamTable> m_rawStreams;
    // Raw streams that repeat earlier ones, and those.
    std::map<QPDFObjGen, QPDFObjGen> m_rawCopies;
    size_t m_pages = 0;
    size_t m_inputs = 0;
    // The fields renamed (the first ones, the others counted: a batch of
    // copies of one form renames every field of every copy) and the
    // attachments left out.
    MergeReport m_report;
};
