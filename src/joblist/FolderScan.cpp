#include "joblist/FolderScan.h"

#include "app/StatusLine.h"
#include "joblist/FolderWalk.h"
#include "joblist/JobList.h"

#include <QMetaObject>

namespace {

// The text after the last "/" of a chosen folder: empty for "/".
QString LastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

FolderScanner::FolderScanner(JobList& jobs, StatusLine& status, QObject* parent)
    : QObject(parent), m_jobs(jobs), m_status(status), m_hScanThread(jobs)
{
}

FolderScanner::~FolderScanner()
{
    m_dwScanFlags.fetch_or(THREAD_STOP);
    // The thread's end message dies with this object; only the thread is joined.
    m_hScanThread.Join();
}

FolderScanner::AddResult FolderScanner::OnAddFolder(const QString& chosenRoot)
{
    m_strScanRoot = chosenRoot;
    if (m_jobs.IsFolderListed(m_strScanRoot))
        return AddResult::AlreadyListed;
    if (IsRunning())
        return AddResult::Busy;
    m_hScanThread.Join(); // an ended scan is always collected already; be sure
    m_dwScanFlags = THREAD_RUNNING;
    // The thread gets its own copy of the root: the next pick may change ours.
    const QString root = m_strScanRoot;
    if (!m_hScanThread.Start([this, root] { ScanThreadProc(root); }))
        m_dwScanFlags.fetch_and(~THREAD_RUNNING);
    return AddResult::Started;
}

bool FolderScanner::IsRunning() const
{
    return (m_dwScanFlags.load() & THREAD_RUNNING) != 0;
}

bool FolderScanner::WaitForIdle(int timeoutMs)
{
    return ServeEventsUntil([this] { return !IsRunning(); }, timeoutMs);
}

void FolderScanner::ScanThreadProc(const QString& root)
{
    QString outcome = QStringLiteral("执行完成");
    try {
        ScanFolder(LastComponent(root), root);
    } catch (...) {
        outcome = QStringLiteral("执行被终止");
    }
    try {
        m_status.ShowStatus(QStringLiteral("添加文件夹"), outcome, QString(), true);
    } catch (...) {
    }
    QMetaObject::invokeMethod(this, &FolderScanner::OnScanDone, Qt::QueuedConnection);
}

void FolderScanner::ScanFolder(const QString& name, const QString& path)
{
    auto addFolder = [this](const QString& folderName, const QString& folderPath, int pdfCount) {
        if (!m_jobs.TryAddFolder(folderPath))
            return; // listed already: passed over silently
        if (pdfCount >= 2)
            m_jobs.InsertJob(folderName, folderPath, QString(), JobStatus::Waiting());
        else if (pdfCount == 0)
            m_status.ShowStatus(folderName, QStringLiteral("该目录没有pdf文件"), QString(), true);
        else
            m_status.ShowStatus(folderName, QStringLiteral("该目录仅有1个pdf文件"), QString(), true);
    };
    WalkFolders(name, path, addFolder, m_dwScanFlags);
}

void FolderScanner::OnScanDone()
{
    m_hScanThread.Join();
    m_dwScanFlags.fetch_and(~std::uint32_t(7));
    emit ScanDone();
}
