// tolvax: clean inputs have their page content copied as stored, only the
// references renumbered; everything else goes through libqpdf. The merged
// file must be the same document either way.
#include "CrossReferenceTable.h"
#include "DestCopier.h"
#include "PdfFactory.h"
#include "PdfMerger.h"
#include "PooledFileSource.h"
#include "RawInput.h"
#include "RawLexer.h"
#include "StoredValueParser.h"
#include "TaggedPdf.h"
#include "TolvaxRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_StdioFile.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

namespace {

using OH = QPDFObjectHandle;

// ---------------------------------------------------------------- the lexer

std::vector<std::string> ReferenceTexts(const raw::Scan& scan)
{
    std::vector<std::string> refs;
    for (const raw::Reference& r : scan.references)
        refs.push_back(std::to_string(r.og.getObj()) + " " + std::to_string(r.og.getGen()));
    return refs;
}

TEST(RawLexer, FindsTheReferencesAReaderFollowsAndNoOthers)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> references;
        bool sound;
    };
    const std::vector<Case> cases = {
        {"dictionary and array", "<< /A 1 0 R /B [2 0 R 3 5 R] >>", {"1 0", "2 0", "3 5"}, true},
        {"inside strings", "<< /S (1 0 R) /T (x (2 0 R) y) /U 4 0 R >>", {"4 0"}, true},
        {"escaped parentheses", "<< /S (a\\) 2 0 R \\( 3 0 R) /U 5 0 R >>", {"5 0"}, true},
        {"escaped backslash ends the string", "<< /S (a\\\\) /U 6 0 R >>", {"6 0"}, true},
        {"hex string", "<< /H <31 30 20 52> /T 5 0 R >>", {"5 0"}, true},
        {"comment", "% 1 0 R\n<< /A 6 0 R % 7 0 R\n>>", {"6 0"}, true},
        {"escaped name", "<< /N#20x 7 0 R /#2F 8 0 R >>", {"7 0", "8 0"}, true},
        {"R against a delimiter", "[1 0 R]", {"1 0"}, true},
        {"R against a name", "[8 0 R/Next 9 0 R]", {"8 0", "9 0"}, true},
        {"numbers that are not references", "[1.0 0 R -1 0 R 2 0 Rx 1 0 0 1 0 0 cm]", {}, true},
        {"line breaks between the parts", "<< /A 12\r\n0\nR >>", {"12 0"}, true},
        {"ends at endobj", "<< /A 1 0 R >>\nendobj\n2 0 obj", {"1 0"}, true},
        {"dictionary left open", "<< /A 1 0 R", {"1 0"}, false},
        {"string left open", "<< /A (1 0 R >>", {}, false},
        {"brackets that do not match", "<< /A [1 0 R >>", {"1 0"}, false},
        {"next object before endobj", "<< /A 1 0 R >>\n2 0 obj << >>", {"1 0"}, false},
        {"endobj inside a dictionary", "<< /A 1 0 R endobj", {"1 0"}, false},
    };
    for (const Case& c : cases) {
        const raw::Scan scan = raw::ScanValue(c.text);
        EXPECT_EQ(ReferenceTexts(scan), c.references) << c.what;
        EXPECT_EQ(scan.sound, c.sound) << c.what;
    }
}

TEST(RawLexer, RenumbersOnlyTheReferences)
{
    const std::string text = "<< /A 1 0 R /S (1 0 R) /B [1 0 R 2 0 R] /C 10 0 R>>";
    const raw::Scan scan = raw::ScanValue(text);
    const std::string out = raw::Renumber(text, scan.references, [](QPDFObjGen og) -> std::string {
        if (og.getObj() == 1)
            return "100 0 R";
        if (og.getObj() == 10)
            return "7 0 R";
        return "null";
    });
    EXPECT_EQ(out, "<< /A 100 0 R /S (1 0 R) /B [100 0 R null] /C 7 0 R>>");

    // A patch in place of a reference, with references of its own.
    const std::string link = "<< /A 5 0 R /B 6 0 R /D (x) >>";
    const raw::Scan linkScan = raw::ScanValue(link);
    const std::string action = "<< /D [7 0 R /Fit] >>";
    std::vector<raw::Patch> patches{{6, 11, action, raw::ScanValue(action).references}, {24, 27, "(y)", {}}};
    const std::string patched = raw::Patched(link, linkScan.references, patches, [](QPDFObjGen og) {
        return std::to_string(og.getObj() * 10) + " 0 R";
    });
    EXPECT_EQ(patched, "<< /A << /D [70 0 R /Fit] >> /B 60 0 R /D (y) >>");
    patches.push_back({8, 13, "null", {}});
    EXPECT_THROW(raw::Patched(link, linkScan.references, patches, [](QPDFObjGen) { return std::string("null"); }),
                 std::runtime_error);
}

TEST(RawLexer, ReadsTheTopLevelDictionary)
{
    const raw::Scan stream =
        raw::ScanValue("<< /Ty#70e /XObject /Length 12 0 R /Filter /FlateDecode /Sub << /Length 3 >> >>\nstream\n");
    EXPECT_EQ(stream.stop, raw::Scan::Stop::Stream);
    ASSERT_NE(stream.Find("/Type"), nullptr);
    EXPECT_EQ(stream.Find("/Type")->value, "/XObject");
    ASSERT_NE(stream.Find("/Length"), nullptr);
    ASSERT_TRUE(stream.Find("/Length")->reference.has_value());
    EXPECT_EQ(*stream.Find("/Length")->reference, QPDFObjGen(12, 0));
    EXPECT_EQ(stream.Find("/Sub")->value, "<< /Length 3 >>");
    EXPECT_FALSE(stream.structParentKey);

    for (const char* tagged : {"<< /Resources << /StructParents 4 >> >>", "<< /StructParent 4 >>",
                               "<< /#53tructParent 4 >>", "<< /StructParent#73 4 >>"})
        EXPECT_TRUE(raw::ScanValue(tagged).structParentKey) << tagged;
    for (const char* untagged : {"<< /StructParentsX 4 >>", "<< /Struct 4 >>", "<< /StructParent#7 4 >>"})
        EXPECT_FALSE(raw::ScanValue(untagged).structParentKey) << untagged;
    EXPECT_EQ(raw::ScanValue("<< /#54ype /Page >>").top.at(0).key, "/Type");
    EXPECT_TRUE(raw::ScanValue(" 42 \nendobj").plainInteger);
    EXPECT_FALSE(raw::ScanValue("42 0 R").plainInteger);
    EXPECT_FALSE(raw::ScanValue("[42]").plainInteger);
}

// ------------------------------------------------------- hand-made inputs

// A PDF file written object by object, with a correct cross-reference table.
// Values built from their stored text are what libqpdf's parser makes of
// them; anything it would warn of, or read in a way of its own, is left to it.
TEST(StoredValueParser, BuildsWhatLibqpdfParsesOrNothing)
{
    QPDF pdf;
    pdf.emptyPDF();
    const std::vector<std::string> built = {
        "<< /D [3 0 R /XYZ 0 792 null] >>",
        "[3 0 R/XYZ -.5 72.0 null]",
        "[1 0 R 2 5 R 3 4 -0 007 5.]",
        "(a\\(b\\)c \\n\\r\\t\\b\\f \\101\\7\\0537\\777 \\q (nested (twice)) x\\\ny\\\r\nz)",
        "(line\r\nend\rcr\nlf)",
        "<feff 0041 00 4>",
        "<FEFF0041>",
        "<< /Title <FEFF00410042> /Count -3 /F 2 /C [0.5 1 0] /Open true /Closed false /N null >>",
        "% comment\n<< /A 1 0 R % inside\n /B [ ] /C<<>>/D() /E<> >>",
        "<< /Names [(a) 10 0 R (b) [4 0 R /Fit]] /Limits [(a) (b)] >>",
        "<< /A#20B 1 /S /Text#20body /x#2F#2f#4A#6b [/#41] >>", // escaped names, keys among them
    };
    for (const std::string& text : built) {
        std::optional<QPDFObjectHandle> ours = raw::ParseStoredValue(pdf, text);
        ASSERT_TRUE(ours.has_value()) << text;
        EXPECT_EQ(ours->unparseBinary(), QPDFObjectHandle::parse(&pdf, text).unparseBinary()) << text;
        // An object's body ends where "endobj" begins: white space and a
        // comment may come first.
        std::optional<QPDFObjectHandle> before = raw::ParseStoredValue(pdf, text + " % a comment\r\n");
        ASSERT_TRUE(before.has_value()) << text;
        EXPECT_EQ(before->unparseBinary(), ours->unparseBinary()) << text;
    }
    const std::vector<std::string> leftToLibqpdf = {
        "<< /A#2 1 >>",             // an escape short of two hex digits
        "<< /A#zz 1 >>",            // or not hex
        "[/A#00]",                  // a null byte
        "<< /A 1 /A 2 >>",          // a key twice
        "<< /A 1 /B >>",            // a key without a value
        "[1 2",                     // not closed
        "(open",
        "<zz>",
        "1e5",
        "[0 0 R]",                  // object 0
        "<< /A 1 >> 2",             // more than one value
        "<< /Length 5 >>\nstream",  // a stream
        std::string(40, '[') + std::string(40, ']'),
    };
    for (const std::string& text : leftToLibqpdf)
        EXPECT_FALSE(raw::ParseStoredValue(pdf, text).has_value()) << text;
}

struct HandMade {
    std::vector<std::pair<std::string, std::string>> objects; // "n g", body after "obj"
    std::string trailerExtra;
    std::string version = "1.4";

    std::string Bytes() const
    {
        std::string out = "%PDF-" + version + "\n%\xe2\xe3\xcf\xd3\n";
        std::map<int, std::pair<size_t, int>> offsets;
        int size = 1;
        for (const auto& [id, body] : objects) {
            const int n = std::stoi(id);
            const int g = std::stoi(id.substr(id.find(' ') + 1));
            offsets[n] = {out.size(), g};
            size = std::max(size, n + 1);
            out += id + " obj\n" + body + "\nendobj\n";
        }
        const size_t xref = out.size();
        out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
        for (int n = 1; n < size; ++n) {
            char entry[32];
            if (offsets.count(n))
                std::snprintf(entry, sizeof entry, "%010zu %05d n\r\n", offsets[n].first, offsets[n].second);
            else
                std::snprintf(entry, sizeof entry, "0000000000 00001 f\r\n");
            out += entry;
        }
        out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R " + trailerExtra + ">>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return out;
    }
};

std::string Stream(const std::string& data, const std::string& dict = "")
{
    return "<< /Length " + std::to_string(data.size()) + " " + dict + ">>\nstream\n" + data + "\nendstream";
}

std::string PageText(const std::string& text)
{
    return "BT /F1 24 Tf 20 100 Td (" + text + ") Tj ET";
}

// Two pages drawing "one" and "two" in a shared font.
HandMade TwoPages()
{
    HandMade pdf;
    pdf.objects = {
        {"1 0", "<< /Type /Catalog /Pages 2 0 R >>"},
        {"2 0", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {"3 0", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R"
                " /Resources << /Font << /F1 7 0 R >> >> >>"},
        {"4 0", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R"
                " /Resources << /Font << /F1 7 0 R >> >> >>"},
        {"5 0", Stream(PageText("one"))},
        {"6 0", Stream(PageText("two"))},
        {"7 0", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
    };
    return pdf;
}

std::string& Body(HandMade& pdf, const std::string& id)
{
    for (auto& [objectId, body] : pdf.objects)
        if (objectId == id)
            return body;
    throw std::runtime_error("no object " + id);
}

void WriteFile(const QString& path, const std::string& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Rewrites a file through libqpdf: with object streams and a cross-reference
// stream, or linearized.
void Rewrite(const QString& from, const QString& to, bool objectStreams, bool linearize)
{
    QPDF pdf;
    pdf.processFile(Utf8(from).c_str());
    const std::string target = Utf8(to); // the writer keeps the name it is given, not a copy
    QPDFWriter writer(pdf, target.c_str());
    writer.setObjectStreamMode(objectStreams ? qpdf_o_generate : qpdf_o_disable);
    writer.setLinearization(linearize);
    writer.write();
}

// ------------------------------------------------- merging, both ways

class CopyMode {
public:
    explicit CopyMode(bool raw)
    {
        if (const char* was = std::getenv("TOLVAX_COPY"))
            m_was = was;
        if (raw)
            unsetenv("TOLVAX_COPY");
        else
            setenv("TOLVAX_COPY", "libqpdf", 1);
    }
    ~CopyMode()
    {
        if (m_was)
            setenv("TOLVAX_COPY", m_was->c_str(), 1);
        else
            unsetenv("TOLVAX_COPY");
    }

private:
    std::optional<std::string> m_was;
};

// Merges `inputs` in this process; returns how many went the raw way (and
// in `storedStructures` how many of those had their structure elements
// copied as stored).
size_t Merge(const std::vector<QString>& inputs, const QString& output, bool raw,
             size_t* storedStructures = nullptr)
{
    CopyMode mode(raw);
    PdfMerger merger(true);
    for (const QString& path : inputs) {
        OpenedInput input = OpenInput(Utf8(path));
        merger.Append(input);
    }
    FILE* file = std::fopen(Utf8(output).c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + Utf8(output));
    Pl_StdioFile sink("merged", file);
    merger.Write(sink);
    std::fclose(file);
    if (storedStructures)
        *storedStructures = merger.StoredStructureCount();
    return merger.RawInputCount();
}

// Every object of the file read, every stream decoded: what a reader meets.
// A filter libqpdf does not decode (a JBIG2 image...) is not a problem;
// data it cannot decode is.
std::vector<std::string> ReadProblems(const QString& path)
{
    std::vector<std::string> problems;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    try {
        pdf.processFile(Utf8(path).c_str());
        for (OH& object : pdf.getAllObjects()) {
            if (!object.isStream())
                continue;
            Pl_Discard discard;
            bool decoded = false;
            if (!object.pipeStreamData(&discard, &decoded, 0, qpdf_dl_all, true) && decoded)
                problems.push_back("object " + object.getObjGen().unparse(' ') + ": its data cannot be decoded");
        }
        QPDFPageDocumentHelper(pdf).getAllPages();
    } catch (const std::exception& e) {
        problems.push_back(e.what());
    }
    for (const QPDFExc& w : pdf.getWarnings())
        problems.push_back(w.what());
    return problems;
}

// Each page's content as drawn: its content streams decoded and its
// resources' kinds and names, so that a lost font or image shows.
std::vector<std::string> PageContents(const QString& path)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(Utf8(path).c_str());
    std::vector<std::string> pages;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::string text;
        for (OH& content : page.getPageContents()) {
            const std::shared_ptr<Buffer> data = content.getStreamData(qpdf_dl_generalized);
            text.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
        OH resources = page.getAttribute("/Resources", false);
        if (resources.isDictionary())
            for (auto& [kind, entries] : resources.ditems()) {
                text += "\n" + kind + ":";
                if (entries.isDictionary())
                    for (auto& [name, value] : entries.ditems()) {
                        text += " " + name;
                        if (value.isStream())
                            text += "=" + std::to_string(value.getRawStreamData()->getSize());
                        else if (value.isDictionary() && value.getKey("/BaseFont").isName())
                            text += "=" + value.getKey("/BaseFont").getName();
                    }
            }
        pages.push_back(text);
    }
    return pages;
}

// The pages as pdftoppm renders them (small and grey), one image each.
std::vector<QByteArray> Rendered(const QString& path, const QString& workDir)
{
    const QString prefix = workDir + "/render-" + QString::number(qHash(path));
    QProcess render;
    render.start("pdftoppm", {"-r", "12", "-gray", path, prefix});
    if (!render.waitForFinished(300000) || render.exitCode() != 0)
        return {};
    std::vector<QByteArray> pages;
    QDir dir(workDir);
    QStringList names = dir.entryList({QFileInfo(prefix).fileName() + "-*.pgm"}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            pages.push_back(f.readAll());
        dir.remove(name);
    }
    return pages;
}

void ExpectSameContents(const PdfContents& a, const PdfContents& b, const std::string& what)
{
    EXPECT_EQ(a.markers, b.markers) << what;
    EXPECT_EQ(a.outline, b.outline) << what;
    EXPECT_EQ(a.namedDests, b.namedDests) << what;
    EXPECT_EQ(a.linkTargets, b.linkTargets) << what;
    EXPECT_EQ(a.uris, b.uris) << what;
    EXPECT_EQ(a.fieldNames, b.fieldNames) << what;
    EXPECT_EQ(a.pageLabels, b.pageLabels) << what;
    EXPECT_EQ(a.pageLayers, b.pageLayers) << what;
    EXPECT_EQ(a.layerPanel, b.layerPanel) << what;
    EXPECT_EQ(a.fieldPages, b.fieldPages) << what;
    EXPECT_EQ(a.attachments, b.attachments) << what;
    EXPECT_EQ(a.annotationFiles, b.annotationFiles) << what;
}

// Merges `inputs` both ways and checks that the two files are one document
// and read without a problem. Returns the raw way's count of raw inputs.
size_t ExpectSameBothWays(const std::vector<QString>& inputs, const QString& workDir, const std::string& what,
                          bool render = true)
{
    const QString rawOut = workDir + "/raw.pdf", parsedOut = workDir + "/parsed.pdf";
    size_t rawInputs = 0;
    try {
        rawInputs = Merge(inputs, rawOut, true);
        EXPECT_EQ(Merge(inputs, parsedOut, false), 0u) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
        return 0;
    }
    EXPECT_EQ(ReadProblems(rawOut), std::vector<std::string>()) << what;
    EXPECT_EQ(PageContents(rawOut), PageContents(parsedOut)) << what;
    ExpectSameContents(ReadPdf(Utf8(rawOut)), ReadPdf(Utf8(parsedOut)), what);
    if (render) {
        const std::vector<QByteArray> a = Rendered(rawOut, workDir), b = Rendered(parsedOut, workDir);
        EXPECT_FALSE(a.empty()) << what << ": pdftoppm rendered nothing";
        EXPECT_TRUE(a == b) << what << ": the pages render differently";
    }
    return rawInputs;
}

// Both pages take their size and font from the tree's node.
void InheritFromTheTree(HandMade& p, const std::string& mediaBox)
{
    Body(p, "2 0") =
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /Font << /F1 7 0 R >> >> /MediaBox " + mediaBox + " >>";
    Body(p, "3 0") = "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>";
    Body(p, "4 0") = "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>";
}

// Hand-made inputs, each merged with a clean one: the raw way is taken only
// where the file is stored cleanly, and the merged file is the same document
// either way.
TEST(TolvaxRawCopy, TakenOnlyForCleanInputsAndTheSameDocumentEitherWay)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    struct Case {
        const char* what;
        std::function<void(HandMade&)> change;
        bool raw;
    };
    const std::vector<Case> cases = {
        {"clean", [](HandMade&) {}, true},
        {"indirect /Length",
         [](HandMade& p) {
             Body(p, "5 0") = "<< /Length 8 0 R >>\nstream\n" + PageText("one") + "\nendstream";
             p.objects.push_back({"8 0", std::to_string(PageText("one").size())});
         },
         true},
        {"endstream after CR LF",
         [](HandMade& p) {
             Body(p, "5 0") = "<< /Length " + std::to_string(PageText("one").size()) + " >>\r\nstream\r\n" +
                              PageText("one") + "\r\nendstream";
         },
         true},
        {"generation other than 0",
         [](HandMade& p) {
             p.objects.back() = {"7 3", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"};
             Body(p, "3 0") = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R"
                              " /Resources << /Font << /F1 7 3 R >> >> >>";
             Body(p, "4 0") = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R"
                              " /Resources << /Font << /F1 7 3 R >> >> >>";
         },
         true},
        {"a reference to an object that is not there",
         [](HandMade& p) {
             Body(p, "3 0") = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R"
                              " /Resources 9 0 R >>";
             p.objects.push_back({"9 0", "<< /Font << /F1 7 0 R /F2 99 0 R >> /XObject << /X 98 0 R >> >>"});
         },
         true},
        {"resources inherited from the page tree", [](HandMade& p) { InheritFromTheTree(p, "[0 0 200 200]"); }, true},
        {"a tree two nodes deep, each node giving its pages size, turn or fonts",
         [](HandMade& p) {
             Body(p, "2 0") = "<< /Type /Pages /Kids [8 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] /Rotate 90"
                              " /Resources << /Font << /F1 7 0 R >> >> >>";
             p.objects.push_back({"8 0", "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1"
                                         " /MediaBox [0 0 300 150] >>"});
             Body(p, "3 0") = "<< /Type /Page /Parent 8 0 R /Contents 5 0 R >>";
             Body(p, "4 0") = "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Rotate 0 /Annots [9 0 R]"
                              " /CropBox [0 0 150 150] /UnknownKey (kept) >>";
             p.objects.push_back({"9 0", "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (note) >>"});
         },
         true},
        {"tagged content", [](HandMade& p) { Body(p, "5 0") = Stream(PageText("one"), "/StructParents 0 "); }, false},
        {"tagged content, size and fonts inherited from the page tree",
         [](HandMade& p) {
             InheritFromTheTree(p, "[0 0 200 300]");
             Body(p, "5 0") = Stream(PageText("one"), "/StructParents 0 ");
         },
         false},
        {"/Length too short",
         [](HandMade& p) {
             Body(p, "5 0") = "<< /Length 10 >>\nstream\n" + PageText("one") + "\nendstream";
         },
         false},
        {"/Length too long",
         [](HandMade& p) {
             Body(p, "5 0") = "<< /Length 90 >>\nstream\n" + PageText("one") + "\nendstream";
         },
         false},
        {"no /Length", [](HandMade& p) { Body(p, "5 0") = "<< >>\nstream\n" + PageText("one") + "\nendstream"; }, false},
        {"/Length leads to no object",
         [](HandMade& p) { Body(p, "5 0") = "<< /Length 77 0 R >>\nstream\n" + PageText("one") + "\nendstream"; },
         false},
        {"a form drawn on the page and by an annotation elsewhere",
         [](HandMade& p) {
             Body(p, "3 0") = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R"
                              " /Resources << /Font << /F1 7 0 R >> /XObject << /Fm1 8 0 R >> >> /Annots [9 0 R] >>";
             Body(p, "5 0") = Stream("q /Fm1 Do Q " + PageText("one"));
             p.objects.push_back(
                 {"8 0", Stream("0 0 0 rg 0 0 50 50 re f", "/Type /XObject /Subtype /Form /BBox [0 0 50 50]")});
             p.objects.push_back(
                 {"9 0", "<< /Type /Annot /Subtype /Square /Rect [120 120 170 170] /F 4 /AP << /N 8 0 R >> >>"});
         },
         true},
        {"a kid listed twice",
         [](HandMade& p) { Body(p, "2 0") = "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 3 >>"; }, false},
        {"the page tree in a loop",
         [](HandMade& p) { Body(p, "2 0") = "<< /Type /Pages /Kids [3 0 R 4 0 R 2 0 R] /Count 2 >>"; }, false},
    };
    const QString clean = tmp.filePath("clean.pdf");
    WriteFile(clean, TwoPages().Bytes());
    for (const Case& c : cases) {
        HandMade pdf = TwoPages();
        c.change(pdf);
        const QString input = tmp.filePath("input.pdf");
        WriteFile(input, pdf.Bytes());
        EXPECT_EQ(ExpectSameBothWays({input, clean}, tmp.path(), c.what), c.raw ? 2u : 1u) << c.what;
    }
}

// Links whose actions are objects of their own, as some writers make them:
// shared by two links, by a bookmark, by a named destination (an action has
// the /D a destination dictionary needs); to a page, to a name, to the web.
// Merged with a copy of itself, so that the copy's names are renamed.
TEST(TolvaxRawCopy, LinksThroughActionsOfTheirOwnLeadWhereTheyDid)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    HandMade pdf = TwoPages();
    Body(pdf, "1 0") = "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R"
                       " /Names << /Dests << /Names [(one) 12 0 R (two) [4 0 R /Fit]] >> >> >>";
    Body(pdf, "3 0") = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R"
                       " /Resources << /Font << /F1 7 0 R >> >> /Annots [10 0 R 13 0 R 15 0 R 17 0 R] >>";
    Body(pdf, "4 0") = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R"
                       " /Resources << /Font << /F1 7 0 R >> >> /Annots [14 0 R 16 0 R] >>";
    auto link = [](const std::string& action) {
        return "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Border [0 0 0] /A " + action + " >>";
    };
    pdf.objects.insert(pdf.objects.end(), {
        {"10 0", link("11 0 R")},
        {"11 0", "<< /Type /Action /S /GoTo /D [4 0 R /Fit] >>"},     // shared by two links
        {"14 0", link("11 0 R")},
        {"12 0", "<< /S /GoTo /D [3 0 R /XYZ 0 200 null] >>"},       // also a named destination
        {"13 0", link("12 0 R")},
        {"15 0", link("18 0 R")},
        {"18 0", "<< /S /GoTo /D (two) >>"},                          // to a name
        {"16 0", link("19 0 R")},
        {"19 0", "<< /S /GoTo /D [3 0 R /Fit] >> % a comment"},       // also a bookmark's
        {"17 0", link("<< /S /URI /URI (https://example.invalid/a) >>")},
        {"20 0", "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>"},
        {"21 0", "<< /Title (Back) /Parent 20 0 R /A 19 0 R >>"},
    });
    const QString a = tmp.filePath("a.pdf"), b = tmp.filePath("b.pdf");
    WriteFile(a, pdf.Bytes());
    WriteFile(b, pdf.Bytes());
    EXPECT_EQ(ExpectSameBothWays({a, b}, tmp.path(), "actions of their own"), 2u);
    const PdfContents merged = ReadPdf(Utf8(tmp.filePath("raw.pdf")));
    ASSERT_EQ(merged.linkTargets.size(), 4u);
    EXPECT_EQ(merged.linkTargets[0], (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(merged.linkTargets[1], (std::vector<int>{1, 0}));
    EXPECT_EQ(merged.linkTargets[2], (std::vector<int>{3, 2, 3}));
    EXPECT_EQ(merged.linkTargets[3], (std::vector<int>{3, 2}));
    EXPECT_EQ(merged.uris.size(), 2u);
    // The links to the actions a bookmark or a named destination also uses
    // are still copied as stored, in each file, the action written into them.
    QFile written(tmp.filePath("raw.pdf"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().count("/Border [0 0 0] /A << /S /GoTo /D ["), 4);
}

// Each named destination of a merged file as text: its page's index, the
// rest of it as written, and whether it is the /D of a dictionary.
std::map<std::string, std::string> DestTexts(const QString& path)
{
    QPDF pdf;
    pdf.processFile(Utf8(path).c_str());
    std::map<QPDFObjGen, size_t> pageIndex;
    for (const QPDFObjectHandle& page : pdf.getAllPages())
        pageIndex.emplace(page.getObjGen(), pageIndex.size());
    std::map<std::string, std::string> texts;
    WalkNameTree(pdf.getRoot().getKey("/Names").getKey("/Dests"), [&](const std::string& name, OH value) {
        std::string text;
        if (value.isDictionary()) {
            text = "D: ";
            value = value.getKey("/D");
        }
        std::vector<OH> items = value.getArrayAsVector();
        for (size_t i = 0; i < items.size(); ++i)
            text += i == 0 ? "page " + std::to_string(pageIndex.at(items[i].getObjGen())) : " " + items[i].unparse();
        texts[name] = text;
    });
    return texts;
}

// The named destinations' tree is read from its stored text where every
// part of it is plain, keys decoded as libqpdf decodes strings; anything
// else leaves the tree to libqpdf. Either way the merged file is the same
// document: the same names, links and bookmarks as when libqpdf copies it.
TEST(TolvaxRawCopy, NamedDestinationsReadFromTheirStoredTextLeadWhereTheyDid)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A tree of two leaves: keys with escapes, a line end and in hex; values
    // written in place, of their own, and as an action's /D; one to a page
    // the file lacks. Links and a bookmark lead through names.
    auto named = [] {
        HandMade pdf = TwoPages();
        Body(pdf, "1 0") = "<< /Type /Catalog /Pages 2 0 R /Names 8 0 R /Outlines 20 0 R >>";
        Body(pdf, "3 0") = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R"
                           " /Resources << /Font << /F1 7 0 R >> >> /Annots [16 0 R 17 0 R] >>";
        pdf.objects.insert(pdf.objects.end(), {
            {"8 0", "<< /Dests 9 0 R >>"},
            {"9 0", "<< /Kids [10 0 R 11 0 R] >>"},
            {"10 0", "<< /Limits [(a) (hi)] /Names [(a\\(b) [3 0 R /XYZ 0 200 null] (\\101x) 12 0 R <6869> 13 0 R] >>"},
            {"11 0", "<< /Names [(line\r\nend) [4 0 R /Fit] (gone) [99 0 R /Fit] (two) [4 0 R /FitH 5.5]] >>"},
            {"12 0", "[4 0 R /FitR 0 0 10 10]"},
            {"13 0", "<< /S /GoTo /D [3 0 R /Fit] >>"},
            {"16 0", "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest (two) >>"},
            {"17 0", "<< /Type /Annot /Subtype /Link /Rect [50 0 90 50] /A << /S /GoTo /D <6869> >> >>"},
            {"20 0", "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>"},
            {"21 0", "<< /Title (To A) /Parent 20 0 R /Dest (Ax) >>"},
        });
        return pdf;
    };
    struct Case {
        const char* what;
        std::function<void(HandMade&)> change;
        std::vector<std::string> storedKeys; // empty: left to libqpdf
        size_t rawInputs = 2;                // 0: libqpdf warns, the file is no clean input
    };
    const std::vector<Case> cases = {
        {"plain", [](HandMade&) {}, {"a(b", "Ax", "hi", "line\nend", "gone", "two"}},
        {"a leaf's names an object of their own",
         [](HandMade& p) {
             Body(p, "11 0") = "<< /Names 14 0 R >>";
             p.objects.push_back({"14 0", "[(two) [4 0 R /Fit]]"});
         }, {}},
        {"a name standing for another", [](HandMade& p) { Body(p, "11 0") = "<< /Names [(two) (a\\(b)] >>"; }, {}},
        {"an action whose /D is an object of its own",
         [](HandMade& p) { Body(p, "13 0") = "<< /S /GoTo /D 12 0 R >>"; }, {}},
        {"a key twice", [](HandMade& p) { Body(p, "11 0") = "<< /Names [(two) [4 0 R /Fit]] /Names [] >>"; }, {}, 0},
        {"a loop", [](HandMade& p) { Body(p, "11 0") = "<< /Kids [9 0 R] >>"; }, {}},
        {"a string after the page", [](HandMade& p) { Body(p, "12 0") = "[4 0 R /XYZ (x) 0 0]"; }, {}},
        {"a tree written in place",
         [](HandMade& p) { Body(p, "8 0") = "<< /Dests << /Names [(two) [4 0 R /Fit]] >> >>"; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandMade pdf = named();
        c.change(pdf);
        const QString a = tmp.filePath("a.pdf"), b = tmp.filePath("b.pdf");
        WriteFile(a, pdf.Bytes());
        WriteFile(b, pdf.Bytes());
        {
            CopyMode raw(true);
            OpenedInput input = OpenInput(Utf8(a));
            if (!input.raw) {
                EXPECT_EQ(c.rawInputs, 0u);
                EXPECT_TRUE(c.storedKeys.empty());
            }
            const std::optional<std::vector<raw::StoredNamedDest>> stored =
                input.raw ? input.raw->ParseNamesAndBookmarks() : std::nullopt;
            std::vector<std::string> keys;
            for (const raw::StoredNamedDest& dest : stored.value_or(std::vector<raw::StoredNamedDest>()))
                keys.push_back(dest.key);
            EXPECT_EQ(stored.has_value(), !c.storedKeys.empty());
            EXPECT_EQ(keys, c.storedKeys);
        }
        EXPECT_EQ(ExpectSameBothWays({a, b}, tmp.path(), c.what, false), c.rawInputs);
        EXPECT_EQ(DestTexts(tmp.filePath("raw.pdf")), DestTexts(tmp.filePath("parsed.pdf")));
    }
    // In the plain tree, each name leads where it did, in each input's pages.
    HandMade pdf = named();
    const QString a = tmp.filePath("a.pdf"), b = tmp.filePath("b.pdf");
    WriteFile(a, pdf.Bytes());
    WriteFile(b, pdf.Bytes());
    ExpectSameBothWays({a, b}, tmp.path(), "plain");
    const PdfContents merged = ReadPdf(Utf8(tmp.filePath("raw.pdf")));
    std::map<std::string, int> pageOf;
    for (const auto& [name, page] : merged.namedDests)
        pageOf[name] = page;
    EXPECT_EQ(merged.namedDests.size(), 10u); // five of each input; "gone" leads nowhere
    EXPECT_EQ(pageOf["a(b"], 0);
    EXPECT_EQ(pageOf["Ax"], 1);
    EXPECT_EQ(pageOf["hi"], 0);
    EXPECT_EQ(pageOf["line\nend"], 1);
    EXPECT_EQ(pageOf["two"], 1);
    EXPECT_EQ(pageOf["two-2"], 3);
    EXPECT_EQ(pageOf["hi-2"], 2);
    EXPECT_EQ(pageOf.count("gone"), 0u);
    const std::map<std::string, std::string> texts = DestTexts(tmp.filePath("raw.pdf"));
    EXPECT_EQ(texts.at("hi"), "D: page 0 /Fit");
    EXPECT_EQ(texts.at("two-2"), "page 3 /FitH 5.5");
    EXPECT_EQ(texts.at("Ax"), "page 1 /FitR 0 0 10 10");
    ASSERT_EQ(merged.linkTargets.size(), 4u);
    EXPECT_EQ(merged.linkTargets[0], (std::vector<int>{1, 0}));
    EXPECT_EQ(merged.linkTargets[2], (std::vector<int>{3, 2}));
}

// Bookmarks read from their stored text keep what the merge changes in them
// before: web addresses relative to the catalog's base, made whole.
TEST(TolvaxRawCopy, BookmarksKeepTheirResolvedWebAddresses)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    HandMade pdf = TwoPages();
    Body(pdf, "1 0") = "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /URI << /Base (https://example.com/docs/) >> >>";
    pdf.objects.insert(pdf.objects.end(), {
        {"20 0", "<< /Type /Outlines /First 21 0 R /Last 22 0 R /Count 2 >>"},
        {"21 0", "<< /Title (Direct) /Parent 20 0 R /Next 22 0 R /A << /S /URI /URI (a.html) >> >>"},
        {"22 0", "<< /Title (Own object) /Parent 20 0 R /Prev 21 0 R /A 23 0 R >>"},
        {"23 0", "<< /S /URI /URI (b/c.html) >>"},
    });
    const QString input = tmp.filePath("input.pdf");
    WriteFile(input, pdf.Bytes());
    EXPECT_EQ(ExpectSameBothWays({input, input}, tmp.path(), "relative bookmarks"), 2u);
    QPDF merged;
    merged.processFile(Utf8(tmp.filePath("raw.pdf")).c_str());
    std::vector<std::string> addresses;
    std::function<void(QPDFObjectHandle)> walk = [&](QPDFObjectHandle item) {
        for (; item.isDictionary(); item = item.getKey("/Next")) {
            if (item.getKey("/A").isDictionary())
                addresses.push_back(item.getKey("/A").getKey("/URI").getStringValue());
            walk(item.getKey("/First"));
        }
    };
    walk(merged.getRoot().getKey("/Outlines").getKey("/First"));
    const std::vector<std::string> expected = {"https://example.com/docs/a.html", "https://example.com/docs/b/c.html"};
    EXPECT_EQ(addresses, (std::vector<std::string>{expected[0], expected[1], expected[0], expected[1]}));
}

// The same files stored in other ways libqpdf reads: an update appended (its
// objects replace the earlier ones), object streams with a cross-reference
// stream, linearized.
TEST(TolvaxRawCopy, FilesStoredInOtherWaysCopyTheirLatestObjects)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString plain = tmp.filePath("plain.pdf");
    WriteFile(plain, TwoPages().Bytes());

    // An update: page one's content and the font replaced, page two turned.
    std::string updated = TwoPages().Bytes();
    const size_t previous = updated.rfind("startxref\n") + 10;
    const std::string previousXref = updated.substr(previous, updated.find('\n', previous) - previous);
    const size_t page = updated.size();
    updated += "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Rotate 90 /Contents 6 0 R"
               " /Resources << /Font << /F1 7 0 R >> >> >>\nendobj\n";
    const size_t content = updated.size();
    updated += "5 0 obj\n" + Stream(PageText("updated")) + "\nendobj\n";
    const size_t font = updated.size();
    updated += "7 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>\nendobj\n";
    const size_t xref = updated.size();
    char entries[160];
    std::snprintf(entries, sizeof entries, "xref\n4 2\n%010zu 00000 n\r\n%010zu 00000 n\r\n7 1\n%010zu 00000 n\r\n",
                  page, content, font);
    updated += entries;
    updated += "trailer\n<< /Size 8 /Root 1 0 R /Prev " + previousXref + " >>\nstartxref\n" + std::to_string(xref) +
               "\n%%EOF\n";
    const QString update = tmp.filePath("update.pdf");
    WriteFile(update, updated);

    const QString streams = tmp.filePath("streams.pdf"), linearized = tmp.filePath("linearized.pdf"),
                  updateStreams = tmp.filePath("update-streams.pdf");
    Rewrite(plain, streams, true, false);
    Rewrite(plain, linearized, false, true);
    Rewrite(update, updateStreams, true, true);

    // Objects packed in object streams are shown to libqpdf unpacked, except
    // when libqpdf copies everything anyway.
    EXPECT_TRUE(OpenInput(Utf8(plain)).packed.empty());
    EXPECT_FALSE(OpenInput(Utf8(streams)).packed.empty());
    {
        CopyMode parsedOnly(false);
        EXPECT_TRUE(OpenInput(Utf8(streams)).packed.empty());
    }

    for (const QString& input : {update, streams, linearized, updateStreams}) {
        EXPECT_EQ(ExpectSameBothWays({input, plain}, tmp.path(), Utf8(input)), 2u) << Utf8(input);
        Merge({input}, tmp.filePath("one.pdf"), true);
        const std::vector<std::string> pages = PageContents(tmp.filePath("one.pdf"));
        ASSERT_EQ(pages.size(), 2u);
        const bool isUpdate = input == update || input == updateStreams;
        EXPECT_NE(pages[0].find(isUpdate ? "(updated)" : "(one)"), std::string::npos) << Utf8(input);
        EXPECT_NE(pages[0].find(isUpdate ? "Times-Roman" : "Helvetica"), std::string::npos) << Utf8(input);
        QPDF merged;
        merged.processFile(Utf8(tmp.filePath("one.pdf")).c_str());
        OH secondPage = merged.getAllPages().at(1);
        OH turn = secondPage.getKey("/Rotate");
        EXPECT_EQ(turn.isInteger() ? turn.getIntValue() : 0, isUpdate ? 90 : 0) << Utf8(input);
    }
}

// A file's cross-reference tables, read here and shown to libqpdf as one
// stream, must give libqpdf the very table it reads itself; a file it would
// warn of or read otherwise is left to it.
struct TableRead {
    std::map<QPDFObjGen, std::pair<int, qpdf_offset_t>> entries; // type, offset
    std::string root;
    bool warned = false;
};

TableRead ReadTables(const QString& path, bool throughStream)
{
    auto source = std::make_shared<PooledFileSource>(Utf8(path));
    const qpdf_offset_t size = source->Size();
    if (throughStream && !AppendTablesAsStream(*source))
        throw std::runtime_error("the tables were not taken");
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processInputSource(source);
    TableRead read;
    for (const auto& [og, entry] : pdf.getXRefTable())
        if (entry.getType() != 1 || entry.getOffset() < size) // not the appended stream
            read.entries[og] = {entry.getType(), entry.getType() == 1 ? entry.getOffset() : 0};
    read.root = pdf.getTrailer().getKey("/Root").unparse();
    read.warned = pdf.anyWarnings();
    return read;
}

// The two pages and 70 more objects: tables of a few entries are left to
// libqpdf, which reads them as fast.
HandMade ManyObjects()
{
    HandMade pdf = TwoPages();
    for (int n = 8; n < 78; ++n)
        pdf.objects.emplace_back(std::to_string(n) + " 0", "<< /N " + std::to_string(n) + " >>");
    return pdf;
}

// That file with an update after it: `sections` are the update's table
// lines after "xref\n", `trailer` its trailer's keys before /Prev.
std::string Updated(const std::string& sections, const std::string& trailer = "/Size 78 /Root 1 0 R")
{
    std::string bytes = ManyObjects().Bytes();
    const size_t previous = bytes.rfind("startxref\n") + 10;
    const std::string previousXref = bytes.substr(previous, bytes.find('\n', previous) - previous);
    std::string text = sections;
    const std::string mark = "@";
    // "@" stands for the offset of the object written just before the table.
    const size_t object = bytes.size();
    bytes += "5 0 obj\n" + Stream(PageText("updated")) + "\nendobj\n";
    char offset[16];
    std::snprintf(offset, sizeof offset, "%010zu", object);
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, 1, offset);
    const size_t xref = bytes.size();
    bytes += "xref\n" + text + "trailer\n<< " + trailer + " /Prev " + previousXref + " >>\nstartxref\n" +
             std::to_string(xref) + "\n%%EOF\n";
    return bytes;
}

TEST(TolvaxCrossReferenceTable, ShowsLibqpdfTheTableItReadsOrLeavesTheFileToIt)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string plain = ManyObjects().Bytes();
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        if (at == std::string::npos)
            throw std::runtime_error("no " + from);
        return text.replace(at, from.size(), to);
    };
    HandMade secondGeneration = ManyObjects();
    secondGeneration.objects[6].first = "7 3";
    // startxref leading one byte early, or object 1 listed at offset 0.
    const size_t startxref = plain.rfind("startxref\n") + 10;
    const std::string early = replaced(
        plain, "startxref\n" + std::to_string(std::stoul(plain.substr(startxref))),
        "startxref\n" + std::to_string(std::stoul(plain.substr(startxref)) - 1));
    std::string atZero = plain;
    atZero.replace(plain.find("xref\n0 78\n") + 10 + 20, 10, "0000000000");
    const struct {
        const char* what;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"plain", plain, true},
        {"a generation other than 0", replaced(secondGeneration.Bytes(), "/F1 7 0 R >> >> >>", "/F1 7 3 R >> >> >>"),
         true},
        {"an update replacing one object and freeing another",
         Updated("5 1\n@ 00000 n\r\n6 1\n0000000000 00001 f\r\n"), true},
        {"an update whose subsections come in another order", Updated("6 1\n0000000000 00001 f\r\n5 1\n@ 00000 n\r\n"),
         true},
        {"entries ending in a space and a line feed", replaced(plain, "65535 f\r\n", "65535 f \n"), true},
        {"a /Size too large", replaced(plain, "/Size 78", "/Size 79"), false},
        {"a table of a few entries", TwoPages().Bytes(), false},
        {"an entry one byte short", replaced(plain, "65535 f\r\n", "65535 f\n"), false},
        {"a line end before the table", early, false},
        {"an encrypted file's trailer", replaced(plain, "/Root 1 0 R", "/Root 1 0 R /Encrypt 7 0 R"), false},
        {"a hybrid file", replaced(plain, "/Root 1 0 R", "/Root 1 0 R /XRefStm 9"), false},
        {"an object listed with two generations", Updated("5 1\n@ 00002 n\r\n"), false},
        {"an object listed twice in one section", Updated("5 1\n@ 00000 n\r\n5 1\n@ 00000 n\r\n"), false},
        {"tables that lead to each other", replaced(Updated("5 1\n@ 00000 n\r\n"), "/Prev ", "/Prev 9"), false},
        {"an object at offset 0", atZero, false},
    };
    for (const auto& c : cases) {
        const QString path = tmp.filePath("case.pdf");
        WriteFile(path, c.bytes);
        PooledFileSource source(Utf8(path));
        const bool taken = AppendTablesAsStream(source);
        EXPECT_EQ(taken, c.taken) << c.what;
        if (!taken || !c.taken)
            continue;
        const TableRead ours = ReadTables(path, true);
        const TableRead theirs = ReadTables(path, false);
        EXPECT_FALSE(theirs.warned) << c.what;
        EXPECT_FALSE(ours.warned) << c.what;
        EXPECT_EQ(ours.entries, theirs.entries) << c.what;
        EXPECT_EQ(ours.root, theirs.root) << c.what;
    }
}

// Encrypted files are read through libqpdf, which decrypts them.
TEST(TolvaxRawCopy, EncryptedFilesGoThroughLibqpdf)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString clean = tmp.filePath("clean.pdf");
    PdfPlan cleanPlan;
    cleanPlan.pages = 2;
    cleanPlan.marker = "c";
    WritePdf(Utf8(clean), cleanPlan);
    for (PdfPlan::Lock lock : {PdfPlan::Lock::OwnerOnly, PdfPlan::Lock::Rc4Bits40, PdfPlan::Lock::Rc4Bits128,
                               PdfPlan::Lock::Aes128, PdfPlan::Lock::AttachmentsOnly}) {
        PdfPlan plan;
        plan.pages = 2;
        plan.marker = "e";
        plan.lock = lock;
        if (lock == PdfPlan::Lock::AttachmentsOnly)
            plan.attachments = {{"a.txt", "secret"}};
        const QString input = tmp.filePath("locked.pdf");
        WritePdf(Utf8(input), plan);
        EXPECT_EQ(ExpectSameBothWays({clean, input}, tmp.path(), "lock " + std::to_string(static_cast<int>(lock))),
                  1u);
    }
}

// Documents with everything the merge carries over: bookmarks, named
// destinations, links, labels, fields, layers, attachments, images shared
// between the files.
TEST(TolvaxRawCopy, EveryDocumentPartIsTheSameEitherWay)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    std::vector<QString> inputs;
    for (int i = 0; i < 3; ++i) {
        PdfPlan plan;
        plan.pages = 3;
        plan.marker = "d" + std::to_string(i);
        plan.outlines = {{"Chapter", 0, true, "", {{"Section", 2, false, "sec", {}}}}};
        plan.nameTreeDests = {{"sec", 2}, {"top", 0}};
        // Every file names its destinations alike: all but the first file's
        // are renamed in the merged file, and so are their links' targets.
        plan.links = {{0, LinkSpec::Kind::Page, 2, ""},
                      {2, LinkSpec::Kind::Page, 0, ""},
                      {1, LinkSpec::Kind::NamedString, 0, "top"},
                      {1, LinkSpec::Kind::NamedName, 0, "sec"},
                      {0, LinkSpec::Kind::GoToAction, 0, "sec"},
                      {0, LinkSpec::Kind::NamedString, 0, "nowhere"},
                      {2, LinkSpec::Kind::Uri, 0, "https://example.invalid/x"}};
        plan.labels = {{0, 'r', "", 1}, {1, 'D', "P-", 1}};
        plan.formField = "name";
        plan.layers = {{"Notes", i != 1, {0, 2}}};
        plan.attachments = {{"data.txt", "contents " + std::to_string(i), 1}};
        plan.payloadBytes = 3000; // the same image in every file: written once
        plan.inheritedMediaBox = i != 2;
        inputs.push_back(tmp.filePath(QString("doc%1.pdf").arg(i)));
        WritePdf(Utf8(inputs.back()), plan);
    }
    EXPECT_EQ(ExpectSameBothWays(inputs, tmp.path(), "documents"), 3u);
    const qint64 rawSize = QFileInfo(tmp.filePath("raw.pdf")).size();
    const qint64 parsedSize = QFileInfo(tmp.filePath("parsed.pdf")).size();
    // Shared images written once both ways: the raw file is no larger but
    // for its stand-ins.
    EXPECT_LT(rawSize, parsedSize + 4000) << rawSize << " vs " << parsedSize;
}

// A form whose default resources are the pages' resources (some writers
// share them): the form keeps its fonts, read from the dictionary itself.
TEST(TolvaxRawCopy, FormResourcesSharedWithThePagesStayReadable)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    HandMade pdf = TwoPages();
    Body(pdf, "1 0") = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [9 0 R] /DR 8 0 R /DA (/F1 0 Tf 0 g) >> >>";
    Body(pdf, "3 0") = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources 8 0 R"
                       " /Annots [9 0 R] >>";
    pdf.objects.push_back({"9 0", "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [10 10 90 30] /P 3 0 R >>"});
    Body(pdf, "4 0") = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R /Resources 8 0 R >>";
    pdf.objects.push_back({"8 0", "<< /Font << /F1 7 0 R >> >>"});
    const QString input = tmp.filePath("form.pdf"), out = tmp.filePath("out.pdf");
    WriteFile(input, pdf.Bytes());
    EXPECT_EQ(Merge({input}, out, true), 1u);
    QPDF merged;
    merged.processFile(Utf8(out).c_str());
    OH font = merged.getRoot().getKey("/AcroForm").getKey("/DR").getKey("/Font").getKey("/F1");
    ASSERT_TRUE(font.isDictionary());
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
    EXPECT_EQ(PageContents(out).size(), 2u);
}

// One page with 32,768 annotations, stored in object streams of 65,000
// objects: merged (ctest's time limit bounds it) with every annotation kept.
TEST(TolvaxRawCopy, APageWithTensOfThousandsOfAnnotations)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    constexpr int kAnnotations = 32768, kObjects = 65000;
    const QString plain = tmp.filePath("plain.pdf"), many = tmp.filePath("many.pdf");
    WriteFile(plain, TwoPages().Bytes());
    {
        QPDF pdf;
        pdf.processFile(Utf8(plain).c_str());
        OH page = pdf.getAllPages().front();
        std::vector<OH> annots;
        for (int i = 0; i < kAnnotations; ++i) {
            OH a = OH::parse("<< /Type /Annot /Subtype /Link /Border [0 0 0] >>");
            a.replaceKey("/Rect", OH::parse("[" + std::to_string(i % 200) + " 0 10 10]"));
            annots.push_back(pdf.makeIndirectObject(a));
        }
        page.replaceKey("/Annots", OH::newArray(annots));
        std::vector<OH> filler;
        for (int i = static_cast<int>(pdf.getObjectCount()); i < kObjects; ++i)
            filler.push_back(pdf.makeIndirectObject(OH::newInteger(i)));
        page.replaceKey("/VmFiller", OH::newArray(filler));
        const std::string target = Utf8(many); // kept by the writer
        QPDFWriter writer(pdf, target.c_str());
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.write();
    }
    const QString out = tmp.filePath("out.pdf");
    EXPECT_EQ(Merge({many, plain}, out, true), 2u);
    QPDF merged;
    merged.processFile(Utf8(out).c_str());
    OH first = merged.getAllPages().front();
    EXPECT_EQ(first.getKey("/Annots").getArrayNItems(), kAnnotations);
    EXPECT_EQ(ReadProblems(out), std::vector<std::string>());
}

// Real documents: the PDF manuals installed under /usr/share/doc.
// An input changed in place once it was read: the merge stops rather than
// write what the offsets it read no longer lead to.
TEST(TolvaxRawCopy, AnInputChangedWhileMergedStopsTheMerge)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    HandMade p = TwoPages();
    Body(p, "3 0") = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources 9 0 R >>";
    p.objects.push_back({"9 0", "<< /Font << /F1 7 0 R >> >>"});
    const std::string bytes = p.Bytes();
    const struct {
        const char* what;
        std::function<std::string(std::string)> change;
    } cases[] = {
        {"grown", [](std::string b) { return b + "\n% appended\n"; }},
        {"a reference rewritten, the size kept",
         [](std::string b) { return b.replace(b.rfind("/F1 7 0 R >> >>") + 4, 1, "6"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString input = tmp.filePath("in.pdf");
        WriteFile(input, bytes);
        CopyMode mode(true);
        PdfMerger merger(true);
        OpenedInput opened = OpenInput(Utf8(input));
        merger.Append(opened);
        ASSERT_EQ(merger.RawInputCount(), 1u);
        QFile file(input); // the same file, written over
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const std::string changed = c.change(bytes);
        ASSERT_EQ(file.write(changed.data(), static_cast<qint64>(changed.size())), static_cast<qint64>(changed.size()));
        file.close();
        Pl_Discard sink;
        try {
            merger.Write(sink);
            ADD_FAILURE() << "written";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("changed while it was"), std::string::npos) << e.what();
        }
    }
}

// Tagged inputs, each merged after a plain one: their structure elements are
// copied as stored only where the tree can be taken as it is, and the merged
// tree reads the same as libqpdf's copy of it.
TEST(TolvaxRawCopy, StructureElementsCopiedAsStoredWhereTheTreeIsPlain)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    TaggedPlan plain;
    plain.pages = {{"title", "text"}, {"more"}};
    plain.ids = false;
    plain.figure = false;
    auto with = [&](const std::function<void(TaggedPlan&)>& change) {
        TaggedPlan plan = plain;
        change(plan);
        return plan;
    };
    const struct {
        const char* name;
        TaggedPlan plan;
        size_t stored; // of the two inputs
    } cases[] = {
        {"plain", plain, 2},
        {"in object streams", with([](TaggedPlan& p) { p.objectStreams = true; }), 2},
        {"no link", with([](TaggedPlan& p) { p.link = false; }), 2},
        {"an ID tree", with([](TaggedPlan& p) { p.ids = true; }), 1},
        {"a role meaning another", with([](TaggedPlan& p) { p.headingMapsTo = "H3"; }), 1},
        {"an image holding its key", with([](TaggedPlan& p) { p.figure = true; }), 1},
        // Its object reference leads to page content copied as stored.
        {"an image without its key", with([](TaggedPlan& p) { p.figure = true, p.imageKey = false; }), 2},
        {"an image without its key, an ID tree",
         with([](TaggedPlan& p) { p.figure = true, p.imageKey = false, p.ids = true; }), 1},
        {"an element in itself", with([](TaggedPlan& p) { p.damage = TaggedPlan::Damage::ElementInItself; }), 1},
        {"a kid that is no element", with([](TaggedPlan& p) { p.damage = TaggedPlan::Damage::KidNotElement; }), 1},
    };
    const QString first = tmp.filePath("first.pdf"), second = tmp.filePath("second.pdf");
    WriteTaggedPdf(Utf8(first), plain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTaggedPdf(Utf8(second), c.plan);
        const QString rawOut = tmp.filePath("raw.pdf"), parsedOut = tmp.filePath("parsed.pdf");
        size_t stored = 0;
        ASSERT_NO_THROW(Merge({first, second}, rawOut, true, &stored));
        ASSERT_NO_THROW(Merge({first, second}, parsedOut, false));
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(ReadProblems(rawOut), std::vector<std::string>());
        TaggedContents a, b;
        ASSERT_NO_THROW(a = ReadTagged(Utf8(rawOut)));
        ASSERT_NO_THROW(b = ReadTagged(Utf8(parsedOut)));
        // An image without its key is one a reader cannot go back from.
        EXPECT_EQ(a.faults, b.faults);
        EXPECT_EQ(a.faults.size(), c.plan.imageKey || !c.plan.figure ? 0u : 1u);
        EXPECT_EQ(a.parts, b.parts);
        EXPECT_EQ(a.reading, b.reading);
        EXPECT_EQ(a.reading.size(), 8u - (c.plan.link ? 0 : 1) + (c.plan.figure ? 1 : 0) -
                                         (c.plan.damage == TaggedPlan::Damage::None ? 0 : 4));
        EXPECT_EQ(a.ids, b.ids);
        EXPECT_EQ(a.pageKeys, b.pageKeys);
        EXPECT_EQ(a.marked, b.marked);
    }
}

TEST(TolvaxRawCopy, RealDocumentsAreTheSameEitherWay)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    std::vector<QString> inputs;
    QDirIterator it("/usr/share/doc", {"*.pdf", "*.pdf.gz"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext() && inputs.size() < 8) {
        const QString path = it.next();
        QString target = tmp.filePath(QString("real%1.pdf").arg(inputs.size()));
        if (path.endsWith(".gz")) {
            QProcess unzip;
            unzip.setStandardOutputFile(target);
            unzip.start("gzip", {"-dc", path});
            if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0)
                continue;
        } else if (!QFile::copy(path, target)) {
            continue;
        }
        inputs.push_back(target);
    }
    if (inputs.size() < 2)
        GTEST_SKIP() << "fewer than two PDF manuals under /usr/share/doc";
    // One at a time beside a small file, then all together.
    const QString small = tmp.filePath("small.pdf");
    WriteFile(small, TwoPages().Bytes());
    for (const QString& input : inputs)
        ExpectSameBothWays({input, small}, tmp.path(), Utf8(input), false);
    ExpectSameBothWays(inputs, tmp.path(), "all manuals");
}

} // namespace
