#include "merge/MergeScheduler.h"

#include "app/StatusLine.h"
#include "common/AppClock.h"
#include "joblist/JobList.h"
#include "merge/MergeJob.h"
#include "merge/MergeTiming.h"
#include "settings/SettingStruct.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>

#include <algorithm>
#include <system_error>

namespace {
constexpr std::uint32_t kEndHandledBits = 1 | 2 | 4;
}

MergeScheduler::MergeScheduler(JobList& jobs, SettingStruct& setting, StatusLine& status,
                               ThreadFlagWord& importFlags, QObject* parent)
    : QObject(parent), m_jobs(jobs), m_setting(setting), m_status(status), m_dwImportFlags(importFlags)
{
    m_staggerTimer.setSingleShot(true);
    connect(&m_staggerTimer, &QTimer::timeout, this, &MergeScheduler::StartPendingSlots);
}

MergeScheduler::~MergeScheduler()
{
    StopAndWait(-1);
}

MergeScheduler::StartResult MergeScheduler::OnStartMerge()
{
    const int rows = m_jobs.Model()->rowCount();
    if (rows == 0)
        return StartResult::EmptyList;
    if (m_setting.SaveToType.load() == 0 && m_setting.SavePath().isEmpty())
        return StartResult::NoSavePath;

    const int n = std::min({rows, m_setting.EffectiveMergeThreadCount(), MERGE_SLOT_COUNT});
    m_bClosing = false;
    // A press while earlier starts are still pending walks the first n slots
    // again; the ones already running are skipped at their turn.
    m_pendingStarts.clear();
    for (int slot = 0; slot < n; ++slot)
        m_pendingStarts.push_back(slot);
    if (!m_staggerTimer.isActive())
        StartPendingSlots();
    return StartResult::Started;
}

// Starts the next free pending slot, then waits 100 ms (on a timer, so the
// window keeps working) before the one after; busy slots and failed thread
// creations move on at once.
void MergeScheduler::StartPendingSlots()
{
    while (!m_pendingStarts.empty()) {
        const int slot = m_pendingStarts.front();
        m_pendingStarts.erase(m_pendingStarts.begin());
        if (StartSlot(slot)) {
            if (!m_pendingStarts.empty())
                m_staggerTimer.start(MergeTiming::Scaled(MergeTiming::kStartStaggerMs));
            return;
        }
    }
    CheckRunEnd();
}

bool MergeScheduler::StartSlot(int slot)
{
    ThreadFlagWord& flags = m_dwMergeFlags[slot];
    if (flags.load() & THREAD_RUNNING)
        return false;
    flags.store(THREAD_RUNNING);
    try {
        m_hMergeThreads[slot] = std::thread(&MergeScheduler::MergeWorkerThread, this, slot);
    } catch (const std::system_error&) {
        flags.fetch_and(~THREAD_RUNNING);
        return false;
    }
    m_bRunActive = true;
    emit SlotStarted(slot);
    return true;
}

void MergeScheduler::MergeWorkerThread(int slot)
{
    const ThreadFlagWord& flags = m_dwMergeFlags[slot];
    try {
        MergeTiming::SleepMs(slot * MergeTiming::kSlotDelayStepMs);
        RunMergePass(slot);
        ThrowIfStopRequested(flags);
        m_status.ShowStatus(QStringLiteral("处理结束"), QString(), QString(), true);
    } catch (const MergeStopSignal&) {
        m_status.ShowStatus(QStringLiteral("处理结束！！"), QString(), QString(), true);
    } catch (...) {
        m_status.ShowStatus(QStringLiteral("处理结束！"), QString(), QString(), true);
    }
    QMetaObject::invokeMethod(this, [this, slot] { OnMergeThreadDone(slot); }, Qt::QueuedConnection);
}

void MergeScheduler::RunMergePass(int slot)
{
    const ThreadFlagWord& flags = m_dwMergeFlags[slot];
    const MergeEnvironment env{m_jobs, m_status, m_setting};
    // The row count is read again before every row, so rows appended during
    // the pass are reached.
    for (int row = 0; row < m_jobs.RowCount(); ++row) {
        ThrowIfStopRequested(flags);
        const std::optional<JobList::PickedJob> job = m_jobs.PickIfWaiting(row, flags);
        ThrowIfStopRequested(flags);
        if (!job)
            continue;

        m_status.ShowStatus(QStringLiteral("正在合并处理文档"), job->name, QString(), true);
        WaitInterval(slot);

        QString outputPath;
        const int rc = MergeJob(env, slot, m_setting.SavePath(), job->name, job->path, flags, outputPath, job->id,
                                m_setting.Override.load());
        if (rc == MERGE_OK) {
            m_jobs.SetJobCell(job->id, COL_OUTPUT, outputPath);
            m_jobs.SetJobCell(job->id, COL_STATUS, JobStatus::Succeeded());
            m_status.ShowStatus(job->name, JobStatus::Succeeded(), QString(), true);
        } else if (rc == MERGE_EXISTS) {
            m_status.ShowStatus(job->name, JobStatus::AlreadyDone(), QString(), true);
            m_jobs.SetJobCell(job->id, COL_STATUS, JobStatus::AlreadyDone());
        } else {
            m_jobs.SetJobCell(job->id, COL_STATUS, JobStatus::Failed());
            m_status.ShowStatus(job->name, JobStatus::Failed(), QString(), true);
        }
    }
}

void MergeScheduler::WaitInterval(int slot)
{
    const ThreadFlagWord& flags = m_dwMergeFlags[slot];
    // Stored unsigned; a value that reads back negative means no pause.
    const std::int64_t seconds = static_cast<std::int32_t>(m_setting.Interval.load());
    const std::int64_t start = g_appClock.load();
    for (std::int64_t elapsed = 0; elapsed < seconds; elapsed = g_appClock.load() - start) {
        ThrowIfStopRequested(flags);
        m_status.ShowStatus(QStringLiteral("执行间隔："), QStringLiteral("(%1)秒").arg(seconds - elapsed), QString(),
                            false);
        MergeTiming::SleepMs(MergeTiming::kIntervalPollMs);
    }
}

void MergeScheduler::OnMergeThreadDone(int slot)
{
    if (m_hMergeThreads[slot].joinable())
        m_hMergeThreads[slot].join(); // the worker posted this as its last action
    m_dwMergeFlags[slot].fetch_and(~kEndHandledBits);
    emit SlotFinished(slot);
    CheckRunEnd();
}

// The run is over once no slot has a thread and no staggered start is pending.
void MergeScheduler::CheckRunEnd()
{
    if (!m_bRunActive || AnySlotHasThread() || !m_pendingStarts.empty())
        return;
    m_bRunActive = false;
    if (m_bClosing)
        return;
    m_status.ShowStatus(QStringLiteral("合并已全部结束"), QString(), QString(), true);
    const bool shutdown = m_setting.ShutdownWindows.load() != 0;
    if (shutdown)
        m_status.ShowStatus(QStringLiteral("自动关机"), QString(), QString(), true);
    emit RunFinished();
    if (shutdown)
        emit ShutdownPromptRequested();
}

void MergeScheduler::OnStopMerge()
{
    m_dwImportFlags.fetch_or(THREAD_STOP);
    StopAllMergeSlots();
}

void MergeScheduler::StopAllMergeSlots()
{
    for (ThreadFlagWord& flags : m_dwMergeFlags)
        flags.fetch_or(THREAD_STOP);
    m_staggerTimer.stop();
    if (!m_pendingStarts.empty()) {
        m_pendingStarts.clear();
        // Every worker may have ended while starts were pending.
        QMetaObject::invokeMethod(this, &MergeScheduler::CheckRunEnd, Qt::QueuedConnection);
    }
}

bool MergeScheduler::AnySlotHasThread() const
{
    return std::any_of(m_hMergeThreads.begin(), m_hMergeThreads.end(),
                       [](const std::thread& t) { return t.joinable(); });
}

bool MergeScheduler::IsRunning() const
{
    return AnySlotHasThread();
}

bool MergeScheduler::SlotHasThread(int slot) const
{
    return m_hMergeThreads[slot].joinable();
}

const ThreadFlagWord& MergeScheduler::SlotFlags(int slot) const
{
    return m_dwMergeFlags[slot];
}

bool MergeScheduler::StopAndWait(int timeoutMs)
{
    m_bClosing = true;
    StopAllMergeSlots();
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the loop to look at the clock when no event comes
    tick.start(5);
    // Workers may wait in calls onto this thread: keep serving them (but not
    // the user) until each has posted its end and been joined.
    while (AnySlotHasThread()) {
        if (timeoutMs >= 0 && clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
