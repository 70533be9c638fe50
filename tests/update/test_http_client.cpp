#include "RawHttpServer.h"
#include "common/CodePage.h"
#include "support/TestDirs.h"
#include "update/HttpClient.h"
#include "update/HttpGlobal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <thread>

namespace {
using Server = RawHttpServer;

std::string Ok(const std::string& body)
{
    return Server::Response("200 OK", body, {"Content-Type: text/plain"});
}

// The header names of a request head, in the order they came on the wire.
std::vector<std::string> HeaderNames(const std::string& head)
{
    std::vector<std::string> names;
    size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
        const size_t end = head.find("\r\n", pos);
        const std::string line = head.substr(pos, end - pos);
        names.push_back(line.substr(0, line.find(':')));
        pos = end + 2;
    }
    return names;
}

std::vector<std::string> Only(const std::vector<std::string>& names, const std::vector<std::string>& keep)
{
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (std::find(keep.begin(), keep.end(), n) != keep.end())
            out.push_back(n);
    return out;
}

bool HasLine(const std::string& head, const std::string& line)
{
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { HttpGlobalInit(); }
    void TearDown() override { HttpGlobalCleanup(); }
    TempModuleDir m_module;
};

TEST_F(HttpClientTest, HeaderLinesGoOutInNameOrderWithTheirValues)
{
    struct Case {
        const char* name;
        QString referer;
        std::vector<std::pair<QString, QString>> extra; // set after the defaults
        std::vector<std::string> expectedOrder;
    };
    const std::vector<std::string> ours{"Cache-Control", "Connection", "Referer", "User-Agent", "X-Trace"};
    const std::vector<Case> cases{
        {"defaults", {}, {}, {"Cache-Control", "Connection", "User-Agent"}},
        {"referer", QStringLiteral("http://ref.example/page"), {}, {"Cache-Control", "Connection", "Referer", "User-Agent"}},
        {"late header sorts in", {}, {{"X-Trace", "1"}}, {"Cache-Control", "Connection", "User-Agent", "X-Trace"}},
    };
    Server server([](const Server::Request&) { return Ok("x"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHttpClient client;
        for (const auto& [name, value] : c.extra)
            client.SetHeader(name, value);
        EXPECT_EQ(client.Get(server.Url("/h"), c.referer, CP_ANSI, 0, 1), QStringLiteral("x"));
        const std::string head = server.Requests().back().head;
        EXPECT_EQ(head.rfind("GET /h HTTP/1.1\r\n", 0), 0u) << head;
        const std::vector<std::string> names = HeaderNames(head);
        EXPECT_EQ(Only(names, ours), c.expectedOrder) << head;
        EXPECT_EQ(std::count(names.begin(), names.end(), "User-Agent"), 1) << head;
        EXPECT_TRUE(HasLine(head, "Cache-Control: no-cache")) << head;
        EXPECT_TRUE(HasLine(head, "Connection: Keep-Alive")) << head;
        EXPECT_TRUE(HasLine(head, "User-Agent: Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
                                  "Chrome/31.0.1650.63 Safari/537.36")) << head;
        if (!c.referer.isEmpty()) {
            EXPECT_TRUE(HasLine(head, "Referer: http://ref.example/page")) << head;
        }
    }
}

TEST_F(HttpClientTest, SettingAHeaderAgainReplacesItsValue)
{
    Server server([](const Server::Request&) { return Ok("x"); });
    CHttpClient client;
    client.SetHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    client.Get(server.Url("/"), {}, CP_ANSI, 0, 0);
    const std::string head = server.Requests().back().head;
    EXPECT_TRUE(HasLine(head, "Connection: close")) << head;
    EXPECT_EQ(head.find("Keep-Alive"), std::string::npos) << head;
}

TEST_F(HttpClientTest, RedirectIsFollowedWithAutomaticRefererAndTheChainsCookie)
{
    Server server([](const Server::Request& r) {
        if (r.path == "/start")
            return Server::Response("302 Found", "moved", {"Location: /final", "Set-Cookie: sid=abc123; Path=/"});
        return Ok("final body");
    });
    const QString start = server.Url("/start");
    EXPECT_EQ(HttpGet(start, {}, CP_ANSI, 0, 1), QStringLiteral("final body"));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/final");
    EXPECT_TRUE(HasLine(requests[1].head, "Referer: " + start.toStdString())) << requests[1].head;
    EXPECT_TRUE(HasLine(requests[1].head, "Cookie: sid=abc123")) << requests[1].head;
    // Without follow the redirect's own body comes back.
    EXPECT_EQ(HttpGet(start, {}, CP_ANSI, 0, 0), QStringLiteral("moved"));
    EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(HttpClientTest, RedirectChainEndsAfterFiveRedirects)
{
    // /hop/N redirects to /hop/N-1 until /hop/0 answers; /loop sends the
    // client back to itself for ever.
    Server server([](const Server::Request& r) {
        if (r.path == "/loop")
            return Server::Response("302 Found", "", {"Location: /loop"});
        const int left = std::stoi(r.path.substr(r.path.rfind('/') + 1));
        if (left == 0)
            return Ok("arrived");
        return Server::Response("302 Found", "", {"Location: /hop/" + std::to_string(left - 1)});
    });
    struct Case {
        const char* path;
        QString expected;
        CURLcode result;
        size_t requests;
    };
    const Case cases[] = {
        {"/hop/5", QStringLiteral("arrived"), CURLE_OK, 6},
        {"/hop/6", QString(), CURLE_TOO_MANY_REDIRECTS, 6},
        {"/loop", QString(), CURLE_TOO_MANY_REDIRECTS, 6},
    };
    size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CHttpClient client;
        // Bounded, so that a client following the loop for ever fails here.
        client.SetTimeouts(std::chrono::seconds(10), std::chrono::seconds(10));
        EXPECT_EQ(client.Get(server.Url(c.path), {}, CP_ANSI, 0, 1), c.expected);
        EXPECT_EQ(client.LastResult(), c.result);
        EXPECT_EQ(server.Requests().size() - before, c.requests);
        before = server.Requests().size();
    }
}

TEST_F(HttpClientTest, ResponseBeyondTheLimitFailsTheTransfer)
{
    const std::string body(4000, 'x');
    Server server([&](const Server::Request&) { return Ok(body); });
    struct Case {
        size_t limit;
        QString expected;
        CURLcode result;
    };
    const Case cases[] = {
        {body.size(), QString::fromStdString(body), CURLE_OK},
        {body.size() - 1, QString(), CURLE_WRITE_ERROR},
        {10, QString(), CURLE_WRITE_ERROR}, // the header lines alone are longer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        CHttpClient client;
        client.SetResponseLimit(c.limit);
        EXPECT_EQ(client.Get(server.Url("/"), {}, CP_ANSI, 0, 1), c.expected);
        EXPECT_EQ(client.LastResult(), c.result);
        EXPECT_EQ(HttpGet(server.Url("/"), {}, CP_ANSI, 0, 1, nullptr, c.limit), c.expected);
    }
}

TEST_F(HttpClientTest, BodyComesBackWhateverTheStatusAndIsCutAtNul)
{
    struct Case {
        const char* path;
        std::string response;
        QString expected;
    };
    const std::vector<Case> cases{
        {"/missing", Server::Response("404 Not Found", "<html><body>没有此页</body></html>"),
         QStringLiteral("<html><body>没有此页</body></html>")},
        {"/nul", Server::Response("200 OK", std::string("abc\0def", 7)), QStringLiteral("abc")},
        {"/empty", Server::Response("200 OK", ""), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Server server([&](const Server::Request&) { return c.response; });
        EXPECT_EQ(HttpGet(server.Url(c.path), {}, CP_ANSI, 0, 1), c.expected);
    }
}

TEST_F(HttpClientTest, HeadOnlyReturnsTheResponseHeaderBytes)
{
    Server server([](const Server::Request&) { return Server::Response("200 OK", "", {"X-Mark: 7"}); });
    const QString head = HttpGet(server.Url("/"), {}, CP_ANSI, 1, 0);
    EXPECT_TRUE(head.startsWith(QStringLiteral("HTTP/1.1 200 OK\r\n"))) << head.toStdString();
    EXPECT_TRUE(head.contains(QStringLiteral("X-Mark: 7\r\n")));
    EXPECT_EQ(server.Requests().back().head.rfind("HEAD / ", 0), 0u);
}

TEST_F(HttpClientTest, EmptyUrlSendsNothing)
{
    Server server([](const Server::Request&) { return Ok("x"); });
    CHttpClient client;
    EXPECT_FALSE(client.Perform(QString(), 1));
    EXPECT_EQ(client.Get(QString(), QStringLiteral("http://ref.example/"), CP_ANSI, 0, 1), QString());
    EXPECT_EQ(HttpGet(QString(), {}, CP_ANSI, 0, 1), QString());
    QTest::qWait(50);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpClientTest, OnlyWebSchemesAreFetched)
{
    const QString local = m_module.File("secret.txt");
    ASSERT_TRUE(WriteAll(local, "local contents"));
    EXPECT_EQ(HttpGet(QUrl::fromLocalFile(local).toString(), {}, CP_ANSI, 0, 1), QString());
    // Nor may a redirect lead there.
    Server server([&](const Server::Request&) {
        return Server::Response("302 Found", "", {"Location: " + QUrl::fromLocalFile(local).toString().toStdString()});
    });
    EXPECT_EQ(HttpGet(server.Url("/"), {}, CP_ANSI, 0, 1), QString());
}

TEST_F(HttpClientTest, ServerThatNeverAnswersEndsAtTheTimeOut)
{
    Server server([](const Server::Request&) { return Server::kNoAnswer; });
    CHttpClient client;
    client.SetTimeouts(std::chrono::milliseconds(300), std::chrono::milliseconds(400));
    EXPECT_EQ(client.Get(server.Url("/"), {}, CP_ANSI, 0, 1), QString());
    EXPECT_EQ(client.LastResult(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HttpClientTest, OwnAbortFlagEndsTheRequest)
{
    Server server([](const Server::Request&) { return Server::kNoAnswer; });
    std::atomic<bool> abort{false};
    std::thread worker([&] { EXPECT_EQ(HttpGet(server.Url("/"), {}, CP_ANSI, 0, 1, &abort), QString()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.Requests().empty(); }, 5000));
    abort = true;
    worker.join(); // the 600 s time-out would hang the test here
}

TEST_F(HttpClientTest, CleanupAtQuitAbortsARequestInFlightAndRefusesNewOnes)
{
    Server server([](const Server::Request&) { return Server::kNoAnswer; });
    QString result = QStringLiteral("unset");
    std::thread worker([&] { result = HttpGet(server.Url("/"), {}, CP_ANSI, 0, 1); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.Requests().empty(); }, 5000));

    QElapsedTimer timer;
    timer.start();
    HttpGlobalCleanup();
    const qint64 cleanupMs = timer.elapsed();
    worker.join();
    std::printf("clean-up with a request in flight took %lld ms\n", static_cast<long long>(cleanupMs));
    EXPECT_EQ(result, QString());
    EXPECT_LT(cleanupMs, 5000); // far below the 20 s / 600 s time-outs

    // Once the clean-up has begun nothing goes out any more.
    Server quiet([](const Server::Request&) { return Ok("x"); });
    EXPECT_EQ(HttpGet(quiet.Url("/"), {}, CP_ANSI, 0, 1), QString());
    EXPECT_TRUE(quiet.Requests().empty());
    HttpGlobalInit(); // for TearDown
}

TEST_F(HttpClientTest, DataFolderIsCreatedAndEmptiedOfFilesOnly)
{
    const QString data = m_module.File("Data/");
    ASSERT_TRUE(QFileInfo(data).isDir());
    EXPECT_EQ(HttpDataFolder(), data);
    ASSERT_TRUE(WriteAll(data + "a.txt", "a"));
    ASSERT_TRUE(WriteAll(data + ".hidden", "h"));
    ASSERT_TRUE(WriteAll(data + "sub/keep.txt", "k"));
    HttpGlobalCleanup();
    EXPECT_FALSE(QFile::exists(data + "a.txt"));
    EXPECT_FALSE(QFile::exists(data + ".hidden"));
    EXPECT_EQ(ReadAll(data + "sub/keep.txt"), "k");
    EXPECT_TRUE(QFileInfo(data).isDir());
    HttpGlobalInit(); // an existing folder is fine
    EXPECT_TRUE(QFileInfo(data).isDir());
}

TEST_F(HttpClientTest, CookiesStayInMemoryUnlessAStoreIsNamed)
{
    Server server([](const Server::Request&) { return Server::Response("200 OK", "x", {"Set-Cookie: sid=1; Path=/"}); });
    const QString data = m_module.File("Data/");
    { CHttpClient client; client.Get(server.Url("/"), {}, CP_ANSI, 0, 1); }
    EXPECT_TRUE(QDir(data).entryList(QDir::Files | QDir::Hidden).isEmpty());
    { CHttpClient client(QStringLiteral("cookies.txt")); client.Get(server.Url("/"), {}, CP_ANSI, 0, 1); }
    EXPECT_TRUE(ReadAll(data + "cookies.txt").contains("sid\t1"));
}

} // namespace
