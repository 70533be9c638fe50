// tolvax: what inputs share is written once, and inputs whose trailer,
// catalog or page tree is lost are opened as readers open them.
#include "PdfFactory.h"
#include "TolvaxRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>

namespace {

using OH = QPDFObjectHandle;

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An image XObject as an input draws it.
struct ImageSpec {
    int width = 0;
    std::string pixels;    // DeviceGray, one byte a pixel, `width` a row
    std::string softMask;  // when set: the pixels of its /SMask, same size
};

OH ImageStream(QPDF& pdf, int width, const std::string& pixels)
{
    OH image = OH::newStream(&pdf, pixels);
    OH dict = image.getDict();
    dict.replaceKey("/Type", OH::newName("/XObject"));
    dict.replaceKey("/Subtype", OH::newName("/Image"));
    dict.replaceKey("/Width", OH::newInteger(width));
    dict.replaceKey("/Height", OH::newInteger(static_cast<long long>(pixels.size()) / width));
    dict.replaceKey("/ColorSpace", OH::newName("/DeviceGray"));
    dict.replaceKey("/BitsPerComponent", OH::newInteger(8));
    return image;
}

// A one-page file that draws its image as /Im0, written without compression
// so that the bytes stay as given.
void WriteImagePdf(const QString& path, const ImageSpec& spec)
{
    QPDF pdf;
    pdf.emptyPDF();
    OH image = ImageStream(pdf, spec.width, spec.pixels);
    if (!spec.softMask.empty())
        image.getDict().replaceKey("/SMask", ImageStream(pdf, spec.width, spec.softMask));
    OH page = pdf.makeIndirectObject(OH::parse("<< /Type /Page /MediaBox [0 0 200 200] >>"));
    OH xobjects = OH::newDictionary();
    xobjects.replaceKey("/Im0", image);
    OH resources = OH::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", OH::newStream(&pdf, "q 100 0 0 100 50 50 cm /Im0 Do Q\n"));
    pdf.addPage(page, false);
    QPDFWriter w(pdf, Utf8(path).c_str());
    w.setStaticID(true);
    w.setCompressStreams(false);
    w.write();
}

// Per page of a merged file: the image it draws, its soft mask (null when
// none) and their bytes.
struct DrawnImage {
    QPDFObjGen image;
    QPDFObjGen softMask;
    std::string pixels;
    std::string softMaskPixels;
};

std::string Bytes(OH stream)
{
    std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

std::vector<DrawnImage> DrawnImages(const QString& path)
{
    QPDF pdf;
    pdf.processFile(Utf8(path).c_str());
    std::vector<DrawnImage> drawn;
    for (OH page : pdf.getAllPages()) {
        OH image = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
        OH mask = image.getDict().getKey("/SMask");
        drawn.push_back({image.getObjGen(), mask.isStream() ? mask.getObjGen() : QPDFObjGen(), Bytes(image),
                         mask.isStream() ? Bytes(mask) : std::string()});
    }
    return drawn;
}

std::string Pixels(size_t count, unsigned seed)
{
    std::string pixels(count, '\0');
    for (char& c : pixels) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return pixels;
}

class TolvaxRepair : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString At(const QString& rel) const { return tmp.filePath(rel); }
};

struct SharingCase {
    const char* name;
    std::vector<ImageSpec> inputs;
    // Per input, the input whose image (and soft mask) its page draws in
    // the merged file.
    std::vector<int> drawsImageOf;
};

// Each page must still draw its own pixels; which pages share one image
// object is what the case says.
TEST_F(TolvaxRepair, IdenticalStreamsAreWrittenOnceAndOnlyThose)
{
    const std::string a = Pixels(4000, 1), b = Pixels(4000, 2), m = Pixels(4000, 3), n = Pixels(4000, 4);
    std::string aTwist = a;
    aTwist.back() ^= 1;
    const std::vector<SharingCase> cases = {
        {"the same image in three files", {{40, a, {}}, {40, a, {}}, {40, a, {}}}, {0, 0, 0}},
        {"other pixels, same size", {{40, a, {}}, {40, b, {}}, {40, a, {}}}, {0, 1, 0}},
        {"one byte differs at the end", {{40, a, {}}, {40, aTwist, {}}}, {0, 1}},
        {"same bytes, other shape", {{40, a, {}}, {80, a, {}}, {40, a, {}}}, {0, 1, 0}},
        {"same image and soft mask", {{40, a, m}, {40, a, m}}, {0, 0}},
        {"same image, other soft mask", {{40, a, m}, {40, a, n}, {40, a, m}}, {0, 1, 0}},
    };
    for (const SharingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = At(QString::fromUtf8(c.name));
        ASSERT_TRUE(QDir().mkpath(dir));
        for (size_t i = 0; i < c.inputs.size(); ++i)
            WriteImagePdf(dir + QString("/%1.pdf").arg(i), c.inputs[i]);
        const QString out = dir + "/out.pdf";
        TolvaxResult r = RunTolvax({"-merge", dir + "/*.pdf", "-o", out});
        ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
        EXPECT_TRUE(OnlyReport(r.errBytes)) << Utf8(r.err);

        const std::vector<DrawnImage> drawn = DrawnImages(out);
        ASSERT_EQ(drawn.size(), c.inputs.size());
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_EQ(drawn[i].pixels, c.inputs[i].pixels) << "page " << i;
            EXPECT_EQ(drawn[i].softMaskPixels, c.inputs[i].softMask) << "page " << i;
            const DrawnImage& owner = drawn[c.drawsImageOf[i]];
            for (size_t j = 0; j < drawn.size(); ++j) {
                const bool shared = c.drawsImageOf[j] == c.drawsImageOf[i];
                EXPECT_EQ(drawn[j].image == drawn[i].image, shared) << "pages " << i << " and " << j;
                if (!c.inputs[i].softMask.empty() && c.inputs[i].softMask == c.inputs[j].softMask) {
                    EXPECT_EQ(drawn[j].softMask, drawn[i].softMask) << "masks of pages " << i << " and " << j;
                }
            }
            EXPECT_EQ(drawn[i].image, owner.image);
        }
    }
}

// The images the test documents repeat page by page across files are
// written once, which the size of the merged file shows.
TEST_F(TolvaxRepair, FilesOfOneSourceMergeToAboutTheSizeOfOne)
{
    constexpr size_t kImageBytes = 60000;
    for (int i = 0; i < 4; ++i) {
        PdfPlan plan;
        plan.pages = 2;
        plan.marker = "scan" + std::to_string(i);
        plan.payloadBytes = kImageBytes; // page k of every file draws the same image
        WritePdf(Utf8(At(QString("%1.pdf").arg(i))), plan);
    }
    TolvaxResult r = RunTolvax({"-merge", At("*.pdf"), "-o", At("out.pdf")});
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 2; ++k)
            expected.push_back("scan" + std::to_string(i) + "-" + std::to_string(k));
    EXPECT_EQ(ReadPdf(Utf8(At("out.pdf"))).markers, expected);
    const qint64 one = QFileInfo(At("0.pdf")).size();
    EXPECT_LT(QFileInfo(At("out.pdf")).size(), one + static_cast<qint64>(kImageBytes) / 2);
}

// Three pages that inherit their size and font from the tree node, which
// is object 2 (the catalog is object 1) unless they go in object streams.
void WriteTreePdf(const QString& path, bool objectStreams)
{
    QPDF pdf;
    pdf.emptyPDF();
    OH tree = pdf.getRoot().getKey("/Pages");
    tree.replaceKey("/MediaBox", OH::parse("[0 0 300 400]"));
    tree.replaceKey("/Resources", OH::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>"));
    OH kids = OH::newArray();
    for (int i = 0; i < 3; ++i) {
        const std::string marker = "broken-" + std::to_string(i);
        OH page = pdf.makeIndirectObject(OH::parse("<< /Type /Page >>"));
        page.replaceKey("/VmMarker", OH::newString(marker));
        page.replaceKey("/Contents", OH::newStream(&pdf, "BT /F1 24 Tf 20 300 Td (" + marker + ") Tj ET\n"));
        page.replaceKey("/Parent", tree);
        kids.appendItem(page);
    }
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", OH::newInteger(3));
    QPDFWriter w(pdf, Utf8(path).c_str());
    w.setStaticID(true);
    if (objectStreams)
        w.setObjectStreamMode(qpdf_o_generate);
    w.write();
}

// The merged page's attributes as libqpdf reads them, inherited ones too.
std::vector<std::string> PageAttributes(const QString& path)
{
    QPDF pdf;
    pdf.processFile(Utf8(path).c_str());
    std::vector<std::string> pages;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
        pages.push_back(page.getAttribute("/MediaBox", false).unparseResolved() + " " +
                        page.getAttribute("/Resources", false).getKey("/Font").getKey("/F1").getKey("/BaseFont").unparse());
    return pages;
}

struct Damage {
    const char* name;
    std::function<void(QByteArray&)> apply;
    const char* warns; // what the warning says was rebuilt
    bool objectStreams = false; // the catalog and pages inside an object stream
};

// Damage that keeps every object where the cross-reference table says.
void ReplaceOnce(QByteArray& bytes, const QByteArray& from, const QByteArray& to)
{
    ASSERT_EQ(from.size(), to.size());
    const qsizetype at = bytes.indexOf(from);
    EXPECT_GE(at, 0) << from.constData();
    EXPECT_EQ(bytes.count(from), 1) << from.constData();
    if (at >= 0)
        bytes.replace(at, from.size(), to);
}

// Cuts the file where its cross-reference section (table and trailer, or
// stream) starts.
void CutTrailer(QByteArray& bytes)
{
    const qsizetype startxref = bytes.lastIndexOf("startxref");
    ASSERT_GT(startxref, 0);
    const qsizetype xref = bytes.mid(startxref + 9).trimmed().split('\n').front().trimmed().toLongLong();
    ASSERT_GT(xref, 0);
    ASSERT_LT(xref, startxref);
    bytes.truncate(xref);
}

TEST_F(TolvaxRepair, InputsWithoutTrailerCatalogOrPageTreeAreRebuiltWithAWarning)
{
    const std::vector<Damage> damages = {
        {"no trailer", CutTrailer, "no trailer; catalog found as object 1 0"},
        {"trailer without catalog",
         [](QByteArray& b) { ReplaceOnce(b, "/Root", "/Roox"); },
         "catalog found as object 1 0"},
        {"no trailer and no page tree",
         [](QByteArray& b) {
             CutTrailer(b);
             ReplaceOnce(b, "/Kids", "/Kidz");
         },
         "page tree rebuilt from 3 page object(s)"},
        {"catalog pointing at no page tree",
         [](QByteArray& b) { ReplaceOnce(b, "/Pages 2 0 R", "/Pages 0 0 R"); },
         "page tree rebuilt from 3 page object(s)"},
        {"no cross-reference stream", CutTrailer, "no trailer; catalog found as object", true},
    };
    PdfPlan good;
    good.pages = 1;
    good.marker = "good";
    WritePdf(Utf8(At("0-good.pdf")), good);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const QString intact = At("intact.pdf"), broken = At("1-broken.pdf");
        WriteTreePdf(intact, d.objectStreams);
        QByteArray bytes = ReadBytes(intact);
        d.apply(bytes);
        WriteBytes(broken, bytes);

        TolvaxResult r = RunTolvax({"-merge", At("0-good.pdf"), broken, "-o", At("out.pdf")});
        ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
        EXPECT_EQ(ReadPdf(Utf8(At("out.pdf"))).markers,
                  (std::vector<std::string>{"good-0", "broken-0", "broken-1", "broken-2"}));
        const QStringList warnings = WithoutReport(r.errBytes).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(warnings.size(), 1) << Utf8(r.err);
        EXPECT_TRUE(warnings.front().contains("1-broken.pdf") && warnings.front().contains(d.warns))
            << Utf8(warnings.front());
        // What the pages inherited from a lost tree stays theirs.
        std::vector<std::string> pages = PageAttributes(At("out.pdf"));
        pages.erase(pages.begin());
        EXPECT_EQ(pages, std::vector<std::string>(3, "[ 0 0 300 400 ] /Courier"));
    }
}

// The trailer of an encrypted file names its encryption and holds the file
// ID its key derives from: without it the file is refused, never copied with
// its contents still encrypted.
TEST_F(TolvaxRepair, EncryptedInputsWithoutTrailerAreRefused)
{
    for (const PdfPlan::Lock lock : {PdfPlan::Lock::UserPassword, PdfPlan::Lock::Rc4Bits128}) {
        SCOPED_TRACE(int(lock));
        PdfPlan plan;
        plan.pages = 2;
        plan.marker = "secret";
        plan.lock = lock;
        const QString intact = At("locked.pdf"), broken = At("1-broken.pdf");
        WritePdf(Utf8(intact), plan);
        QByteArray bytes = ReadBytes(intact);
        CutTrailer(bytes);
        WriteBytes(broken, bytes);
        QFile::remove(At("out.pdf"));

        TolvaxResult r = RunTolvax({"-merge", broken, "-o", At("out.pdf")});
        EXPECT_EQ(r.exitCode, 1) << Utf8(r.err);
        EXPECT_FALSE(QFile::exists(At("out.pdf")));
        EXPECT_TRUE(r.err.contains("tolvax: failed: damaged")) << Utf8(r.err);
    }
}

} // namespace
