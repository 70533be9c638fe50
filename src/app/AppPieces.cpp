/*
 * Builds the program's pieces and takes them down again. The constructor wires the scan, list
 * files and scheduler to the shared job list, settings and status line. Release, which the
 * destructor also runs, stops the scheduler before dropping all three.
 */
#include "app/AppPieces.h"

#include "common/AppPaths.h"
#include "common/PathCodec.h"
#include "joblist/FolderScan.h"
#include "joblist/ListFileManager.h"
#include "merge/MergeScheduler.h"

// m_status, m_jobs and m_setting are declared before these members, so they are already built
// here. The scheduler comes after the list files because it takes their import flags.
AppPieces::AppPieces()
    : m_scanner(std::make_unique<FolderScanner>(m_jobs, *m_status)),
      m_listFiles(std::make_unique<ListFileManager>(m_jobs, *m_status)),
      m_scheduler(std::make_unique<MergeScheduler>(m_jobs.SharedStore(), m_setting, m_status,
                                                   m_listFiles->ImportFlags()))
{
}

AppPieces::~AppPieces()
{
    Release(MergeScheduler::kDestroyWaitMs);
}

void AppPieces::LoadSettings()
{
    MakeFolderPath(AppConfigDir());
    QString lastList;
    if (!::LoadSettings(*m_setting, lastList))
        m_status->ShowStatus(QStringLiteral("设置文件无法读取"), SettingsFilePath(), QStringLiteral("设置将不会保存"), true);
    m_listFiles->SetLastListFromSettings(lastList);
}

void AppPieces::SaveListWithoutQuestions()
{
    if (m_jobs.Store().RowCount() > 0 && !m_listFiles->NeedsExportQuestion())
        m_listFiles->Autosave();
}

void AppPieces::Release(int waitMs)
{
    // Once released the scheduler is null, so a second call does nothing.
    if (!m_scheduler)
        return;
    const bool wasRunning = m_scheduler->IsRunning();
    m_scheduler->StopAllMergeSlots();
    m_scheduler->StopAndWait(waitMs);
    // Jobs that ended while the workers stopped (a "生成PDF" pause runs to
    // its end) have their results in the current list file too.
    if (wasRunning)
        m_listFiles->Autosave();
    m_scanner.reset();
    m_listFiles.reset();
    m_scheduler.reset();
}
