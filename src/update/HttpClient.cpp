#include "update/HttpClient.h"

#include "common/CodePage.h"
#include "update/HttpGlobal.h"

#include <algorithm>

namespace {
constexpr long kConnectTimeoutSeconds = 20;
constexpr long kTotalTimeoutSeconds = 600;
// As browsers do, a chain of redirects ends after a handful: a server that
// sends the client round in circles gets a failed request.
constexpr long kMaxRedirects = 5;

// Only web requests: a redirect must not lead libcurl to file:, ftp: and the like.
constexpr const char* kProtocols = "http,https";

std::string Narrow(const QString& text)
{
    return UnicodeToAscii(text).toStdString();
}
}

CHttpClient::CHttpClient(const QString& cookieName)
{
    m_bRegistered = RegisterHttpClient();
    if (!m_bRegistered)
        return; // the program is quitting: no handle, every request fails
    m_hCurl = curl_easy_init();
    if (!m_hCurl)
        return;
    curl_easy_setopt(m_hCurl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(m_hCurl, CURLOPT_WRITEFUNCTION, &CHttpClient::WriteCallback);
    curl_easy_setopt(m_hCurl, CURLOPT_HEADERFUNCTION, &CHttpClient::WriteCallback);
    curl_easy_setopt(m_hCurl, CURLOPT_WRITEDATA, &m_bodySink);
    curl_easy_setopt(m_hCurl, CURLOPT_HEADERDATA, &m_headerSink);
    curl_easy_setopt(m_hCurl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(m_hCurl, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    // Requests run on worker threads: no signals for time-outs.
    curl_easy_setopt(m_hCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_hCurl, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(m_hCurl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(m_hCurl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(m_hCurl, CURLOPT_XFERINFOFUNCTION, &CHttpClient::ProgressCallback);
    curl_easy_setopt(m_hCurl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_hCurl, CURLOPT_NOPROGRESS, 0L);

    SetHeader(QStringLiteral("User-Agent"),
              QStringLiteral("Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
                             "Chrome/31.0.1650.63 Safari/537.36"));
    SetHeader(QStringLiteral("Connection"), QStringLiteral("Keep-Alive"));
    SetHeader(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"));

    // An empty file name turns the cookie engine on without reading a file, so
    // cookies set inside a redirect chain travel on. A jar is named only for a
    // named store: libcurl would otherwise try to save to "" at clean-up.
    if (!cookieName.isEmpty() && !HttpDataFolder().isEmpty())
        m_strCookiePath = Narrow(HttpDataFolder() + cookieName);
    curl_easy_setopt(m_hCurl, CURLOPT_COOKIEFILE, m_strCookiePath.c_str());
    if (!m_strCookiePath.empty())
        curl_easy_setopt(m_hCurl, CURLOPT_COOKIEJAR, m_strCookiePath.c_str());
}

CHttpClient::~CHttpClient()
{
    if (m_hCurl)
        curl_easy_cleanup(m_hCurl);
    if (m_bRegistered)
        UnregisterHttpClient();
}

void CHttpClient::SetHeader(const QString& name, const QString& value)
{
    m_headers[Narrow(name)] = Narrow(value);
}

void CHttpClient::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
    if (!m_hCurl)
        return;
    curl_easy_setopt(m_hCurl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    curl_easy_setopt(m_hCurl, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
}

QString CHttpClient::Get(const QString& url, const QString& referer, int /*codePage*/, int headOnly, int follow)
{
    if (!referer.isEmpty())
        SetHeader(QStringLiteral("Referer"), referer);
    if (headOnly && m_hCurl)
        curl_easy_setopt(m_hCurl, CURLOPT_NOBODY, 1L);
    if (!Perform(url, follow))
        return QString();
    curl_easy_setopt(m_hCurl, CURLOPT_NOBODY, 0L);
    const std::string& bytes = headOnly ? m_strHeader : m_strBody;
    return AsciiToUnicode(QByteArray::fromStdString(bytes));
}

bool CHttpClient::Perform(const QString& url, int follow)
{
    if (url.isEmpty())
        return false;
    if (!m_hCurl) {
        m_lastResult = CURLE_FAILED_INIT;
        return false;
    }
    const std::string narrowUrl = Narrow(url);
    m_strBody.clear();
    m_strHeader.clear();

    curl_slist* list = nullptr;
    for (const auto& [name, value] : m_headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());

    curl_easy_setopt(m_hCurl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(m_hCurl, CURLOPT_URL, narrowUrl.c_str());
    curl_easy_setopt(m_hCurl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    if (follow)
        curl_easy_setopt(m_hCurl, CURLOPT_AUTOREFERER, 1L);
    curl_easy_setopt(m_hCurl, CURLOPT_POST, 0L);

    m_lastResult = curl_easy_perform(m_hCurl);

    curl_easy_setopt(m_hCurl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    return m_lastResult == CURLE_OK;
}

size_t CHttpClient::WriteCallback(char* data, size_t size, size_t count, void* user)
{
    if (!user)
        return 0;
    const auto* sink = static_cast<const Sink*>(user);
    const size_t bytes = size * count;
    if (bytes > *sink->maxBytes - std::min(sink->buffer->size(), *sink->maxBytes))
        return 0; // over the limit: libcurl ends the transfer with a write error
    sink->buffer->append(data, bytes);
    return bytes;
}

int CHttpClient::ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* client = static_cast<const CHttpClient*>(user);
    const bool aborted = IsHttpAbortRequested() || (client->m_pAbort && client->m_pAbort->load());
    return aborted ? 1 : 0;
}

QString HttpGet(const QString& url, const QString& referer, int codePage, int headOnly, int follow,
                const std::atomic<bool>* abort, std::size_t maxBytes)
{
    CHttpClient client;
    client.SetAbortFlag(abort);
    client.SetResponseLimit(maxBytes);
    return client.Get(url, referer, codePage, headOnly, follow);
}
