#pragma once
#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <map>
#include <string>

// One libcurl easy handle and the buffers of the request made through it. Used
// only by the thread that made it; never copied.
class CHttpClient {
public:
    // An empty cookie name keeps cookies in memory for this client only.
    explicit CHttpClient(const QString& cookieName = QString());
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Adds or replaces one request header; lines go out in name order.
    void SetHeader(const QString& name, const QString& value);

    // The decoded body (or the header bytes when headOnly), cut at its first
    // NUL; empty when the transfer failed. Status codes are not looked at.
    // Either code page decodes in the locale's character set (common/CodePage.h).
    QString Get(const QString& url, const QString& referer, int codePage, int headOnly, int follow);

    // One GET (a HEAD while headOnly is in force); true on libcurl success.
    bool Perform(const QString& url, int follow);

    // The defaults are 20 s to connect and 600 s for the whole transfer.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);
    // While *flag is true the transfer is aborted (noticed within about 200 ms).
    void SetAbortFlag(const std::atomic<bool>* flag) { m_pAbort = flag; }
    // A response whose body or header bytes grow beyond maxBytes fails the
    // transfer, so a hostile server cannot fill the memory.
    void SetResponseLimit(std::size_t maxBytes) { m_nMaxResponseBytes = maxBytes; }

    CURLcode LastResult() const { return m_lastResult; }
    const std::string& BodyBytes() const { return m_strBody; }
    const std::string& HeaderBytes() const { return m_strHeader; }

private:
    struct Sink {
        std::string* buffer;
        const std::size_t* maxBytes;
    };
    static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
    static int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    std::map<std::string, std::string> m_headers;
    std::string m_strCookiePath;
    CURL* m_hCurl = nullptr;
    bool m_bRegistered = false;
    CURLcode m_lastResult = CURLE_OK;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    std::string m_strBody;
    std::string m_strHeader;
    const std::atomic<bool>* m_pAbort = nullptr;
    std::size_t m_nMaxResponseBytes = std::numeric_limits<std::size_t>::max();
    Sink m_bodySink{&m_strBody, &m_nMaxResponseBytes};
    Sink m_headerSink{&m_strHeader, &m_nMaxResponseBytes};
};

// One complete request on a fresh client; the way the program fetches. abort,
// when given, ends the transfer early while it is true; a response larger than
// maxBytes fails like any other transfer.
QString HttpGet(const QString& url, const QString& referer, int codePage, int headOnly, int follow,
                const std::atomic<bool>* abort = nullptr,
                std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
