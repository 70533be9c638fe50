#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>

class QNetworkAccessManager;
class QNetworkReply;

// How the last request of a client ended.
enum class HttpResult {
    Ok,                // the server answered, whatever its status code
    NoUrl,             // nothing was sent: the address was empty
    UnsupportedScheme, // not http or https, also where a redirect pointed
    TooManyRedirects,  // more than five redirects in a row
    TooLarge,          // body or header bytes beyond the response limit
    TimedOut,          // no connection in time, or the whole request took too long
    Failed,            // any other failure: name lookup, connection, transfer
    Aborted,           // ended by its owner
};

// One request at a time on the event loop, with its own connections and its
// own cookies. Used on the thread that made it; never copied. Destroying the
// client aborts a request in flight without a word; a receiver of Finished may
// do so.
class CHttpClient : public QObject {
    Q_OBJECT
public:
    // An empty cookie name keeps cookies in memory for this client only; a
    // named store is read from Data/ when the client is made and written back
    // when it goes.
    explicit CHttpClient(const QString& cookieName = QString(), QObject* parent = nullptr);
    ~CHttpClient() override;

    // Adds or replaces one request header; lines go out in name order.
    void SetHeader(const QString& name, const QString& value);
    // The defaults are 20 s to connect and 600 s for the whole request,
    // redirects included.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);
    // A response whose body or header bytes grow beyond maxBytes fails the
    // request, so a hostile server cannot fill the memory.
    void SetResponseLimit(std::size_t maxBytes) { m_nMaxResponseBytes = maxBytes; }

    // Starts a GET (a HEAD when headOnly), following redirects when follow is
    // set; a request still in flight is aborted first. Finished follows on the
    // event loop, also when nothing could be sent. Either code page decodes
    // in the locale's character set (common/CodePage.h).
    void Get(const QString& url, const QString& referer, int codePage, int headOnly, int follow);
    // Ends the request in flight; Finished does not follow, not even for a
    // request that ended but has not been told yet.
    void Abort();
    bool IsRunning() const { return m_bRunning; }

    HttpResult LastResult() const { return m_lastResult; }
    const QByteArray& BodyBytes() const { return m_body; }
    // The status and header lines of every response of the request, each
    // response ending in an empty line.
    const QByteArray& HeaderBytes() const { return m_header; }

signals:
    // The body (or the header bytes when headOnly) decoded with the code page
    // and cut at its first NUL; empty when the request failed. Status codes
    // are not looked at: an error page comes back like any other body.
    void Finished(const QString& text);

private:
    class CookieStore;

    // Sends one request of the chain (referer: the automatic Referer of a
    // redirect's follow-up); Ok when it went out.
    HttpResult Perform(const QUrl& url, const QByteArray& referer);
    void OnMetaData();
    void OnReadyRead();
    void OnReplyFinished();
    bool IsRedirect() const;
    bool Append(QByteArray& buffer, const QByteArray& bytes);
    // Ends the request; Finished follows from the event loop.
    void End(HttpResult result);
    void DropReply();

    QNetworkAccessManager* m_manager;
    CookieStore* m_cookies = nullptr;
    std::map<QByteArray, QByteArray> m_headers;
    QNetworkReply* m_reply = nullptr;
    QTimer m_connectTimer;
    QTimer m_totalTimer;
    bool m_bHeadOnly = false;
    bool m_bFollow = false;
    bool m_bRunning = false;
    quint64 m_nRequest = 0;
    int m_nRedirects = 0;
    HttpResult m_lastResult = HttpResult::Ok;
    QByteArray m_body;
    QByteArray m_header;
    std::size_t m_nMaxResponseBytes = std::numeric_limits<std::size_t>::max();
};

// One complete request on a fresh client, the way the program fetches: done
// gets the client's Finished text on the event loop, and may destroy owner.
// The client is owner's child: destroying owner, or the client, aborts the
// request and done never runs. After done the client deletes itself.
CHttpClient* HttpGet(QObject* owner, const QString& url, const QString& referer, int codePage, int headOnly,
                     int follow, std::function<void(const QString&)> done,
                     std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
