// What the merged document says about itself as a whole: the output intent
// (the colour profile device colours are printed with), the viewer settings,
// and the document information with its XMP twin. The first input gives the
// title and the viewer settings; the PDF/A claim is made only when every
// input made the same one and the merged document still meets it.
#pragma once

#include <qpdf/QPDF.hh>

#include <optional>
#include <string>
#include <vector>

// The PDF/A part and conformance an XMP packet declares ("2" and "B").
struct PdfaClaim {
    std::string part;
    std::string conformance; // empty for PDF/A-4 without a profile letter
    std::string revision;    // PDF/A-4's year
    bool operator==(const PdfaClaim&) const = default;
};

// The claim the XMP packet makes, if any.
std::optional<PdfaClaim> ReadPdfaClaim(const std::string& xmp);

class CatalogMetadata {
public:
    CatalogMetadata();

    // Takes note of one input; returns the warnings to show.
    std::vector<std::string> AddInput(QPDF& out, QPDF& in);
    // Call last: the PDF/A claim depends on what the rest of the merge
    // wrote into the catalog.
    void WriteTo(QPDF& out);

private:
    void TakeOutputIntents(QPDF& out, QPDF& in, std::vector<std::string>& warnings);
    void TakeFirstInputsSettings(QPDF& out, QPDF& in);

    std::string m_producer;
    size_t m_inputs = 0;
    QPDFObjectHandle m_title;
    QPDFObjectHandle m_outputIntents; // copied from the first input that has them
    std::vector<std::string> m_profiles; // their profiles' bytes, to compare with
    bool m_intentsDiffer = false;
    // The claim every input made so far; none once one input made another.
    std::optional<PdfaClaim> m_claim;
};
