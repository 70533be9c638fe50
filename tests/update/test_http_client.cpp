/*
 * Drives the HTTP client against RawHttpServer on loopback and checks what goes out on the wire
 * and what comes back. Fetch runs one Get on a CHttpClient and waits for its single Finished;
 * FetchOnce does the same through HttpGet with a callback, keeping the owner alive for the whole
 * wait. Every test runs between HttpGlobalInit and HttpGlobalCleanup in a temporary module folder,
 * and most compare recorded request heads, returned text and LastResult.
 */
#include "RawHttpServer.h"
#include "common/CodePage.h"
#include "support/Pump.h"
#include "support/TestDirs.h"
#include "update/HttpClient.h"
#include "update/HttpGlobal.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace {
using Server = RawHttpServer;

constexpr int kWaitMs = 20000; // only a guard: every request here ends far sooner

std::string Ok(const std::string& body)
{
    return Server::Response("200 OK", body, {"Content-Type: text/plain"});
}

// The header names of a request head, in the order they came on the wire.
std::vector<std::string> HeaderNames(const std::string& head)
{
    std::vector<std::string> names;
    // Skips the request line; each later line's name is the text before its first colon. The head
    // ends in CRLF, so for "GET / HTTP/1.1\r\nA: 1\r\n" the loop reads A and then stops with pos
    // equal to the size.
    size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
        const size_t end = head.find("\r\n", pos);
        const std::string line = head.substr(pos, end - pos);
        names.push_back(line.substr(0, line.find(':')));
        pos = end + 2;
    }
    return names;
}

// Keeps only the names listed in keep, in their wire order, so other headers the client adds do
// not change the compared order.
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
    // Framing with CRLF on both sides matches a whole line only, never a value that merely
    // contains it.
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

// One Get on the client, served to its end on the event loop.
QString Fetch(CHttpClient& client, const QString& url, const QString& referer = {}, int headOnly = 0, int follow = 1)
{
    // The spy exists before Get so an early Finished is still caught; exactly one Finished is
    // expected per Get.
    QSignalSpy finished(&client, &CHttpClient::Finished);
    client.Get(url, referer, CP_ANSI, headOnly, follow);
    EXPECT_TRUE(finished.wait(kWaitMs)) << url.toStdString();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(client.IsRunning());
    // The first argument of the first Finished is the fetched text.
    return finished.value(0).value(0).toString();
}

// One HttpGet, served to its end on the event loop.
QString FetchOnce(const QString& url, int headOnly = 0, int follow = 1,
                  std::size_t maxBytes = std::numeric_limits<std::size_t>::max())
{
    // owner lives on the stack until the wait ends, so the request is not torn down before the
    // callback runs.
    QObject owner;
    std::optional<QString> result;
    HttpGet(&owner, url, {}, CP_ANSI, headOnly, follow, [&](const QString& text) { result = text; }, maxBytes);
    // Events are served until the callback has stored a result or kWaitMs runs out; a missing
    // result shows as "<no result>".
    EXPECT_TRUE(PumpUntil([&] { return result.has_value(); }, kWaitMs)) << url.toStdString();
    return result.value_or(QStringLiteral("<no result>"));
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
    // Only these names are compared for order, so any other header the client sends is ignored by
    // the order check.
    const std::vector<std::string> ours{"Cache-Control", "Connection", "Referer", "User-Agent", "X-Trace"};
    // X-Trace is set last yet expected last by name, so the order follows the names, not the order
    // SetHeader was called in.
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
        EXPECT_EQ(Fetch(client, server.Url("/h"), c.referer), QStringLiteral("x"));
        const std::string head = server.Requests().back().head;
        // rfind at position 0 is a starts-with test.
        EXPECT_EQ(head.rfind("GET /h HTTP/1.1\r\n", 0), 0u) << head;
        const std::vector<std::string> names = HeaderNames(head);
        EXPECT_EQ(Only(names, ours), c.expectedOrder) << head;
        // One User-Agent line in total shows a default header is not sent twice.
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
    // Setting Connection again replaces the Keep-Alive default: the head holds close and no
    // Keep-Alive anywhere.
    client.SetHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    Fetch(client, server.Url("/"), {}, 0, 0);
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
    EXPECT_EQ(FetchOnce(start), QStringLiteral("final body"));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/final");
    // The follow-up's Referer is the start address, set by the client without being asked.
    EXPECT_TRUE(HasLine(requests[1].head, "Referer: " + start.toStdString())) << requests[1].head;
    EXPECT_TRUE(HasLine(requests[1].head, "Cookie: sid=abc123")) << requests[1].head;
    // Without follow the redirect's own body comes back.
    EXPECT_EQ(FetchOnce(start, 0, 0), QStringLiteral("moved"));
    // One more request on record: the unfollowed fetch made just one request.
    EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(HttpClientTest, RedirectChainEndsAfterFiveRedirects)
{
    // /hop/N redirects to /hop/N-1 until /hop/0 answers; /loop sends the
    // client back to itself for ever.
    Server server([](const Server::Request& r) {
        if (r.path == "/loop")
            return Server::Response("302 Found", "", {"Location: /loop"});
        // Takes the number after the last slash: "/hop/3" gives 3 and redirects to "/hop/2".
        const int left = std::stoi(r.path.substr(r.path.rfind('/') + 1));
        if (left == 0)
            return Ok("arrived");
        return Server::Response("302 Found", "", {"Location: /hop/" + std::to_string(left - 1)});
    });
    struct Case {
        const char* path;
        QString expected;
        HttpResult result;
        size_t requests;
    };
    // /hop/5 takes five redirects and six requests and arrives. /hop/6 makes six requests, /hop/6
    // down to /hop/1, and the redirect from /hop/1 is not followed, so the sixth redirect ends the
    // chain with TooManyRedirects and no text; /loop stops after the same six.
    const Case cases[] = {
        {"/hop/5", QStringLiteral("arrived"), HttpResult::Ok, 6},
        {"/hop/6", QString(), HttpResult::TooManyRedirects, 6},
        {"/loop", QString(), HttpResult::TooManyRedirects, 6},
    };
    // One server serves all three cases, so before holds the count already on record.
    size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CHttpClient client;
        EXPECT_EQ(Fetch(client, server.Url(c.path)), c.expected);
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
        HttpResult result;
    };
    // With the 4000-byte body a limit of exactly 4000 passes and 3999 fails, so a body of the
    // limit's own size is allowed. The same limit goes through HttpGet as maxBytes.
    const Case cases[] = {
        {body.size(), QString::fromStdString(body), HttpResult::Ok},
        {body.size() - 1, QString(), HttpResult::TooLarge},
        {10, QString(), HttpResult::TooLarge}, // the header lines alone are longer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        CHttpClient client;
        client.SetResponseLimit(c.limit);
        EXPECT_EQ(Fetch(client, server.Url("/")), c.expected);
        EXPECT_EQ(client.LastResult(), c.result);
        EXPECT_EQ(FetchOnce(server.Url("/"), 0, 1, c.limit), c.expected);
    }
}

TEST_F(HttpClientTest, BodyComesBackWhateverTheStatusAndIsCutAtNul)
{
    struct Case {
        const char* path;
        std::string response;
        QString expected;
    };
    // The 404 and 500 bodies come back with HttpResult::Ok, so the status alone does not fail the
    // transfer. The 7-byte body "abc\0def" comes back as "abc"; an empty body gives a null
    // QString.
    const std::vector<Case> cases{
        {"/missing", Server::Response("404 Not Found", "<html><body>没有此页</body></html>"),
         QStringLiteral("<html><body>没有此页</body></html>")},
        {"/broken", Server::Response("500 Internal Server Error", "oops"), QStringLiteral("oops")},
        {"/nul", Server::Response("200 OK", std::string("abc\0def", 7)), QStringLiteral("abc")},
        {"/empty", Server::Response("200 OK", ""), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A server per case, since the handler returns this case's response.
        Server server([&](const Server::Request&) { return c.response; });
        CHttpClient client;
        EXPECT_EQ(Fetch(client, server.Url(c.path)), c.expected);
        EXPECT_EQ(client.LastResult(), HttpResult::Ok);
    }
}

TEST_F(HttpClientTest, HeadOnlyReturnsTheResponseHeaderBytes)
{
    Server server([](const Server::Request&) { return Server::Response("200 OK", "", {"X-Mark: 7"}); });
    // headOnly 1 sends HEAD, checked at the end, and returns the status line and headers through
    // their closing blank line.
    const QString head = FetchOnce(server.Url("/"), 1, 0);
    EXPECT_TRUE(head.startsWith(QStringLiteral("HTTP/1.1 200 OK\r\n"))) << head.toStdString();
    EXPECT_TRUE(head.contains(QStringLiteral("X-Mark: 7\r\n")));
    EXPECT_TRUE(head.endsWith(QStringLiteral("\r\n\r\n")));
    EXPECT_EQ(server.Requests().back().head.rfind("HEAD / ", 0), 0u);
}

TEST_F(HttpClientTest, EmptyUrlSendsNothing)
{
    Server server([](const Server::Request&) { return Ok("x"); });
    CHttpClient client;
    // An empty URL ends with NoUrl and empty text even when a referer is given.
    EXPECT_EQ(Fetch(client, QString(), QStringLiteral("http://ref.example/")), QString());
    EXPECT_EQ(client.LastResult(), HttpResult::NoUrl);
    EXPECT_EQ(FetchOnce(QString()), QString());
    // A request that went out before this one would be on record first.
    EXPECT_EQ(Fetch(client, server.Url("/after")), QStringLiteral("x"));
    // Exactly one recorded request shows neither empty-URL call reached the server.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].path, "/after");
}

TEST_F(HttpClientTest, OnlyWebAddressesAreFetched)
{
    const QString local = m_module.File("secret.txt");
    ASSERT_TRUE(WriteAll(local, "local contents"));
    Server server([&](const Server::Request& r) {
        if (r.path == "/plain")
            return Ok("web");
        // Nor may a redirect lead to a file.
        return Server::Response("302 Found", "", {"Location: " + QUrl::fromLocalFile(local).toString().toStdString()});
    });
    struct Case {
        const char* name;
        QString url;
        QString expected;
        HttpResult result;
    };
    const QString hostAndPath = server.Url("/plain").mid(QStringLiteral("http://").size());
    // A file URL, an ftp URL and a redirect to a file URL all end with UnsupportedScheme and no
    // text.
    const Case cases[] = {
        {"file address", QUrl::fromLocalFile(local).toString(), QString(), HttpResult::UnsupportedScheme},
        {"redirect to a file", server.Url("/to-file"), QString(), HttpResult::UnsupportedScheme},
        {"ftp address", QStringLiteral("ftp://127.0.0.1/x"), QString(), HttpResult::UnsupportedScheme},
        {"no scheme is taken as http", hostAndPath, QStringLiteral("web"), HttpResult::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHttpClient client;
        EXPECT_EQ(Fetch(client, c.url), c.expected);
        EXPECT_EQ(client.LastResult(), c.result);
    }
}

TEST_F(HttpClientTest, ServerThatNeverAnswersEndsAtTheTimeOut)
{
    Server server([](const Server::Request&) { return Server::kNoAnswer; });
    CHttpClient client;
    // Both time-outs are under half a second, so the fetch ends well within kWaitMs.
    client.SetTimeouts(std::chrono::milliseconds(300), std::chrono::milliseconds(400));
    EXPECT_EQ(Fetch(client, server.Url("/")), QString());
    EXPECT_EQ(client.LastResult(), HttpResult::TimedOut);
    EXPECT_EQ(server.Requests().size(), 1u);
    // The server counts a hang-up only when the client closes the held connection, so this shows
    // the timed-out client dropped it.
    EXPECT_TRUE(PumpUntil([&] { return server.HangUps() == 1; }, kWaitMs));
}

// Whoever started a request ends it by aborting or destroying what carries it:
// the server sees the client hang up, and no result is reported.
TEST_F(HttpClientTest, AbortingOrDestroyingTheCarrierEndsTheRequestWithoutAWord)
{
    enum class End { Abort, DeleteClient, DeleteHttpGetOwner };
    // Each way gets its own server, so the hang-up count starts at zero.
    for (const End end : {End::Abort, End::DeleteClient, End::DeleteHttpGetOwner}) {
        SCOPED_TRACE(static_cast<int>(end));
        Server server([](const Server::Request&) { return Server::kNoAnswer; });
        auto owner = std::make_unique<QObject>();
        int results = 0;
        CHttpClient* client = nullptr;
        if (end == End::DeleteHttpGetOwner) {
            HttpGet(owner.get(), server.Url("/"), {}, CP_ANSI, 0, 1, [&](const QString&) { ++results; });
        } else {
            // The client is a child of owner, so DeleteClient frees it directly and the Abort case
            // frees it with owner at the end of the iteration.
            client = new CHttpClient(QString(), owner.get());
            QObject::connect(client, &CHttpClient::Finished, [&] { ++results; });
            client->Get(server.Url("/"), {}, CP_ANSI, 0, 1);
        }
        // The request is ended only after the server holds it, so the hang-up below comes from
        // ending it.
        ASSERT_TRUE(PumpUntil([&] { return !server.Requests().empty(); }, kWaitMs));
        switch (end) {
        case End::Abort:
            client->Abort();
            EXPECT_FALSE(client->IsRunning());
            EXPECT_EQ(client->LastResult(), HttpResult::Aborted);
            break;
        case End::DeleteClient:
            delete client;
            break;
        case End::DeleteHttpGetOwner:
            owner.reset();
            break;
        }
        EXPECT_TRUE(PumpUntil([&] { return server.HangUps() == 1; }, kWaitMs)); // not the 600 s time-out
        // Delivers anything already posted, so a queued result would be counted before results is
        // checked.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(results, 0);
    }
}

TEST_F(HttpClientTest, DataFolderIsCreatedAndEmptiedOfFilesOnly)
{
    // SetUp's HttpGlobalInit has already made Data/ in the module folder, and HttpDataFolder names
    // it with its trailing slash.
    const QString data = m_module.File("Data/");
    ASSERT_TRUE(QFileInfo(data).isDir());
    EXPECT_EQ(HttpDataFolder(), data);
    ASSERT_TRUE(WriteAll(data + "a.txt", "a"));
    ASSERT_TRUE(WriteAll(data + ".hidden", "h"));
    ASSERT_TRUE(WriteAll(data + "sub/keep.txt", "k"));
    // Cleanup removes the plain and the hidden file but keeps the subfolder, the file inside it
    // and Data/ itself.
    HttpGlobalCleanup();
    EXPECT_FALSE(QFile::exists(data + "a.txt"));
    EXPECT_FALSE(QFile::exists(data + ".hidden"));
    EXPECT_EQ(ReadAll(data + "sub/keep.txt"), "k");
    EXPECT_TRUE(QFileInfo(data).isDir());
    HttpGlobalInit(); // an existing folder is fine
    EXPECT_TRUE(QFileInfo(data).isDir());
}

// A named store keeps its cookies in Data/ from one client to the next; an
// unnamed one keeps them for its own client only and writes nothing.
TEST_F(HttpClientTest, CookiesStayInMemoryUnlessAStoreIsNamed)
{
    Server server([](const Server::Request& r) {
        if (r.path == "/set")
            return Server::Response("200 OK", "x", {"Set-Cookie: sid=1; Path=/"});
        return Ok("x");
    });
    const QString data = m_module.File("Data/");
    // The first client lives only in the inner block, so the second client sees the cookie only if
    // the store outlasts the first client.
    auto cookieOfNextClient = [&](const QString& store) {
        { CHttpClient client(store); Fetch(client, server.Url("/set")); }
        CHttpClient next(store);
        Fetch(next, server.Url("/read"));
        return HasLine(server.Requests().back().head, "Cookie: sid=1");
    };
    EXPECT_FALSE(cookieOfNextClient(QString()));
    // An unnamed store leaves Data/ without any file, hidden ones included.
    EXPECT_TRUE(QDir(data).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(cookieOfNextClient(QStringLiteral("cookies.txt")));
    EXPECT_TRUE(ReadAll(data + "cookies.txt").contains("sid=1"));
}

} // namespace
