#include "RawHttpServer.h"
#include "support/TestDirs.h"
#include "update/HttpGlobal.h"
#include "update/UpdateInfo.h"

#include <thread>

namespace {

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
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><updateinfo>%1</updateinfo>").arg(entries);
}

class UpdateInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HttpGlobalInit();
        m_info.SetCurrent(QString::fromLatin1(kOwnVersion), QStringLiteral("vellumark"));
    }
    void TearDown() override { HttpGlobalCleanup(); }

    void LoadText(const QString& xml)
    {
        const QString path = m_module.File(QStringLiteral("update%1.xml").arg(m_nFiles++));
        ASSERT_TRUE(WriteAll(path, xml.toUtf8()));
        m_info.LoadManifest(path);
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
        CUpdateInfo info;
        info.SetCurrent(QString::fromLatin1(kOwnVersion), QStringLiteral("vellumark"));
        const QString path = m_module.File(QStringLiteral("v.xml"));
        ASSERT_TRUE(WriteAll(path, Manifest(Entry("true", "vellumark", c.listed)).toUtf8()));
        info.LoadManifest(path);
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
        info.LoadManifest(path);
        const CUpdateInfo::Fields f = info.Snapshot();
        EXPECT_EQ(info.CompareVersion(), c.expected);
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
    LoadText(QStringLiteral("<updateinfo><update"));                          // malformed
    LoadText(Manifest(Entry("true", "othertool", "1.00-20150115", "other"))); // nothing of ours
    m_info.LoadManifest(m_module.File(QStringLiteral("missing.xml")));       // neither file nor URL
    EXPECT_EQ(m_info.Snapshot().m_strInfo, QStringLiteral("first-info"));
    EXPECT_EQ(m_info.CompareVersion(), 1);
}

TEST_F(UpdateInfoTest, ElementTextIncludesDescendantsWithoutSurroundingIndentation)
{
    LoadText(QStringLiteral("<updateinfo><update enable=\"true\" apptype=\"vellumark\">\n"
                            "  <app ver=\"1.00-20150114\" vdate=\"2015-01-14\">\n"
                            "    <info>\n      修复<b>若干</b>问题 &amp; <![CDATA[<改进>]]>\n    </info>\n"
                            "    <downaddr>\n      http://dl.example/setup.exe\n    </downaddr>\n"
                            "  </app>\n</update></updateinfo>"));
    const CUpdateInfo::Fields f = m_info.Snapshot();
    EXPECT_EQ(f.m_strInfo, QStringLiteral("修复若干问题 & <改进>"));
    EXPECT_EQ(f.m_strDownAddr, QStringLiteral("http://dl.example/setup.exe"));
    EXPECT_EQ(f.m_strVDate, QStringLiteral("2015-01-14"));
}

TEST_F(UpdateInfoTest, LongDescriptionGetsBreaksEvery33Characters)
{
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
    const QByteArray body = QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?><updateinfo>"
                                           "<update enable=\"true\" apptype=\"vellumark\"><app ver=\"1.00-20150114\" "
                                           "vdate=\"2015年1月14日\"><info>新版本</info></app></update></updateinfo>")
                               .toUtf8();
    RawHttpServer server([&](const RawHttpServer::Request& r) {
        if (r.path == "/old")
            return RawHttpServer::Response("301 Moved", "", {"Location: /resource/qorrin/update.xml"});
        return RawHttpServer::Response("200 OK", body.toStdString());
    });
    m_info.LoadManifest(server.Url(QStringLiteral("/old")));
    EXPECT_EQ(m_info.Snapshot().m_strVDate, QStringLiteral("2015年1月14日"));
    EXPECT_EQ(m_info.Snapshot().m_strInfo, QStringLiteral("新版本"));
    EXPECT_EQ(m_info.CompareVersion(), 1);
}

TEST_F(UpdateInfoTest, ConcurrentLoadsNeverMixTwoManifests)
{
    // Long descriptions keep each load busy between its first and last field,
    // so a reader would catch a half-written record if loads were not atomic.
    auto manifest = [](const QString& tag, const QString& ver) {
        return Manifest(QStringLiteral("<update enable=\"true\" apptype=\"vellumark\"><app ver=\"%1\" vdate=\"%2\">"
                                       "<info>%2%3</info><downaddr>http://dl.example/%2</downaddr></app></update>")
                            .arg(ver, tag, QString(4000, u'x')));
    };
    const QString a = m_module.File(QStringLiteral("a.xml"));
    const QString b = m_module.File(QStringLiteral("b.xml"));
    ASSERT_TRUE(WriteAll(a, manifest("aaa", "1.00-20150114").toUtf8()));
    ASSERT_TRUE(WriteAll(b, manifest("bbb", "1.01-20150114").toUtf8()));
    std::atomic<bool> done{false};
    int mixed = 0;
    std::thread reader([&] {
        while (!done) {
            const CUpdateInfo::Fields f = m_info.Snapshot();
            if (f.m_strNewVersion.isEmpty())
                continue;
            const QString tag = f.m_strNewVersion == QStringLiteral("1.00-20150114") ? QStringLiteral("aaa")
                                                                                     : QStringLiteral("bbb");
            if (!f.m_strInfo.startsWith(tag) || f.m_strVDate != tag || !f.m_strDownAddr.endsWith(tag))
                ++mixed;
        }
    });
    auto writer = [&](const QString& first, const QString& second) {
        for (int i = 0; i < 500; ++i)
            m_info.LoadManifest(i % 2 ? second : first);
    };
    std::thread writerA(writer, a, b);
    std::thread writerB(writer, b, a);
    writerA.join();
    writerB.join();
    done = true;
    reader.join();
    EXPECT_EQ(mixed, 0);
}

} // namespace
