// tolvax: what the merged document says about itself as a whole. The output
// intent is kept (the first one when the inputs disagree), the viewer
// settings and the title come from the first file, the document information
// and its XMP packet agree, the PDF/A claim is made only when it holds, and
// scripts run on opening stay out.
#include "CatalogMetadata.h"
#include "PdfFactory.h"
#include "TaggedPdf.h"
#include "TolvaxRun.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <regex>

namespace {

// Files are named 1.pdf, 2.pdf, … and are passed explicitly, so argument order is merge order.
// Later calls overwrite the same names.
class TolvaxMetadata : public ::testing::Test {
protected:
    // Writes each plan as <n>.pdf, merges them in that order and reads the
    // merged document's catalog.
    CatalogContents Merge(const std::vector<PdfPlan>& plans)
    {
        QStringList args{"-merge"};
        for (size_t i = 0; i < plans.size(); ++i) {
            const QString path = tmp.filePath(QString::number(i + 1) + ".pdf");
            WritePdf(Utf8(path), plans[i]);
            args << path;
        }
        const QString out = tmp.filePath("out.pdf");
        // The result is kept as a member so tests can inspect stderr after Merge returns.
        result = RunTolvax(args << "-o" << out);
        EXPECT_EQ(result.exitCode, 0) << Utf8(result.err);
        // After a failed run, the default contents are returned, so the following expectations
        // fail against empty values instead of reading a missing file.
        return result.exitCode == 0 ? ReadCatalog(Utf8(out)) : CatalogContents{};
    }

    QTemporaryDir tmp;
    TolvaxResult result;
};

// A one-page file whose catalog `fill` describes.
template <typename Fill>
PdfPlan WithCatalog(Fill fill)
{
    // The default plan has one page. Only the catalog description is filled in.
    PdfPlan plan;
    fill(plan.catalog);
    return plan;
}

// The value of an XMP element, empty when the packet has none.
std::string XmpElement(const std::string& xmp, const std::string& name)
{
    std::smatch m;
    // Matches the first element with that name, with or without attributes, and captures its text
    // up to the next "<". Entities come back unescaped, e.g. "&amp;" stays as written.
    return std::regex_search(xmp, m, std::regex("<" + name + "(?: [^>]*)?>([^<]*)</" + name + ">")) ? m[1].str()
                                                                                                 : std::string();
}

TEST_F(TolvaxMetadata, OutputIntentIsKeptOnceWhenInputsAgreeElseTheFirstWithAWarning)
{
    struct Profile {
        std::string bytes;
        bool compressed = false;
    };
    struct Case {
        const char* name;
        std::vector<Profile> inputs;
        std::vector<std::string> kept;
        bool warns;
    };
    // ICC profiles that differ only in when they were made (header bytes 24
    // to 35), and one that also differs in what it says.
    std::string made1 = std::string(128, '\0') + "colour data";
    // made2 differs from made1 only in the bytes written at offset 24. otherData differs only in
    // the last byte of the text after the header.
    made1.replace(36, 4, "acsp");
    made1.replace(24, 2, "\x07\xe9");
    std::string made2 = made1;
    made2.replace(24, 2, "\x07\xea");
    std::string otherData = made1;
    otherData.back() = '!';
    // An empty profile means the input has none. A compressed copy of the same bytes does not
    // count as different.
    const Case cases[] = {
        {"same profile, made at another time", {{made1}, {made2, true}}, {made1}, false},
        {"profile with other data", {{made1}, {otherData}}, {made1}, true},
        {"same profile, stored differently", {{"ICC sRGB"}, {"ICC sRGB", true}, {"ICC sRGB"}}, {"ICC sRGB"}, false},
        {"different profiles", {{"ICC sRGB"}, {"ICC FOGRA39"}}, {"ICC sRGB"}, true},
        {"only a later file has one", {{""}, {"ICC FOGRA39"}}, {"ICC FOGRA39"}, false},
        {"none has one", {{""}, {""}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PdfPlan> plans;
        for (const Profile& p : c.inputs)
            plans.push_back(WithCatalog([&](CatalogSpec& s) {
                s.outputProfile = p.bytes;
                s.compressProfile = p.compressed;
            }));
        EXPECT_EQ(Merge(plans).outputProfiles, c.kept);
        // A disagreement must produce a warning about the output intent; otherwise stderr may hold
        // nothing but the report.
        if (c.warns)
            EXPECT_TRUE(WithoutReport(result.errBytes).contains("output intent")) << Utf8(result.err);
        else
            EXPECT_TRUE(OnlyReport(result.errBytes)) << Utf8(result.err);
    }
}

TEST_F(TolvaxMetadata, PdfaClaimIsMadeOnlyWhenEveryInputMadeItAndTheMergedFileKeepsIt)
{
    // Inputs share the profile unless a case sets another, since differing output intents alone
    // void the claim.
    struct Input {
        std::string part, conformance, profile = "ICC sRGB";
    };
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        std::string part, conformance; // of the merged file, empty for no claim
    };
    const Case cases[] = {
        {"all claim 2B", {{"2", "B"}, {"2", "B"}, {"2", "B"}}, "2", "B"},
        {"all claim 1B", {{"1", "B"}, {"1", "B"}}, "1", "B"},
        {"other parts", {{"2", "B"}, {"3", "B"}}, "", ""},
        {"other conformance", {{"2", "B"}, {"2", "U"}}, "", ""},
        {"one without a claim", {{"2", "B"}, {"", ""}}, "", ""},
        {"the first without a claim", {{"", ""}, {"2", "B"}}, "", ""},
        {"other output intents", {{"2", "B", "ICC sRGB"}, {"2", "B", "ICC FOGRA39"}}, "", ""},
        // Accessible PDF/A needs a structure tree, which these files lack.
        {"accessible but untagged", {{"2", "A"}, {"2", "A"}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PdfPlan> plans;
        for (const Input& in : c.inputs)
            plans.push_back(WithCatalog([&](CatalogSpec& s) {
                s.outputProfile = in.profile;
                s.pdfaPart = in.part;
                s.pdfaConformance = in.conformance;
            }));
        const CatalogContents merged = Merge(plans);
        // Every case needs an XMP packet in the merged file, even when no claim is made.
        ASSERT_FALSE(merged.xmp.empty());
        EXPECT_EQ(XmpElement(merged.xmp, "pdfaid:part"), c.part);
        EXPECT_EQ(XmpElement(merged.xmp, "pdfaid:conformance"), c.conformance);
        // Without a claim, the text "pdfaid" must not appear anywhere in the packet.
        EXPECT_EQ(merged.xmp.find("pdfaid") != std::string::npos, !c.part.empty()) << merged.xmp;
    }
}

// Accessible PDF/A (conformance A) holds for the merged file only while its
// structure tree does: a damaged tree leaves the merged file untagged.
TEST_F(TolvaxMetadata, AccessiblePdfaClaimStaysOnlyWhileTheStructureTreeIsKept)
{
    // A tagged file that claims PDF/A-2A.
    const auto writeTaggedPdfa = [&](const QString& name, TaggedPlan::Damage damage) {
        const std::string path = Utf8(tmp.filePath(name));
        TaggedPlan tagged;
        tagged.damage = damage;
        WriteTaggedPdf(path, tagged);
        // A plain generated file supplies an XMP packet carrying the 2A claim.
        PdfPlan claim;
        claim.catalog.pdfaPart = "2";
        claim.catalog.pdfaConformance = "A";
        const std::string claimPath = Utf8(tmp.filePath("claim.pdf"));
        WritePdf(claimPath, claim);
        QPDF pdf, donor;
        pdf.processFile(path.c_str());
        donor.processFile(claimPath.c_str());
        // The donor's metadata stream is copied into the tagged file and replaces its own.
        pdf.getRoot().replaceKey("/Metadata", pdf.copyForeignObject(donor.getRoot().getKey("/Metadata")));
        const std::string written = path + ".tmp"; // the writer keeps the name, not a copy
        QPDFWriter w(pdf, written.c_str());
        w.write();
        // Returns true only if both the removal and the rename succeed.
        return QFile::remove(tmp.filePath(name)) && QFile::rename(tmp.filePath(name) + ".tmp", tmp.filePath(name));
    };
    struct Case {
        const char* name;
        TaggedPlan::Damage second;
        std::string conformance;
    };
    const Case cases[] = {
        {"both trees kept", TaggedPlan::Damage::None, "A"},
        {"a damaged tree", TaggedPlan::Damage::KidNotElement, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are rewritten for each case, so the second case never reuses the first case's
        // damaged file.
        ASSERT_TRUE(writeTaggedPdfa("1.pdf", TaggedPlan::Damage::None));
        ASSERT_TRUE(writeTaggedPdfa("2.pdf", c.second));
        const QString out = tmp.filePath("out.pdf");
        result = RunTolvax({"-merge", tmp.filePath("1.pdf"), tmp.filePath("2.pdf"), "-o", out});
        ASSERT_EQ(result.exitCode, 0) << Utf8(result.err);
        // Conformance A survives only when both structure trees are kept.
        EXPECT_EQ(XmpElement(ReadCatalog(Utf8(out)).xmp, "pdfaid:conformance"), c.conformance);
    }
}

TEST_F(TolvaxMetadata, DocumentInformationAndXmpPacketAgreeAndTakeTheFirstFilesTitle)
{
    // The title contains XML special characters and non-ASCII text.
    const std::string title = "Jahresbericht <2023> & 年报";
    const auto titledAs = [](const std::string& text) { return WithCatalog([&](CatalogSpec& s) { s.title = text; }); };
    const CatalogContents titled = Merge({titledAs(title), titledAs("Anhang")});
    EXPECT_EQ(titled.title, title);
    // In the XMP packet the title appears with <, > and & escaped.
    EXPECT_EQ(XmpElement(titled.xmp, "rdf:li"), "Jahresbericht &lt;2023&gt; &amp; 年报");
    EXPECT_TRUE(titled.producer.starts_with("tolvax ")) << titled.producer;
    EXPECT_EQ(XmpElement(titled.xmp, "pdf:Producer"), titled.producer);
    QUtil::QPDFTime created;
    // The creation date must parse as a PDF date; the XMP dates are compared with its ISO 8601
    // form.
    ASSERT_TRUE(QUtil::pdf_time_to_qpdf_time(titled.creationDate, &created)) << titled.creationDate;
    // The modification date equals the creation date.
    EXPECT_EQ(titled.modDate, titled.creationDate);
    for (const char* date : {"xmp:CreateDate", "xmp:ModifyDate"})
        EXPECT_EQ(XmpElement(titled.xmp, date), QUtil::qpdf_time_to_iso8601(created)) << date;

    // Without a title in the first file the merged one has none either.
    const CatalogContents untitled = Merge({PdfPlan{}, titledAs("Anhang")});
    // The second file's title is not used as a fallback.
    EXPECT_EQ(untitled.title, "");
    EXPECT_EQ(untitled.xmp.find("dc:title"), std::string::npos) << untitled.xmp;
    EXPECT_FALSE(untitled.producer.empty());
}

TEST_F(TolvaxMetadata, ViewerSettingsComeFromTheFirstFile)
{
    const PdfPlan shown = WithCatalog([](CatalogSpec& s) {
        s.pageMode = "UseThumbs";
        s.pageLayout = "TwoColumnLeft";
        s.displayDocTitle = true;
    });
    const PdfPlan other = WithCatalog([](CatalogSpec& s) {
        s.pageMode = "FullScreen";
        s.pageLayout = "SinglePage";
    });

    const CatalogContents first = Merge({shown, other});
    EXPECT_EQ(first.pageMode, "UseThumbs");
    EXPECT_EQ(first.pageLayout, "TwoColumnLeft");
    EXPECT_TRUE(first.displayDocTitle);

    // With no settings in the first file, nothing is taken from the later one, and the values stay
    // empty or false.
    const CatalogContents none = Merge({PdfPlan{}, shown});
    EXPECT_EQ(none.pageMode, "");
    EXPECT_EQ(none.pageLayout, "");
    EXPECT_FALSE(none.displayDocTitle);
}

TEST_F(TolvaxMetadata, ScriptsRunOnOpeningStayOutAndHelpSaysSo)
{
    const PdfPlan scripted = WithCatalog([](CatalogSpec& s) { s.scripts = true; });
    const CatalogContents merged = Merge({scripted, scripted});
    // Both inputs carry scripts, yet neither the open action nor any JavaScript reaches the merged
    // catalog.
    EXPECT_FALSE(merged.openAction);
    EXPECT_FALSE(merged.javaScript);

    const TolvaxResult help = RunTolvax({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("JavaScript")) << Utf8(help.out);
    EXPECT_TRUE(help.out.contains("OpenAction")) << Utf8(help.out);
}

TEST(TolvaxPdfaClaim, ReadFromElementsOrAttributesUnderAnyPrefix)
{
    // The description start tag is left open, so each case can add namespace declarations and
    // attributes before closing it.
    const std::string open = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description rdf:about=\"\" ";
    const std::string close = "</rdf:Description></rdf:RDF></x:xmpmeta>";
    struct Case {
        const char* name;
        std::string xmp;
        std::optional<PdfaClaim> claim;
    };
    // The claim holds part, conformance and revision, in that order.
    const Case cases[] = {
        {"elements",
         open + "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n<pdfaid:part>2</pdfaid:part>\n"
                "<pdfaid:conformance>B</pdfaid:conformance>" + close,
         PdfaClaim{"2", "B", ""}},
        {"attributes",
         open + "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='1' pdfaid:conformance='A'/>" + close,
         PdfaClaim{"1", "A", ""}},
        {"another prefix",
         open + "xmlns:id=\"http://www.aiim.org/pdfa/ns/id/\"><id:part>3</id:part><id:conformance>U</id:conformance>" +
             close,
         PdfaClaim{"3", "U", ""}},
        {"PDF/A-4", open + "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>4</pdfaid:part>"
                           "<pdfaid:rev>2020</pdfaid:rev>" + close,
         PdfaClaim{"4", "", "2020"}},
        {"prefix bound elsewhere",
         open + "xmlns:pdfaid=\"http://example.com/other/\"><pdfaid:part>2</pdfaid:part>" + close, std::nullopt},
        {"no part", open + "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">" + close, std::nullopt},
        {"a dotted prefix, space around the value, a longer name first",
         open + "xmlns:pdfa.id = 'http://www.aiim.org/pdfa/ns/id/' pdfa.id:partly='9'>"
                "<pdfaXid:part>7</pdfaXid:part><pdfa.id:part>\n 3 \n</pdfa.id:part>" + close,
         PdfaClaim{"3", "", ""}},
        {"bound to a longer address", open + "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/x\" pdfaid:part='2'/>" + close,
         std::nullopt},
        {"no packet", "", std::nullopt},
    };
    // The prefix is found through its namespace, which must equal the PDF/A id address exactly. In
    // the dotted case, "pdfaXid:part" and the attribute "partly" are ignored, and the spaces
    // around 3 are trimmed.
    for (const Case& c : cases)
        EXPECT_EQ(ReadPdfaClaim(c.xmp), c.claim) << c.name;
}

} // namespace
