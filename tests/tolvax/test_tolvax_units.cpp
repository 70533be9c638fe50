// tolvax's parts on their own: name order, the pooled file reader, the check
// of the written file, relative addresses, renamed fonts and file names, the
// output sink.
#include "AttachmentTable.h"
#include "DestCopier.h"
#include "FormMerger.h"
#include "PageLabelRanges.h"
#include "rules/NaturalOrder.h"
#include "OutputCheck.h"
#include "PdfFactory.h"
#include "PooledFileSource.h"
#include "TolvaxRun.h"
#include "UriBase.h"
#include "WriteBehindSink.h"

#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <system_error>
#include <unistd.h>
#include <random>

namespace {

// The examples of RFC 3986, section 5.4, and a few a PDF's base gives.
TEST(TolvaxUriBase, RelativeReferencesResolveAsTheStandardSays)
{
    const std::string base = "http://a/b/c/d;p?q";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
    };
    for (const auto& [reference, resolved] : cases)
        EXPECT_EQ(ResolveUri(base, reference), resolved) << "\"" << reference << "\"";
    EXPECT_EQ(ResolveUri("https://example.com", "a.html"), "https://example.com/a.html");
    EXPECT_EQ(ResolveUri("relative/base/", "a.html"), "a.html") << "a base without a scheme resolves nothing";
}

TEST(TolvaxFormMerger, RenamedFontsAreRenamedInDefaultAppearances)
{
    const std::map<std::string, std::string> renames = {{"/Helv", "/Helv-2"}, {"/F1", "/F1-3"}};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Helv 12 Tf 0 g", "/Helv-2 12 Tf 0 g"},
        {"/Helv 0 Tf/F1 9 Tf", "/Helv-2 0 Tf/F1-3 9 Tf"},
        {"/HelvBold 12 Tf", "/HelvBold 12 Tf"}, // another font whose name starts alike
        {"0 g /Helv", "0 g /Helv-2"},
        {"", ""},
    };
    for (const auto& [da, renamed] : cases)
        EXPECT_EQ(RenameFontsInAppearance(da, renames), renamed) << da;
}

TEST(TolvaxAttachments, ClashingFileNamesAreNumberedBeforeTheirExtension)
{
    const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
        {"factur-x.xml", 2, "factur-x-2.xml"},
        {"README", 3, "README-3"},
        {".profile", 2, ".profile-2"},
        {"archive.tar.gz", 2, "archive.tar-2.gz"},
    };
    for (const auto& [name, k, numbered] : cases)
        EXPECT_EQ(NumberedFileName(name, k), numbered) << name;
}

// Trees built whole, one leaf or a root over leaves, read back through
// libqpdf's helpers: every key finds its value, and of keys given twice the
// last one's.
TEST(TolvaxTrees, NumberAndNameTreesHoldEveryEntryWhateverTheirSize)
{
    for (int count : {0, 1, 256, 257, 1000}) {
        QPDF pdf;
        pdf.emptyPDF();
        std::vector<std::pair<long long, QPDFObjectHandle>> numbers;
        std::vector<std::pair<std::string, QPDFObjectHandle>> names;
        for (int i = count - 1; i >= 0; --i) { // given in reverse
            numbers.emplace_back(3 * i, QPDFObjectHandle::newInteger(i));
            names.emplace_back("n" + std::to_string(i), QPDFObjectHandle::newInteger(i));
        }
        if (count > 0)
            numbers.emplace_back(0, QPDFObjectHandle::newInteger(-1)); // key 0 again, given last
        QPDFNumberTreeObjectHelper numberTree(MakeNumberTree(pdf, numbers), pdf);
        QPDFNameTreeObjectHelper nameTree(MakeNameTree(pdf, names), pdf);
        size_t seen = 0;
        for (auto [key, value] : numberTree) {
            ++seen;
            EXPECT_EQ(key % 3, 0) << count;
            EXPECT_EQ(value.getIntValue(), key == 0 ? -1 : key / 3) << count;
        }
        EXPECT_EQ(seen, static_cast<size_t>(count)) << count;
        for (int i = 0; i < count; ++i) {
            QPDFObjectHandle found;
            ASSERT_TRUE(numberTree.findObject(3LL * i, found)) << count << " " << i;
            EXPECT_EQ(found.getIntValue(), i == 0 ? -1 : i);
            ASSERT_TRUE(nameTree.findObject("n" + std::to_string(i), found)) << count << " " << i;
            EXPECT_EQ(found.getIntValue(), i);
        }
        QPDFObjectHandle none;
        EXPECT_FALSE(numberTree.findObject(1, none));
    }
}

TEST(TolvaxNaturalOrder, SortsNumbersByValueLettersWithoutCaseAndIsTotal)
{
    const std::vector<std::string> sorted = {"1.pdf",  "01.pdf", "2.pdf",   "10.pdf", "a.pdf",  "A1.pdf",
                                             "a2.pdf", "a10.pdf", "B.pdf",  "b.pdf",  "b1c.pdf", "b01c2.pdf",
                                             "b1c10.pdf"};
    // "01" and "1" are equal as numbers: the exact bytes decide ("01" < "1").
    std::vector<std::string> expected = sorted;
    std::swap(expected[0], expected[1]);
    std::vector<std::string> v = sorted;
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(v.begin(), v.end(), rng);
        std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return NaturalLess(a, b); });
        ASSERT_EQ(v, expected);
    }
    EXPECT_FALSE(NaturalLess("x", "x"));
    EXPECT_TRUE(NaturalLess("99999999999999999999999", "100000000000000000000000")) << "no overflow";
}

class TolvaxParts : public ::testing::Test {
protected:
    QString At(const QString& rel) const { return tmp.filePath(rel); }
    void ReadLikeTheLibrary(size_t size, unsigned lineEndOneIn);
    QTemporaryDir tmp;
};

// The pooled reader must answer every call exactly like libqpdf's own file
// reader: for a file larger than its block, and for one it reads whole.
TEST_F(TolvaxParts, PooledReaderBehavesLikeTheLibraryReader)
{
    // Short lines, and lines longer than the pieces line ends are looked for
    // in, their runs of line ends crossing from one piece to the next.
    const struct {
        size_t size;
        unsigned lineEndOneIn;
    } cases[] = {{300000, 3}, {3000, 3}, {300000, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, a line end one in " << c.lineEndOneIn);
        ReadLikeTheLibrary(c.size, c.lineEndOneIn);
    }
}

// A file that shrinks after it was opened reads as far as it now goes, and
// no further.
TEST_F(TolvaxParts, PooledReaderStopsWhereAShrunkFileEnds)
{
    QFile f(At("shrinks.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 'x'));
    f.close();
    PooledFileSource source(Utf8(At("shrinks.bin")));
    ASSERT_EQ(source.Size(), 3000);
    ASSERT_TRUE(f.resize(1000));
    char buffer[4000];
    source.seek(2000, SEEK_SET);
    EXPECT_EQ(source.read(buffer, 500), 0u);
    source.seek(900, SEEK_SET);
    EXPECT_EQ(source.read(buffer, 500), 100u);
}

void TolvaxParts::ReadLikeTheLibrary(size_t size, unsigned lineEndOneIn)
{
    std::string data;
    std::mt19937 rng(3);
    while (data.size() < size) {
        if (rng() % lineEndOneIn != 0)
            data += "ab x"[rng() % 4];
        else // a run of line ends, of up to 8
            for (unsigned n = 1 + rng() % 8; n > 0; --n)
                data += "\r\n"[rng() % 2];
    }
    data.resize(size);
    QFile f(At("data.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data.data(), static_cast<qint64>(data.size()));
    f.close();

    PooledFileSource::SetPoolLimit(2);
    PooledFileSource mine(Utf8(At("data.bin")));
    FileInputSource theirs(Utf8(At("data.bin")).c_str());
    char a[100000], b[100000];
    for (int step = 0; step < 3000; ++step) {
        switch (rng() % 7) {
        case 0: {
            qpdf_offset_t off = static_cast<qpdf_offset_t>(rng() % (data.size() + 10));
            mine.seek(off, SEEK_SET);
            theirs.seek(off, SEEK_SET);
            break;
        }
        case 1: {
            size_t n = rng() % 2 ? rng() % 200 : rng() % sizeof a;
            size_t got = mine.read(a, n);
            ASSERT_EQ(got, theirs.read(b, n));
            ASSERT_EQ(std::string(a, got), std::string(b, got));
            ASSERT_EQ(mine.getLastOffset(), theirs.getLastOffset());
            break;
        }
        case 2:
            ASSERT_EQ(mine.findAndSkipNextEOL(), theirs.findAndSkipNextEOL());
            break;
        case 3: { // one can only unread the character just read
            char c1 = 0, c2 = 0;
            ASSERT_EQ(mine.read(&c1, 1), theirs.read(&c2, 1));
            if (c1 != 0) {
                ASSERT_EQ(c1, c2);
                mine.unreadCh(c1);
                theirs.unreadCh(c2);
            }
            break;
        }
        case 4:
            mine.seek(-static_cast<qpdf_offset_t>(rng() % 50), SEEK_END);
            theirs.seek(mine.tell(), SEEK_SET);
            break;
        case 5:
            mine.Release(); // gives the descriptor back; the next read reopens
            break;
        case 6: { // a step forward, over a stream's data, as the raw scan takes
            const qpdf_offset_t left = static_cast<qpdf_offset_t>(data.size()) - mine.tell();
            const qpdf_offset_t skip = std::min<qpdf_offset_t>(static_cast<qpdf_offset_t>(rng() % 70000),
                                                               std::max<qpdf_offset_t>(left, 0));
            mine.seek(skip, SEEK_CUR);
            theirs.seek(skip, SEEK_CUR);
            break;
        }
        }
        ASSERT_EQ(mine.tell(), theirs.tell()) << "step " << step;
    }
    // And the bytes themselves, across block edges.
    const size_t edge = std::min<size_t>(65530, size - 20);
    mine.seek(static_cast<qpdf_offset_t>(edge), SEEK_SET);
    ASSERT_EQ(mine.read(a, 20), 20u);
    EXPECT_EQ(std::string(a, 20), data.substr(edge, 20));
}

TEST_F(TolvaxParts, PooledReadersKeepFewDescriptorsOpen)
{
    auto openFds = [] { return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(); };
    PooledFileSource::SetPoolLimit(4);
    std::vector<std::unique_ptr<PooledFileSource>> sources;
    for (int i = 0; i < 40; ++i) {
        QFile f(At(QString::number(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(i));
        f.close();
        sources.push_back(std::make_unique<PooledFileSource>(Utf8(At(QString::number(i)))));
        sources.back()->Release();
    }
    const qsizetype before = openFds();
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 40; ++i) {
            char buf[8] = {};
            sources[i]->seek(0, SEEK_SET);
            size_t n = sources[i]->read(buf, sizeof buf);
            EXPECT_EQ(std::string(buf, n), std::to_string(i));
        }
    EXPECT_LE(openFds(), before + 4);
    PooledFileSource::SetPoolLimit(64);
}

TEST_F(TolvaxParts, OutputCheckCatchesMissingPagesAndStrayBookmarks)
{
    PdfPlan good;
    good.pages = 2;
    good.outlines = {{"file", 0, false, {}, {{"inner", 1, false, {}, {}}, {"heading", -1, false, {}, {}}}}};
    good.nameTreeDests = {{"there", 1}};
    WritePdf(Utf8(At("good.pdf")), good);
    PdfPlan stray = good;
    stray.outlines[0].kids.push_back({"nowhere", -1, false, "missing-name", {}});
    WritePdf(Utf8(At("stray.pdf")), stray);
    // Bookmarks whose destination is not a page: written in place, and
    // through an action of its own object.
    for (const char* how : {"dest", "action"}) {
        QPDF pdf;
        pdf.processFile(Utf8(At("good.pdf")).c_str());
        QPDFObjectHandle inner = pdf.getRoot().getKey("/Outlines").getKey("/First").getKey("/First");
        QPDFObjectHandle notAPage = QPDFObjectHandle::parse(&pdf, "[" + pdf.getRoot().unparse() + " /Fit]");
        inner.removeKey("/Dest");
        if (std::string(how) == "dest") {
            inner.replaceKey("/Dest", notAPage);
        } else {
            QPDFObjectHandle action = QPDFObjectHandle::parse("<< /S /GoTo >>");
            action.replaceKey("/D", notAPage);
            inner.replaceKey("/A", pdf.makeIndirectObject(action));
        }
        const std::string out = Utf8(At(QString("not-a-page-") + how + ".pdf"));
        QPDFWriter writer(pdf, out.c_str());
        writer.write();
    }
    // Page trees that are wrong. The merged file's tree is read from its
    // stored text where its /Kids holds only references, and by libqpdf
    // otherwise; both must find the same faults.
    auto withPageTree = [&](const char* name, const std::function<void(QPDF&, QPDFObjectHandle)>& change) {
        QPDF pdf;
        pdf.processFile(Utf8(At("good.pdf")).c_str());
        change(pdf, pdf.getRoot().getKey("/Pages"));
        const std::string path = Utf8(At(name)); // the writer keeps the name it is given
        QPDFWriter writer(pdf, path.c_str());
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.write();
    };
    auto kidsOf = [](QPDFObjectHandle tree) { return tree.getKey("/Kids").getArrayAsVector(); };
    withPageTree("count-wrong.pdf", [](QPDF&, QPDFObjectHandle tree) {
        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(3));
    });
    withPageTree("kid-twice.pdf", [&](QPDF&, QPDFObjectHandle tree) {
        const std::vector<QPDFObjectHandle> kids = kidsOf(tree);
        tree.replaceKey("/Kids", QPDFObjectHandle::newArray({kids[0], kids[0]}));
    });
    withPageTree("kid-in-place.pdf", [&](QPDF&, QPDFObjectHandle tree) {
        std::vector<QPDFObjectHandle> kids = kidsOf(tree);
        tree.replaceKey("/Kids", QPDFObjectHandle::newArray({kids[0], kids[1].shallowCopy()}));
    });
    withPageTree("kids-own-object.pdf", [&](QPDF& pdf, QPDFObjectHandle tree) {
        tree.replaceKey("/Kids", pdf.makeIndirectObject(QPDFObjectHandle::newArray(kidsOf(tree))));
    });
    withPageTree("kids-own-object-twice.pdf", [&](QPDF& pdf, QPDFObjectHandle tree) {
        const std::vector<QPDFObjectHandle> kids = kidsOf(tree);
        tree.replaceKey("/Kids", pdf.makeIndirectObject(QPDFObjectHandle::newArray({kids[1], kids[1]})));
    });
    // Files bent byte for byte, so that their cross-reference tables hold.
    auto bent = [&](const char* name, const std::function<void(QByteArray&)>& edit) {
        QFile in(At("good.pdf"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        edit(bytes);
        QFile out(At(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    // A kid the table does not hold: the first reference's generation 9.
    bent("kid-missing.pdf", [](QByteArray& bytes) {
        const qsizetype kids = bytes.indexOf("/Kids");
        ASSERT_GE(kids, 0);
        const qsizetype generation = bytes.indexOf(" 0 R", kids) + 1;
        ASSERT_GT(generation, kids);
        bytes[generation] = '9';
    });
    // /Count written twice, in place of /Type: libqpdf takes the last one.
    bent("count-twice.pdf", [](QByteArray& bytes) {
        const qsizetype type = bytes.indexOf("/Type /Pages");
        ASSERT_GE(type, 0);
        bytes.replace(type, 12, "/Count 9    ");
    });
    QFile junk(At("junk.pdf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("%PDF-1.4\ntruncated");
    junk.close();

    struct Case {
        const char* file;
        ExpectedOutput expected;
        const char* problem; // nullptr: passes
    } cases[] = {
        {"good.pdf", {2, 1}, nullptr},
        {"good.pdf", {3, 1}, "2 pages instead of 3"},
        {"good.pdf", {2, 2}, "1 file bookmarks instead of 2"},
        {"stray.pdf", {2, 1}, "\"nowhere\" does not lead to a page"},
        {"not-a-page-dest.pdf", {2, 1}, "\"inner\" does not lead to a page"},
        {"not-a-page-action.pdf", {2, 1}, "\"inner\" does not lead to a page"},
        {"junk.pdf", {1, 0}, "cannot be read back"},
        {"count-wrong.pdf", {2, 1}, "counts 3 pages but lists 2"},
        {"kid-twice.pdf", {2, 1}, "missing or listed twice"},
        {"kid-in-place.pdf", {2, 1}, "missing or listed twice"},
        {"kid-missing.pdf", {2, 1}, "missing or listed twice"},
        {"count-twice.pdf", {2, 1}, "counts 9 pages but lists 2"},
        {"kids-own-object.pdf", {2, 1}, nullptr},
        {"kids-own-object-twice.pdf", {2, 1}, "missing or listed twice"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> problem = CheckOutput(Utf8(At(c.file)), c.expected);
        if (!c.problem) {
            EXPECT_FALSE(problem) << c.file << ": " << *problem;
        } else {
            ASSERT_TRUE(problem) << c.file << " " << c.problem;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.file << ": " << *problem;
        }
    }
}

// Small pieces are gathered, large ones go straight through: the file must
// still hold every byte in order, across several write-back steps.
TEST_F(TolvaxParts, WriteBehindSinkKeepsEveryByteInOrder)
{
    std::string expected;
    std::mt19937 rng(5);
    const std::string path = Utf8(At("sink.bin"));
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
        WriteBehindSink sink(fd);
        for (size_t len : {size_t{1}, size_t{4000}, size_t{3} << 20, size_t{17}, size_t{(1 << 20) - 5}, size_t{9} << 20,
                           size_t{2}, size_t{700000}, size_t{700000}}) {
            std::string piece(len, '\0');
            for (char& c : piece)
                c = static_cast<char>(rng());
            sink.write(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
            expected += piece;
        }
        sink.finish();
        sink.finish();
        EXPECT_EQ(sink.Written(), static_cast<off_t>(expected.size()));
    }
    ::close(fd);
    QFile f(At("sink.bin"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray got = f.readAll();
    ASSERT_EQ(static_cast<size_t>(got.size()), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
}

// libqpdf passes data on from destructors, so a failed write must not throw
// there: the sink keeps the error, drops what follows and says it when asked.
TEST_F(TolvaxParts, WriteBehindSinkKeepsAFailedWriteUntilAsked)
{
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    const std::string piece(3 << 20, 'x');
    WriteBehindSink sink(fd);
    EXPECT_NO_THROW({
        sink.write(reinterpret_cast<const unsigned char*>(piece.data()), 100);
        sink.write(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        sink.write(reinterpret_cast<const unsigned char*>(piece.data()), 100);
        sink.finish();
    });
    try {
        sink.ThrowIfFailed();
        ADD_FAILURE() << "the failed write was not reported";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
        EXPECT_EQ(std::string(e.what()).rfind("cannot write the merged file: ", 0), 0u) << e.what();
    }
    ::close(fd);
}

// The labels an input's pages take into the merged file, read from its
// number tree in one pass, must be libqpdf's own, entry for entry; trees
// out of order are left to libqpdf's search.
TEST(TolvaxPageLabels, RangesReadInOnePassGiveLibqpdfsLabels)
{
    const struct {
        const char* what;
        // The catalog's /PageLabels. 3 0 R is the string (X-); 4 0 R and
        // 5 0 R are two leaves, of pages 0 to 3 and 5 to 9.
        const char* labels;
        long long count;
        long long firstIndex;
        bool inOnePass;
    } cases[] = {
        {"ranges on later pages", "<< /Nums [0 << /S /r >> 3 << /S /D /St 5 >> 7 << /P (A-) >>] >>", 10, 20, true},
        {"no range on the first page", "<< /Nums [2 << /S /D >>] >>", 5, 0, true},
        {"ranges past the last page", "<< /Nums [0 << /S /D >> 4 << /S /R >> 12 << /S /a >>] >>", 5, 3, true},
        {"a range before the first page", "<< /Nums [-2 << /S /R /St 4 >> 3 << /S /D >>] >>", 6, 1, true},
        {"kids with limits", "<< /Kids [4 0 R 5 0 R] >>", 8, 7, true},
        {"a prefix of its own object", "<< /Nums [0 << /P 3 0 R /S /D >> 1 << /P 3 0 R >>] >>", 3, 9, true},
        {"a start that is no integer", "<< /Nums [0 << /S /D /St 2.5 >> 1 << /S /R /St 7 >>] >>", 2, 0, true},
        {"one page", "<< /Nums [0 << /S /A >> 1 << /S /D >>] >>", 1, 4, true},
        {"keys out of order", "<< /Nums [5 << /S /D >> 0 << /S /r >>] >>", 8, 2, false},
        {"a key twice", "<< /Nums [0 << /S /D >> 0 << /S /r >>] >>", 3, 0, false},
        {"a label that is no dictionary", "<< /Nums [0 /D 2 << /S /D >>] >>", 4, 0, false},
        // libqpdf makes a kid written in place an object of its own, and warns.
        {"kids written in place", "<< /Kids [<< /Nums [0 << /S /r >> 3 << /S /D >>] >>] >>", 5, 0, false},
        {"a kid that is no dictionary", "<< /Kids [(x) 4 0 R] >>", 4, 1, false},
        {"a start past the largest number", "<< /Nums [-1 << /S /D /St 9223372036854775807 >>] >>", 3, 0, false},
    };
    auto withLabels = [](QPDF& pdf, const char* labels) {
        pdf.emptyPDF();
        pdf.setSuppressWarnings(true);
        pdf.makeIndirectObject(QPDFObjectHandle::newString("X-"));
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Limits [0 3] /Nums [0 << /S /r >> 3 << /S /D >>] >>"));
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Limits [5 9] /Nums [5 << /S /A >> 9 << /S /a /St 3 >>] >>"));
        pdf.getRoot().replaceKey("/PageLabels", QPDFObjectHandle::parse(&pdf, labels));
    };
    // The entries as text, or what was thrown.
    auto text = [](const std::function<std::vector<QPDFObjectHandle>()>& labels) {
        std::string all;
        try {
            for (QPDFObjectHandle& e : labels())
                all += e.unparseResolved() + " ";
        } catch (const std::exception& e) {
            all = std::string("threw: ") + e.what();
        }
        return all;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QPDF ours, theirs;
        withLabels(ours, c.labels);
        withLabels(theirs, c.labels);
        const std::string expected = text([&] {
            std::vector<QPDFObjectHandle> entries;
            QPDFPageLabelDocumentHelper(theirs).getLabelsForPageRange(0, c.count - 1, c.firstIndex, entries);
            return entries;
        });
        EXPECT_EQ(LabelsFromRangesInOrder(ours, c.count, c.firstIndex).has_value(), c.inOnePass);
        QPDFPageLabelDocumentHelper ourLabels(ours);
        EXPECT_EQ(text([&] { return LabelsForPages(ours, ourLabels, c.count, c.firstIndex); }), expected);
        EXPECT_FALSE(expected.empty());
    }
    QPDF unlabelled;
    unlabelled.emptyPDF();
    QPDFPageLabelDocumentHelper noLabels(unlabelled);
    EXPECT_TRUE(LabelsForPages(unlabelled, noLabels, 3, 0).empty());
}

} // namespace
