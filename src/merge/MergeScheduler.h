#pragma once
#include "common/ThreadFlags.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

class JobList;
class SettingStruct;
class StatusLine;

// Runs the job list on up to 100 worker threads. Lives on the UI thread, owned
// by the main window: starts, stops and collects the workers there; the workers
// reach the list and the status line only through their thread-safe calls.
class MergeScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr int MERGE_SLOT_COUNT = 100;

    MergeScheduler(JobList& jobs, SettingStruct& setting, StatusLine& status, ThreadFlagWord& importFlags,
                   QObject* parent = nullptr);
    // Stops and joins every worker, serving UI events while they finish. The
    // job list must outlive the scheduler.
    ~MergeScheduler() override;

    enum class StartResult { Started, EmptyList, NoSavePath };
    // Start button. The caller shows "用户文档列表为空" / "请选择保存目录".
    // The first worker starts at once, the others 100 ms apart from a timer.
    StartResult OnStartMerge();
    // Stop button: stop mark into the import's flag word, then every slot.
    void OnStopMerge();
    // Stop mark into all 100 slots; staggered starts still pending are dropped.
    void StopAllMergeSlots();
    // Any slot has a thread.
    bool IsRunning() const;
    // For closing: stops every slot, serves UI events and joins the workers.
    // true when all have ended within `timeoutMs` (negative: no limit). A run
    // ended this way reports no end of run and asks for no shutdown.
    bool StopAndWait(int timeoutMs);
    const ThreadFlagWord& SlotFlags(int slot) const;
    bool SlotHasThread(int slot) const;

signals:
    // The last worker has ended ("合并已全部结束" shown).
    void RunFinished();
    // Right after RunFinished when ShutdownWindows is set ("自动关机" shown);
    // the window opens the countdown from a queued connection, not inside
    // the end handling.
    void ShutdownPromptRequested();
    void SlotStarted(int slot);
    void SlotFinished(int slot);

private:
    void StartPendingSlots();
    bool StartSlot(int slot);
    void MergeWorkerThread(int slot);
    void RunMergePass(int slot);
    void WaitInterval(int slot);
    void OnMergeThreadDone(int slot);
    bool AnySlotHasThread() const;
    void CheckRunEnd();

    JobList& m_jobs;
    SettingStruct& m_setting;
    StatusLine& m_status;
    ThreadFlagWord& m_dwImportFlags;

    std::array<std::thread, MERGE_SLOT_COUNT> m_hMergeThreads;
    std::array<ThreadFlagWord, MERGE_SLOT_COUNT> m_dwMergeFlags{};
    std::vector<int> m_pendingStarts; // slots still to start in this press, in order
    QTimer m_staggerTimer;
    bool m_bRunActive = false; // a thread was started and the end not yet reported
    bool m_bClosing = false;   // StopAndWait: the end of the run is not reported
};
