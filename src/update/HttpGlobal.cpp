#include "update/HttpGlobal.h"

#include "common/AppPaths.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
QMutex g_folderLock;
QString g_strDataFolder;

std::mutex g_clientsLock;
std::condition_variable g_clientsGone;
int g_nClients = 0;
std::atomic<bool> g_bAbort{false};

// A transfer notices the abort within its progress interval; this only bounds
// the wait should a client be kept alive outside a request.
constexpr auto kClientWaitLimit = std::chrono::seconds(5);
}

void HttpGlobalInit()
{
    const QString folder = AppStateDir() + QStringLiteral("Data/");
    {
        QMutexLocker lock(&g_folderLock);
        g_strDataFolder = folder;
    }
    QDir().mkdir(folder);
    g_bAbort = false;
    curl_global_init(CURL_GLOBAL_ALL);
}

void HttpGlobalCleanup()
{
    bool allGone;
    {
        std::unique_lock lock(g_clientsLock);
        g_bAbort = true;
        allGone = g_clientsGone.wait_for(lock, kClientWaitLimit, [] { return g_nClients == 0; });
    }
    DeleteDataFiles();
    // A client that outlived the wait still owns a handle; libcurl's global
    // state must outlive it, and the process is ending anyway.
    if (allGone)
        curl_global_cleanup();
}

void DeleteDataFiles()
{
    const QString folder = HttpDataFolder();
    if (folder.isEmpty())
        return;
    QDir dir(folder);
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : files)
        QFile::remove(dir.filePath(name));
}

QString HttpDataFolder()
{
    QMutexLocker lock(&g_folderLock);
    return g_strDataFolder;
}

bool RegisterHttpClient()
{
    std::lock_guard lock(g_clientsLock);
    if (g_bAbort)
        return false;
    ++g_nClients;
    return true;
}

void UnregisterHttpClient()
{
    {
        std::lock_guard lock(g_clientsLock);
        --g_nClients;
    }
    g_clientsGone.notify_all();
}

bool IsHttpAbortRequested()
{
    return g_bAbort.load(std::memory_order_relaxed);
}
