#include "update/HttpClient.h"

#include "common/CodePage.h"
#include "update/HttpGlobal.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSaveFile>

#include <algorithm>
#include <utility>

namespace {
constexpr std::chrono::seconds kConnectTimeout{20};
constexpr std::chrono::seconds kTotalTimeout{600};
// As browsers do, a chain of redirects ends after a handful: a server that
// sends the client round in circles gets a failed request.
constexpr int kMaxRedirects = 5;

QByteArray Narrow(const QString& text)
{
    return UnicodeToAscii(text);
}

// Only web requests: neither the address nor a redirect may lead to file:,
// ftp: and the like.
bool IsWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// An address without a scheme is taken as a web address, as the user would
// type it ("127.0.0.1:8080/update.xml").
QUrl WebUrl(const QString& text)
{
    return text.contains(QStringLiteral("://")) ? QUrl(text) : QUrl::fromUserInput(text);
}

// The server answered with an error status (4xx, 5xx): its body is the result
// like any other. Anything else but NoError is a failed transfer.
bool IsStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// The proxies the environment names (http_proxy, no_proxy, ...), as command
// line tools use them.
class SystemProxies : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override { return systemProxyForQuery(query); }
};

} // namespace

// The client's cookies: in memory, and for a named store also in a file in
// Data/, one Set-Cookie line per cookie, session cookies included.
class CHttpClient::CookieStore : public QNetworkCookieJar {
public:
    explicit CookieStore(QString path, QObject* parent) : QNetworkCookieJar(parent), m_path(std::move(path))
    {
        QFile file(m_path);
        if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly))
            return;
        QList<QNetworkCookie> cookies;
        while (!file.atEnd())
            cookies += QNetworkCookie::parseCookies(file.readLine().trimmed());
        setAllCookies(cookies);
    }

    void Save() const
    {
        if (m_path.isEmpty())
            return;
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        for (const QNetworkCookie& cookie : allCookies())
            file.write(cookie.toRawForm() + '\n');
        file.commit();
    }

private:
    QString m_path;
};

CHttpClient::CHttpClient(const QString& cookieName, QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager->setProxyFactory(new SystemProxies);
    const QString cookiePath =
        cookieName.isEmpty() || HttpDataFolder().isEmpty() ? QString() : HttpDataFolder() + cookieName;
    m_cookies = new CookieStore(cookiePath, m_manager);
    m_manager->setCookieJar(m_cookies);

    SetHeader(QStringLiteral("User-Agent"),
              QStringLiteral("Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
                             "Chrome/31.0.1650.63 Safari/537.36"));
    SetHeader(QStringLiteral("Connection"), QStringLiteral("Keep-Alive"));
    SetHeader(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"));

    m_connectTimer.setSingleShot(true);
    m_totalTimer.setSingleShot(true);
    SetTimeouts(kConnectTimeout, kTotalTimeout);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] { End(HttpResult::TimedOut); });
    connect(&m_totalTimer, &QTimer::timeout, this, [this] { End(HttpResult::TimedOut); });
}

CHttpClient::~CHttpClient()
{
    Abort();
    m_cookies->Save();
}

void CHttpClient::SetHeader(const QString& name, const QString& value)
{
    m_headers[Narrow(name)] = Narrow(value);
}

void CHttpClient::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
    m_connectTimer.setInterval(connect);
    m_totalTimer.setInterval(total);
}

void CHttpClient::Get(const QString& url, const QString& referer, int /*codePage*/, int headOnly, int follow)
{
    Abort();
    if (!referer.isEmpty())
        SetHeader(QStringLiteral("Referer"), referer);
    m_bHeadOnly = headOnly != 0;
    m_bFollow = follow != 0;
    m_nRedirects = 0;
    m_body.clear();
    m_header.clear();
    m_bRunning = true;
    const HttpResult sent = url.isEmpty() ? HttpResult::NoUrl : Perform(WebUrl(url), QByteArray());
    if (sent != HttpResult::Ok)
        return End(sent);
    m_totalTimer.start();
}

HttpResult CHttpClient::Perform(const QUrl& url, const QByteArray& referer)
{
    if (!url.isValid())
        return HttpResult::Failed;
    if (!IsWebScheme(url))
        return HttpResult::UnsupportedScheme;
    QNetworkRequest request(url);
    std::map<QByteArray, QByteArray> headers = m_headers;
    if (!referer.isEmpty())
        headers.try_emplace("Referer", referer); // a Referer set by the caller stays
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    m_reply = m_bHeadOnly ? m_manager->head(request) : m_manager->get(request);
    // Connected once the request is on its way; the TLS handshake counts as connecting.
    connect(m_reply, &QNetworkReply::requestSent, &m_connectTimer, &QTimer::stop);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &CHttpClient::OnMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &CHttpClient::OnReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &CHttpClient::OnReplyFinished);
    m_connectTimer.start();
    return HttpResult::Ok;
}

void CHttpClient::OnMetaData()
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const bool http2 = m_reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    QByteArray head = (http2 ? "HTTP/2 " : "HTTP/1.1 ") + status.toByteArray() + ' '
                      + m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray() + "\r\n";
    for (const auto& [name, values] : m_reply->rawHeaderPairs()) {
        for (const QByteArray& value : values.split('\n')) // repeated Set-Cookie lines come joined
            head += name + ": " + value + "\r\n";
    }
    if (!Append(m_header, head + "\r\n"))
        End(HttpResult::TooLarge);
}

void CHttpClient::OnReadyRead()
{
    const QByteArray bytes = m_reply->readAll();
    if (!IsRedirect() && !Append(m_body, bytes)) // a redirect's own body is not kept
        End(HttpResult::TooLarge);
}

void CHttpClient::OnReplyFinished()
{
    OnReadyRead();
    if (!m_reply)
        return; // over the limit
    const QNetworkReply::NetworkError error = m_reply->error();
    const bool answered = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!answered || (error != QNetworkReply::NoError && !IsStatusError(error)))
        return End(HttpResult::Failed);
    if (!IsRedirect())
        return End(HttpResult::Ok);
    const QUrl from = m_reply->url();
    const QUrl to = from.resolved(QUrl::fromEncoded(m_reply->rawHeader("Location")));
    DropReply();
    if (++m_nRedirects > kMaxRedirects)
        return End(HttpResult::TooManyRedirects);
    const HttpResult sent = Perform(to, from.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment).toEncoded());
    if (sent != HttpResult::Ok)
        End(sent);
}

bool CHttpClient::IsRedirect() const
{
    // As command line tools do: any 3xx but 304 that names where to go.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return m_bFollow && status >= 300 && status < 400 && status != 304 && m_reply->hasRawHeader("Location");
}

bool CHttpClient::Append(QByteArray& buffer, const QByteArray& bytes)
{
    const std::size_t held = std::min(static_cast<std::size_t>(buffer.size()), m_nMaxResponseBytes);
    if (static_cast<std::size_t>(bytes.size()) > m_nMaxResponseBytes - held)
        return false;
    buffer += bytes;
    return true;
}

void CHttpClient::End(HttpResult result)
{
    DropReply();
    m_connectTimer.stop();
    m_totalTimer.stop();
    m_bRunning = false;
    m_lastResult = result;
    const QString text = result == HttpResult::Ok ? AsciiToUnicode(m_bHeadOnly ? m_header : m_body)
                                                  : QString();
    // Told from the event loop, never from inside the network's own signals,
    // so that a receiver may delete the client.
    QMetaObject::invokeMethod(this, [this, request = m_nRequest, text] {
        if (request == m_nRequest)
            emit Finished(text);
    }, Qt::QueuedConnection);
}

void CHttpClient::Abort()
{
    ++m_nRequest; // a result not told yet is not told any more
    if (!m_bRunning)
        return;
    DropReply();
    m_connectTimer.stop();
    m_totalTimer.stop();
    m_bRunning = false;
    m_lastResult = HttpResult::Aborted;
}

void CHttpClient::DropReply()
{
    QNetworkReply* reply = std::exchange(m_reply, nullptr);
    if (!reply)
        return;
    const bool inFlight = !reply->isFinished();
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
    // An aborted reply would leave its connection open in the cache: the
    // server is to see the client hang up now.
    if (inFlight)
        m_manager->clearConnectionCache();
}

CHttpClient* HttpGet(QObject* owner, const QString& url, const QString& referer, int codePage, int headOnly,
                     int follow, std::function<void(const QString&)> done, std::size_t maxBytes)
{
    auto* client = new CHttpClient(QString(), owner);
    client->SetResponseLimit(maxBytes);
    QObject::connect(client, &CHttpClient::Finished, client, [client, done = std::move(done)](const QString& text) {
        // Still the owner's child until then, so it goes with the owner
        // should done destroy it.
        client->deleteLater();
        if (done)
            done(text);
    });
    client->Get(url, referer, codePage, headOnly, follow);
    return client;
}
