/*
 * Tests for the update record CUpdateInfo and its ManifestLoader. Each test writes a manifest into
 * a temporary module directory, or serves one from RawHttpServer, and loads it into a record set
 * up with the own version and app type. It then checks the fields returned by Snapshot and the
 * sign of CompareVersion. Tests call LoadManifestInto and read the record straight away, so that
 * helper must return only after the load has ended. Tests that drive ManifestLoader themselves
 * pump events and watch its Loaded signal instead. SetUp and TearDown wrap every test in the HTTP
 * global init and cleanup.
 */
#include "ManifestLoad.h"
#include "RawHttpServer.h"
#include "support/Pump.h"
#include "support/TestDirs.h"
#include "update/HttpGlobal.h"
#include "update/ManifestLoader.h"
#include "update/ManifestText.h"
#include "update/UpdateInfo.h"

#include <QSignalSpy>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every listed version is compared against this one. Going by the parse cases, its number part
// 1.00 reads as 100 and its date as 20150113.
constexpr auto kOwnVersion = "1.00-20150113";

// One manifest entry: <update enable=.. apptype=..><app ver=.. vdate=..>...
QString Entry(const QString& enable, const QString& type, const QString& ver, const QString& tag = QStringLiteral("x"))
{
    QString attrs;
    if (!enable.isNull())
        attrs += QStringLiteral(" enable=\"%1\"").arg(enable);
    if (!type.isNull())
        attrs += QStringLiteral(" apptype=\"%1\"").arg(type);
    return QStringLiteral("<update%1><app ver=\"%2\" vdate=\"%3-date\"><info>%3-info</info>"
                          "<downaddr>http://dl.example/%3</downaddr></app></update>")
        .arg(attrs, ver, tag);
}

QString Manifest(const QString& entries)
{
    // The XML declaration in front of the root is exactly 38 characters, which is why the "nested
    // holder" and "first holder only" cases cut it off with mid(38).
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><updateinfo>%1</updateinfo>").arg(entries);
}

class UpdateInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HttpGlobalInit();
        // Every comparison and every apptype match in the tests is made against this version and
        // type.
        m_info.SetCurrent(QString::fromLatin1(kOwnVersion), QStringLiteral("vellumark"));
    }
    void TearDown() override { HttpGlobalCleanup(); }

    void LoadText(const QString& xml)
    {
        // Numbering the files keeps each load in one test on a fresh path. A failed ASSERT here
        // returns only from LoadText, and the calling test carries on.
        const QString path = m_module.File(QStringLiteral("update%1.xml").arg(m_nFiles++));
        ASSERT_TRUE(WriteAll(path, xml.toUtf8()));
        LoadManifestInto(m_info, path);
    }

    TempModuleDir m_module;
    CUpdateInfo m_info;
    int m_nFiles = 0;
};

TEST_F(UpdateInfoTest, ComparesListedVersionWithOwn)
{
    struct Case {
        const char* listed;
        int expected;
    };
    // The expectations show the number part is compared as an integer once the dots are gone, and
    // the date breaks ties. Only a strictly newer listed version gives 1. An equal or unparsable
    // one ("2.0", a date of 0) gives -1.
    const Case cases[] = {
        {"1.00-20150114", 1},  // same number, later date
        {"1.01-20140101", 1},  // 101 > 100 although older
        {"1.00-20150113", -1}, // the same
        {"1.1-20160101", -1},  // 11 < 100 once the dots are gone
        {"2.0", -1},           // no hyphen
        {"1.00-0", -1},        // date below 1
        {"0.99-20990101", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        // A fresh record per case stops an earlier case's result from surviving a later load. The
        // shared v.xml is simply overwritten each time.
        CUpdateInfo info;
        info.SetCurrent(QString::fromLatin1(kOwnVersion), QStringLiteral("vellumark"));
        const QString path = m_module.File(QStringLiteral("v.xml"));
        ASSERT_TRUE(WriteAll(path, Manifest(Entry("true", "vellumark", c.listed)).toUtf8()));
        LoadManifestInto(info, path);
        EXPECT_EQ(info.Snapshot().m_strNewVersion, QString::fromLatin1(c.listed));
        EXPECT_EQ(info.CompareVersion(), c.expected);
    }
}

TEST_F(UpdateInfoTest, ParseVersionReadsNumbersLikeTheRuntime)
{
    struct Case {
        const char* text;
        bool ok;
        int version;
        int date;
    };
    // The version is the text before the first hyphen with its dots removed. The date is the
    // leading number after that hyphen: blanks and a plus sign are allowed, reading stops at the
    // first non-digit, and it saturates at 2147483647. The result is false when there is no hyphen
    // or the version part is not a number. For "1-2-3" the date text is "2-3", which gives 2.
    const Case cases[] = {
        {"1.00-20150113", true, 100, 20150113},
        {"2.0", false, 0, 0},
        {" 1.2- 3x", true, 12, 3},
        {"+7-+8", true, 7, 8},
        {"abc-5", false, 0, 5},
        {"-5", false, 0, 5},
        {"1-2-3", true, 1, 2},
        {"1.0-99999999999", true, 10, 2147483647},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The -9 presets show which outputs get written. "2.0" leaves both at 0, so both are
        // zeroed even when parsing fails, while "abc-5" still reports date 5.
        int version = -9, date = -9;
        EXPECT_EQ(CUpdateInfo::ParseVersion(QString::fromLatin1(c.text), version, date), c.ok);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(date, c.date);
    }
}

TEST_F(UpdateInfoTest, SelectsTheEnabledEntryOfOurType)
{
    const QString newer = QStringLiteral("1.00-20150114");
    struct Case {
        const char* name;
        QString xml;
        int expected;
        QString tag; // whose values are in the record, empty for none
    };
    // An entry counts only with an accepted enable and an apptype equal to ours, ignoring case.
    // "FALSE" or a missing enable rejects it, while "no" and "1" accept it. A later match replaces
    // an earlier one even when its version is lower. Only the first updateinfo element in the tree
    // is searched, and each update must be its direct child.
    const std::vector<Case> cases{
        {"enable true", Manifest(Entry("true", "vellumark", newer)), 1, "x"},
        {"enable FALSE", Manifest(Entry("FALSE", "vellumark", newer)), -1, ""},
        {"enable missing", Manifest(Entry(QString(), "vellumark", newer)), -1, ""},
        {"enable no counts", Manifest(Entry("no", "vellumark", newer)), 1, "x"},
        {"enable 1 counts", Manifest(Entry("1", "vellumark", newer)), 1, "x"},
        {"apptype mixed case", Manifest(Entry("true", "Vellumark", newer)), 1, "x"},
        {"apptype other", Manifest(Entry("true", "othertool", newer)), -1, ""},
        {"apptype missing", Manifest(Entry("true", QString(), newer)), -1, ""},
        {"apptype empty", Manifest(Entry("true", "", newer)), -1, ""},
        {"later match wins",
         Manifest(Entry("true", "vellumark", "1.01-20150101", "a") + Entry("true", "othertool", "9.9-1", "o")
                  + Entry("true", "vellumark", newer, "b")),
         1, "b"},
        {"nested holder",
         QStringLiteral("<root><a><b>%1</b></a></root>").arg(Manifest(Entry("true", "vellumark", newer)).mid(38)), 1,
         "x"},
        {"first holder only",
         QStringLiteral("<root>%1%2</root>")
             .arg(QStringLiteral("<updateinfo/>"), Manifest(Entry("true", "vellumark", newer)).mid(38)),
         -1, ""},
        {"update must be a direct child",
         QStringLiteral("<updateinfo><group>%1</group></updateinfo>").arg(Entry("true", "vellumark", newer)), -1, ""},
        {"malformed", Manifest(Entry("true", "vellumark", newer)).chopped(3), -1, ""},
        {"no holder", QStringLiteral("<manifest/>"), -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUpdateInfo info;
        info.SetCurrent(QString::fromLatin1(kOwnVersion), QStringLiteral("vellumark"));
        const QString path = m_module.File(QStringLiteral("m.xml"));
        ASSERT_TRUE(WriteAll(path, c.xml.toUtf8()));
        LoadManifestInto(info, path);
        const CUpdateInfo::Fields f = info.Snapshot();
        EXPECT_EQ(info.CompareVersion(), c.expected);
        // An empty tag means no entry was taken, so both the new version and the matched app type
        // stay empty.
        if (c.tag.isEmpty()) {
            EXPECT_TRUE(f.m_strNewVersion.isEmpty());
            EXPECT_TRUE(f.m_strMatchedAppType.isEmpty());
        } else {
            EXPECT_EQ(f.m_strInfo, c.tag + QStringLiteral("-info"));
            EXPECT_EQ(f.m_strVDate, c.tag + QStringLiteral("-date"));
            EXPECT_EQ(f.m_strDownAddr, QStringLiteral("http://dl.example/") + c.tag);
        }
    }
}

TEST_F(UpdateInfoTest, MatchingEntryWithoutAppStopsTheLoad)
{
    // This entry matches (the apptype differs only in case) but has no app element. The record
    // keeps its apptype as written, "VELLUMARK", and the load stops there, so the valid entry
    // after it is never reached.
    LoadText(Manifest(QStringLiteral("<update enable=\"true\" apptype=\"VELLUMARK\"><blacklist enable=\"true\"/></update>")
                      + Entry("true", "vellumark", "1.00-20150114")));
    const CUpdateInfo::Fields f = m_info.Snapshot();
    EXPECT_EQ(f.m_strMatchedAppType, QStringLiteral("VELLUMARK"));
    EXPECT_TRUE(f.m_strNewVersion.isEmpty()); // the later entry was not looked at
    EXPECT_EQ(m_info.CompareVersion(), -1);
}

TEST_F(UpdateInfoTest, FailedLoadKeepsWhatAnEarlierLoadFound)
{
    LoadText(Manifest(Entry("true", "vellumark", "1.00-20150114", "first")));
    ASSERT_EQ(m_info.CompareVersion(), 1);
    // A malformed text, a manifest with nothing for our type, and a path that is neither a file
    // nor a URL each end the load without touching what the first load stored.
    LoadText(QStringLiteral("<updateinfo><update"));                          // malformed
    LoadText(Manifest(Entry("true", "othertool", "1.00-20150115", "other"))); // nothing of ours
    LoadManifestInto(m_info, m_module.File(QStringLiteral("missing.xml"))); // neither file nor URL
    EXPECT_EQ(m_info.Snapshot().m_strInfo, QStringLiteral("first-info"));
    EXPECT_EQ(m_info.CompareVersion(), 1);
}

TEST_F(UpdateInfoTest, ElementTextIncludesDescendantsWithoutSurroundingIndentation)
{
    // Element text joins the text of all descendants, decodes entities and CDATA, and trims the
    // blanks around it, as the three expected fields show.
    LoadText(QStringLiteral("<updateinfo><update enable=\"true\" apptype=\"vellumark\">\n"
                            "  <app ver=\"1.00-20150114\" vdate=\"2015-01-14\">\n"
                            "    <info>\n      修复<b>若干</b>问题 &amp; <![CDATA[<改进>]]>\n    </info>\n"
                            "    <downaddr>\n      http://dl.example/setup.exe\n    </downaddr>\n"
                            "  </app>\n</update></updateinfo>"));
    const CUpdateInfo::Fields f = m_info.Snapshot();
    EXPECT_EQ(f.m_strInfo, QStringLiteral("修复若干问题 & <改进>"));
    EXPECT_EQ(f.m_strDownAddr, QStringLiteral("http://dl.example/setup.exe"));
    EXPECT_EQ(f.m_strVDate, QStringLiteral("2015-01-14"));

    // Blanks between two elements are layout, not text; blanks inside a run
    // of text, or in CDATA, are text.
    LoadText(Manifest(QStringLiteral("<update enable=\"true\" apptype=\"vellumark\"><app ver=\"1.00-20150114\">"
                                     "<info><b>修复</b> \n <i>若干</i> 问题 <![CDATA[ ]]><b>x</b></info>"
                                     "</app></update>")));
    // Worked through: "修复", then " \n " between two elements is dropped, then "若干", then " 问题 " is
    // kept, then the CDATA " ", then "x". That yields "修复若干 问题  x" with two spaces before the x.
    EXPECT_EQ(m_info.Snapshot().m_strInfo, QStringLiteral("修复若干 问题  x"));
}

TEST_F(UpdateInfoTest, LongDescriptionGetsBreaksEvery33Characters)
{
    // 70 characters break after the 33rd and the 66th: 33 描, then 7 描 plus 26 a, then the last 4
    // a. The inserted "\r\n" does not count toward the width.
    const QString text = QString(40, u'描') + QString(30, u'a');
    LoadText(Manifest(QStringLiteral("<update enable=\"true\" apptype=\"vellumark\"><app ver=\"1.00-20150114\">"
                                     "<info>%1</info></app></update>")
                          .arg(text)));
    EXPECT_EQ(m_info.Snapshot().m_strInfo, QString(33, u'描') + "\r\n" + QString(7, u'描') + QString(26, u'a')
                                                + "\r\n" + QString(4, u'a'));
}

TEST_F(UpdateInfoTest, InsertLineBreaksCases)
{
    const QString a33(33, u'a');
    struct Case {
        QString text;
        QString expected;
    };
    // A text exactly one width long gets no break. At 66 a break still goes at the end, leaving an
    // empty last line. A "\r\n" already in the text counts as two characters, so 10 x, then \r\n,
    // then 21 y fill the first 33.
    const std::vector<Case> cases{
        {QString(), QString()},
        {a33, a33},                                            // exactly 33: none
        {a33 + "b", a33 + "\r\nb"},                             // 34: 33 plus 1
        {a33 + a33, a33 + "\r\n" + a33 + "\r\n"},               // 66: two lines and an empty one
        {a33 + a33 + "c", a33 + "\r\n" + a33 + "\r\nc"},        // 67
        {QString(10, u'x') + "\r\n" + QString(22, u'y'), QString(10, u'x') + "\r\n" + QString(21, u'y') + "\r\ny"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        QString text = c.text;
        CUpdateInfo::InsertLineBreaks(text, QStringLiteral("\r\n"), 33);
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(UpdateInfoTest, ManifestOverHttpIsDecodedAsLocaleTextWhateverItDeclares)
{
    // The declaration names gb2312, but the bytes are UTF-8. The expected fields match the UTF-8
    // text, so the declared encoding must not decide the decoding.
    const QByteArray body = QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?><updateinfo>"
                                           "<update enable=\"true\" apptype=\"vellumark\"><app ver=\"1.00-20150114\" "
                                           "vdate=\"2015年1月14日\"><info>新版本</info></app></update></updateinfo>")
                               .toUtf8();
    RawHttpServer server([&](const RawHttpServer::Request& r) {
        // The load starts at /old and must follow the 301 to get the manifest. Any other path gets
        // the body.
        if (r.path == "/old")
            return RawHttpServer::Response("301 Moved", "", {"Location: /resource/qorrin/update.xml"});
        return RawHttpServer::Response("200 OK", body.toStdString());
    });
    LoadManifestInto(m_info, server.Url(QStringLiteral("/old")));
    EXPECT_EQ(m_info.Snapshot().m_strVDate, QStringLiteral("2015年1月14日"));
    EXPECT_EQ(m_info.Snapshot().m_strInfo, QStringLiteral("新版本"));
    EXPECT_EQ(m_info.CompareVersion(), 1);
}

TEST_F(UpdateInfoTest, ConcurrentLoadsNeverMixTwoManifests)
{
    // Two loads into one record in flight at once, each with long
    // descriptions: the record ends holding one manifest whole.
    auto manifest = [](const QString& tag, const QString& ver) {
        // The info is the tag followed by 4000 x, so line breaks get inserted into it. That is why
        // the check uses startsWith rather than equality. The vdate is the bare tag.
        return Manifest(QStringLiteral("<update enable=\"true\" apptype=\"vellumark\"><app ver=\"%1\" vdate=\"%2\">"
                                       "<info>%2%3</info><downaddr>http://dl.example/%2</downaddr></app></update>")
                            .arg(ver, tag, QString(4000, u'x')));
    };
    RawHttpServer server([&](const RawHttpServer::Request& r) {
        const QString tag = QString::fromStdString(r.path.substr(1));
        const QString ver = tag == u"aaa" ? QStringLiteral("1.00-20150114") : QStringLiteral("1.01-20150114");
        return RawHttpServer::Response("200 OK", manifest(tag, ver).toStdString());
    });
    // The parity of each round swaps which loader asks for which version, so neither order of
    // completion is favoured.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ManifestLoader first(m_info);
        ManifestLoader second(m_info);
        QSignalSpy firstLoaded(&first, &ManifestLoader::Loaded);
        QSignalSpy secondLoaded(&second, &ManifestLoader::Loaded);
        first.LoadManifest(server.Url(round % 2 ? QStringLiteral("/aaa") : QStringLiteral("/bbb")));
        second.LoadManifest(server.Url(round % 2 ? QStringLiteral("/bbb") : QStringLiteral("/aaa")));
        // Both loaders must report once before the record is read. The version found then decides
        // which tag every other field must carry.
        ASSERT_TRUE(PumpUntil([&] { return firstLoaded.count() == 1 && secondLoaded.count() == 1; }));
        const CUpdateInfo::Fields f = m_info.Snapshot();
        const QString tag = f.m_strNewVersion == QStringLiteral("1.00-20150114") ? QStringLiteral("aaa")
                                                                                 : QStringLiteral("bbb");
        EXPECT_TRUE(f.m_strInfo.startsWith(tag));
        EXPECT_EQ(f.m_strVDate, tag);
        EXPECT_TRUE(f.m_strDownAddr.endsWith(tag));
    }
}

// A loader asked for a second manifest drops the first load wherever it is:
// the first request is hung up, and only the second manifest reaches the record.
TEST_F(UpdateInfoTest, ALaterLoadAbortsTheEarlierOne)
{
    // The silent server never answers, so the first load stays in flight until something ends it.
    RawHttpServer silent([](const RawHttpServer::Request&) { return RawHttpServer::kNoAnswer; });
    const QString later = m_module.File(QStringLiteral("later.xml"));
    ASSERT_TRUE(WriteAll(later, Manifest(Entry("true", "vellumark", "1.00-20150114", "later")).toUtf8()));
    ManifestLoader loader(m_info);
    QSignalSpy loaded(&loader, &ManifestLoader::Loaded);
    loader.LoadManifest(silent.Url(QStringLiteral("/update.xml")));
    // Waiting until the request has arrived makes sure the second LoadManifest interrupts a load
    // that is actually under way.
    ASSERT_TRUE(PumpUntil([&] { return !silent.Requests().empty(); }));
    EXPECT_TRUE(loader.IsLoading());
    loader.LoadManifest(later);
    ASSERT_TRUE(loaded.wait(30000));
    // The hang-up can reach the server after Loaded, so this waits for it rather than checking at
    // once.
    EXPECT_TRUE(PumpUntil([&] { return silent.HangUps() == 1; }));
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_FALSE(loader.IsLoading());
    EXPECT_EQ(m_info.Snapshot().m_strInfo, QStringLiteral("later-info"));
}

// Breaks placed by inserting into the text itself, one insertion per break:
// the behaviour the one-pass version must keep.
void InsertLineBreaksByInsertion(QString& text, const QString& breakText, int width)
{
    // A width of zero or less, or a text no longer than the width, leaves the text unchanged.
    if (width <= 0 || text.size() <= width)
        return;
    text.insert(width, breakText);
    // rest counts the characters after the latest break. Another break goes in only while a full
    // width remains. So 66 characters at width 33 get breaks at 33 and at the very end.
    qsizetype pos = width + breakText.size();
    qsizetype rest = text.size() - pos;
    pos += width;
    while (rest >= width) {
        text.insert(pos, breakText);
        pos += breakText.size();
        rest = text.size() - pos;
        pos += width;
    }
}

TEST_F(UpdateInfoTest, InsertLineBreaksMatchesBreakingByInsertion)
{
    // Widths count UTF-16 units, so the emoji counts as two and the embedded "\r\n" as two. Breaks
    // therefore land among them at many positions as every prefix, every width from -1 to 40 and
    // three break strings (one of them empty) are tried.
    const QString source = QStringLiteral("描述ab\r\ncd😀efghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                               .repeated(2);
    const QString breaks[] = {QString(), QStringLiteral("\r\n"), QStringLiteral("<br/>\n")};
    for (const QString& breakText : breaks) {
        for (int width = -1; width <= 40; ++width) {
            for (qsizetype length = 0; length <= source.size(); ++length) {
                QString expected = source.left(length);
                InsertLineBreaksByInsertion(expected, breakText, width);
                QString text = source.left(length);
                CUpdateInfo::InsertLineBreaks(text, breakText, width);
                ASSERT_EQ(text, expected) << "break " << breakText.size() << " width " << width << " length " << length;
            }
        }
    }
}

// Manifests that are not XML, or that are too big or too deep for a manifest:
// none of them may announce an update, whether read from a file or fetched.
TEST_F(UpdateInfoTest, HostileManifestsAnnounceNothing)
{
    // Every case is loaded both from a file and from the server. Only the well-formed ones may
    // give 1.
    const QString entry = QStringLiteral("<update enable=\"true\" apptype=\"vellumark\"><app ver=\"1.00-20150114\">"
                                         "<info>%1</info></app></update>");
    const QString good = Manifest(entry.arg(QStringLiteral("x")));
    auto nested = [&](int levels) {
        // The nesting depth is levels plus four (updateinfo, update, app, info). So nested(60)
        // reaches depth 64 and is accepted, while nested(61) reaches 65 and is rejected.
        return QStringLiteral("<a>").repeated(levels) + QStringLiteral("<updateinfo>") + entry.arg("x")
            + QStringLiteral("</updateinfo>") + QStringLiteral("</a>").repeated(levels);
    };
    // Padded with white space after the root element to exactly `bytes` bytes.
    auto ofSize = [&](qsizetype bytes) { return good + QString(bytes - good.toUtf8().size(), u' '); };
    // The case names give this limit as 1 MiB. ofSize pads the good manifest with trailing spaces
    // to exactly that many UTF-8 bytes, and one more byte must be refused.
    const qsizetype limit = static_cast<qsizetype>(kMaxManifestBytes);
    struct Case {
        const char* name;
        QString text;
        int expected;
    };
    const std::vector<Case> cases{
        {"well-formed", good, 1},
        {"junk after the root", good + QStringLiteral("junk"), -1},
        {"second root element", good + QStringLiteral("<updateinfo/>"), -1},
        {"undefined entity", Manifest(entry.arg(QStringLiteral("&nbsp;"))), -1},
        {"undefined entity in a DTD-carrying document",
         QStringLiteral("<!DOCTYPE updateinfo SYSTEM \"u.dtd\">") + entry.arg(QStringLiteral("&ext;")).prepend("<updateinfo>")
             + QStringLiteral("</updateinfo>"),
         -1},
        {"duplicate attribute",
         Manifest(QStringLiteral("<update enable=\"true\" enable=\"true\" apptype=\"vellumark\">"
                                 "<app ver=\"1.00-20150114\"/></update>")),
         -1},
        {"< inside an attribute value",
         Manifest(QStringLiteral("<update enable=\"true\" apptype=\"vellumark\"><app ver=\"1.00-20150114\" "
                                 "vdate=\"a<b\"/></update>")),
         -1},
        {"unclosed element", good.chopped(QStringLiteral("</updateinfo>").size()), -1},
        {"depth 64", nested(60), 1},
        {"depth 65", nested(61), -1},
        {"100000 nested elements", nested(100000), -1},
        {"a million nested elements", nested(1000000), -1},
        {"exactly 1 MiB", ofSize(limit), 1},
        {"one byte over 1 MiB", ofSize(limit + 1), -1},
    };
    RawHttpServer server([&](const RawHttpServer::Request& r) {
        // The request path "/i" selects case i, so one server serves every case.
        const size_t index = std::stoul(r.path.substr(1));
        return RawHttpServer::Response("200 OK", cases[index].text.toStdString());
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString file = m_module.File(QStringLiteral("hostile.xml"));
        ASSERT_TRUE(WriteAll(file, c.text.toUtf8()));
        const QString sources[] = {file, server.Url(QStringLiteral("/%1").arg(i))};
        for (const QString& source : sources) {
            SCOPED_TRACE(source.toStdString());
            CUpdateInfo info;
            info.SetCurrent(QString::fromLatin1(kOwnVersion), QStringLiteral("vellumark"));
            LoadManifestInto(info, source);
            EXPECT_EQ(info.CompareVersion(), c.expected);
        }
    }
}

// A local manifest that never delivers (a FIFO) must not hold its reader: the
// load ends at once when nobody writes to the FIFO, and when its owner ends it
// (Abort, or the loader going) the FIFO is closed.
TEST_F(UpdateInfoTest, ReadingALocalFileThatBlocksEndsWhenItsOwnerEndsIt)
{
    // A FIFO with no writer stands in for a local file that never delivers any data.
    const QString fifo = m_module.File(QStringLiteral("fifo.xml"));
    const QByteArray fifoName = QFile::encodeName(fifo);
    ASSERT_EQ(::mkfifo(fifoName.constData(), 0600), 0);
    {
        SCOPED_TRACE("no writer");
        // With nobody writing, the load must end at once and announce nothing.
        LoadManifestInto(m_info, fifo);
        EXPECT_EQ(m_info.CompareVersion(), -1);
    }
    enum class End { Abort, DestroyLoader };
    for (const End end : {End::Abort, End::DestroyLoader}) {
        SCOPED_TRACE(end == End::Abort ? "abort" : "loader destroyed");
        auto loader = std::make_unique<ManifestLoader>(m_info);
        QSignalSpy loaded(loader.get(), &ManifestLoader::Loaded);
        loader->LoadManifest(fifo);
        // A writer can open the FIFO without waiting only while a reader has it open.
        const int writer = ::open(fifoName.constData(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0) << "the load does not hold the FIFO open";
        QCoreApplication::sendPostedEvents(); // the read begins, finds nothing and waits
        EXPECT_TRUE(loader->IsLoading());
        if (end == End::Abort)
            loader->Abort();
        else
            loader.reset();
        errno = 0;
        // Once the load is aborted or its loader destroyed, no reader is left. The same open then
        // fails with ENXIO.
        EXPECT_LT(::open(fifoName.constData(), O_WRONLY | O_NONBLOCK), 0) << "the FIFO is still open for reading";
        EXPECT_EQ(errno, ENXIO);
        ::close(writer);
        // Closing the writer and running the queued events must still produce no Loaded and no
        // update.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(loaded.count(), 0);
        EXPECT_EQ(m_info.CompareVersion(), -1);
    }
}

// The owner of a load may let the loader go as soon as it reports, from the
// report itself, whether the manifest came from a file or from the web.
TEST_F(UpdateInfoTest, ALoaderMayBeDestroyedByItsOwnReport)
{
    const QByteArray text = Manifest(Entry("true", "vellumark", "1.00-20150114")).toUtf8();
    const QString file = m_module.File(QStringLiteral("newer.xml"));
    ASSERT_TRUE(WriteAll(file, text));
    RawHttpServer server(
        [&](const RawHttpServer::Request&) { return RawHttpServer::Response("200 OK", text.toStdString()); });
    for (const QString& source : {file, server.Url(QStringLiteral("/update.xml"))}) {
        SCOPED_TRACE(source.toStdString());
        CUpdateInfo info;
        info.SetCurrent(QString::fromLatin1(kOwnVersion), QStringLiteral("vellumark"));
        // The loader is deleted inside its own Loaded slot. It must therefore finish reporting
        // without touching itself afterwards, for a file source and a web source alike.
        auto* loader = new ManifestLoader(info);
        bool loaded = false;
        QObject::connect(loader, &ManifestLoader::Loaded, [&] {
            delete loader;
            loaded = true;
        });
        loader->LoadManifest(source);
        ASSERT_TRUE(PumpUntil([&] { return loaded; }));
        // Whatever the load left queued runs here, after the loader is gone.
        QCoreApplication::sendPostedEvents(); // whatever the load left queued finds nothing gone
        EXPECT_EQ(info.CompareVersion(), 1);
    }
}

TEST_F(UpdateInfoTest, AbortedLoadLeavesTheRecordAlone)
{
    const QString path = m_module.File(QStringLiteral("newer.xml"));
    ASSERT_TRUE(WriteAll(path, Manifest(Entry("true", "vellumark", "1.00-20150114")).toUtf8()));
    ManifestLoader aborted(m_info);
    QSignalSpy abortedLoaded(&aborted, &ManifestLoader::Loaded);
    aborted.LoadManifest(path);
    // Abort comes straight after the start of a file load, so the record must stay as it was and
    // Loaded must never fire.
    aborted.Abort();
    // A load started after it ends after it would have: by then the aborted
    // one would have reached the record.
    LoadManifestInto(m_info, m_module.File(QStringLiteral("missing.xml")));
    EXPECT_EQ(abortedLoaded.count(), 0);
    EXPECT_EQ(m_info.Snapshot().m_strNewVersion, QString());
    EXPECT_EQ(m_info.CompareVersion(), -1);
    // Loading the same file afterwards gives 1, which shows the file itself was readable and only
    // the abort kept it out of the record.
    LoadManifestInto(m_info, path);
    EXPECT_EQ(m_info.CompareVersion(), 1);
}

} // namespace
