#include "joblist/FolderScan.h"

#include "common/EventReporter.h"
#include "joblist/FolderWalk.h"
#include "joblist/JobList.h"


namespace {

// The text after the last "/" of a chosen folder: empty for "/".
QString LastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

FolderScanner::FolderScanner(JobList& jobs, EventReporter& status, QObject* parent)
    : QObject(parent), m_jobs(jobs), m_status(status)
{
}

// The task asks a running walk to stop and joins it; its end notice dies with it.
FolderScanner::~FolderScanner() = default;

FolderScanner::AddResult FolderScanner::OnAddFolder(const QString& chosenRoot)
{
    m_strScanRoot = chosenRoot;
    if (m_jobs.IsFolderListed(m_strScanRoot))
        return AddResult::AlreadyListed;
    if (IsRunning())
        return AddResult::Busy;
    // The thread gets its own copy of the root: the next pick may change ours.
    const QString root = m_strScanRoot;
    m_hScanThread.Start([this, root](const ThreadFlagWord& flags) { ScanThreadProc(root, flags); },
                        [this] { OnScanDone(); });
    return AddResult::Started;
}

bool FolderScanner::IsRunning() const
{
    return m_hScanThread.IsRunning();
}

bool FolderScanner::WaitForIdle(int timeoutMs)
{
    return m_hScanThread.Join(timeoutMs);
}

void FolderScanner::ScanThreadProc(const QString& root, const ThreadFlagWord& flags)
{
    QString outcome = StatusText::ScanDone();
    try {
        ScanFolder(LastComponent(root), root, flags);
    } catch (...) {
        outcome = StatusText::ScanAborted();
    }
    try {
        m_status.ShowStatus(StatusText::AddFolder(), outcome, QString(), true);
    } catch (...) {
    }
}

void FolderScanner::ScanFolder(const QString& name, const QString& path, const ThreadFlagWord& flags)
{
    auto addFolder = [this](const QString& folderName, const QString& folderPath, int pdfCount) {
        if (!m_jobs.TryAddFolder(folderPath))
            return; // listed already: passed over silently
        if (pdfCount >= 2)
            m_jobs.InsertJob(folderName, folderPath, QString(), JobState::Waiting());
        else if (pdfCount == 0)
            m_status.ShowStatus(folderName, StatusText::NoPdf(), QString(), true);
        else
            m_status.ShowStatus(folderName, StatusText::OnePdf(), QString(), true);
    };
    WalkFolders(name, path, addFolder, flags);
}

// The task has joined the thread and cleared its running bits.
void FolderScanner::OnScanDone()
{
    m_jobs.Model()->Present();
    emit ScanDone();
}
