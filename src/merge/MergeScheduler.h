#pragma once
#include "common/AppClock.h"
#include "common/BackgroundTask.h"
#include "common/ThreadFlags.h"
#include "joblist/JobStatus.h"
#include "merge/MergeJob.h"

#include <QObject>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class EventReporter;
class JobStore;
class ProgressClock;
class SettingStruct;

// Runs the job list on up to 100 worker threads. Lives on the UI thread, owned
// by the main window: starts, stops and collects the workers there. A worker
// holds its own references to the job store, the settings and the reporter, so
// closing can leave a worker that does not stop in time without waiting for it.
class MergeScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr int MERGE_SLOT_COUNT = MergeLimits::kMaxThreads;
    // How long destroying the scheduler waits for workers to stop.
    static constexpr int kDestroyWaitMs = 8000;

    using JobRunner = std::function<MergeOutcome(const MergeJobContext&)>;

    // A job that has ended: its outcome (nothing when a stop ended it) and how
    // long it took from being taken, on the run's clock.
    struct JobEnd {
        const MergeJobContext& job;
        const MergeOutcome* outcome;
        Clock::Duration took;
    };
    // Called on the worker's thread after the job's final state is set; must
    // be thread-safe and must not call into the scheduler.
    using JobEndObserver = std::function<void(const JobEnd&)>;

    // How runs go where no window shows them.
    struct RunOptions {
        bool showProgress = true; // the count and the pauses that exist for the eye
        bool offerPowerOff = true; // the power-off setting applies after a run
        int threadCount = 0;      // workers; 0: the settings' count
    };

    // Every pause of a run, its count and the stagger of its starts run on
    // `clock`, which must outlive the workers.
    MergeScheduler(std::shared_ptr<JobStore> jobs, std::shared_ptr<const SettingStruct> setting,
                   std::shared_ptr<EventReporter> report, ThreadFlagWord& importFlags, Clock& clock = *g_appClock,
                   QObject* parent = nullptr);
    // Stops the workers and waits for them within kDestroyWaitMs (no more
    // after StopAndWait has run out); workers still running are left behind.
    ~MergeScheduler() override;

    // What runs one job (MergeJob unless a test says otherwise).
    void SetJobRunner(JobRunner runner);
    void SetJobEndObserver(JobEndObserver observer);
    void SetRunOptions(const RunOptions& options);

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
    // true when all have ended within `timeoutMs` (negative: no limit); the
    // workers that have not are left to end on their own. A run ended this
    // way reports no end of run and asks for no shutdown.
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
    // A run begins: emitted on this thread before its first worker starts, so
    // no row has been taken yet.
    void RunStarting();
    void SlotStarted(int slot);
    void SlotFinished(int slot);

private:
    // Everything a worker uses, shared with it.
    struct Engine {
        std::shared_ptr<JobStore> jobs;
        std::shared_ptr<const SettingStruct> setting;
        std::shared_ptr<EventReporter> report;
        JobRunner runJob;
        JobEndObserver jobEnded;
        RunOptions options;
        Clock& clock;
        // The workers' count; its thread ends with the last of them.
        std::shared_ptr<ProgressClock> progress;
    };
    // A run's output plan, made once, by the first of its workers: a list of
    // 100,000 rows takes a fraction of a second, which the window must not wait.
    struct RunPlan {
        std::once_flag made;
    };
    static void MergeWorkerThread(const Engine& engine, RunPlan& plan, int slot, const ThreadFlagWord& flags);
    static void RunMergePass(const Engine& engine, int slot, const ThreadFlagWord& flags);
    static void WaitInterval(const Engine& engine, const ThreadFlagWord& flags);
    static void RunOneJob(const Engine& engine, const MergeJobContext& job);
    // A copy of the engine with `change` made, for the next workers started.
    void ChangeEngine(const std::function<void(Engine&)>& change);

    void StartPendingSlots();
    bool StartSlot(int slot);
    void OnMergeThreadDone(int slot);
    bool AnySlotHasThread() const;
    void CheckRunEnd();

    std::shared_ptr<Engine> m_engine;
    std::shared_ptr<RunPlan> m_runPlan = std::make_shared<RunPlan>();
    ThreadFlagWord& m_dwImportFlags;

    std::array<BackgroundTask, MERGE_SLOT_COUNT> m_hMergeThreads;
    std::vector<int> m_pendingStarts; // slots still to start in this press, in order
    ClockTimer m_staggerTimer;
    bool m_bRunActive = false;  // a thread was started and the end not yet reported
    bool m_bClosing = false;    // StopAndWait: the end of the run is not reported
    bool m_bWaitSpent = false;  // StopAndWait ran out: destroying waits no more
};
