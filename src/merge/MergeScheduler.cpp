/*
 * Runs the job list on up to MERGE_SLOT_COUNT worker threads. OnStartMerge queues the slots to
 * start and StartPendingSlots starts them one per stagger tick. Each worker makes the run's output
 * plan once, waits a delay set by its slot, then picks waiting rows one by one. It runs each job
 * through the engine's runner and gives the job its final state with ReportJobOutcome. Workers
 * hold their own copy of the Engine and RunPlan pointers, so setters change only later starts.
 * CheckRunEnd reports the end once no slot has a thread and no start is pending; the stop paths
 * set the flags and drop pending starts.
 */
#include "merge/MergeScheduler.h"

#include "common/EventReporter.h"
#include "joblist/JobStore.h"
#include "merge/MergeTiming.h"
#include "merge/OutputPlan.h"
#include "merge/ProgressClock.h"
#include "settings/SettingStruct.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <algorithm>

// The engine starts with MergeJob as its runner, no end observer, default RunOptions and a
// ProgressClock on the same clock as every pause.
MergeScheduler::MergeScheduler(std::shared_ptr<JobStore> jobs, std::shared_ptr<const SettingStruct> setting,
                               std::shared_ptr<EventReporter> report, ThreadFlagWord& importFlags, Clock& clock,
                               QObject* parent)
    : QObject(parent),
      m_engine(std::make_shared<Engine>(Engine{std::move(jobs), std::move(setting), std::move(report), &MergeJob, {}, {}, clock,
                                               std::make_shared<ProgressClock>(clock)})),
      m_dwImportFlags(importFlags),
      m_staggerTimer(clock)
{
    // Single shot: StartPendingSlots re-arms it only while more slots wait, giving one start per
    // tick.
    m_staggerTimer.SetSingleShot(true);
    connect(&m_staggerTimer, &ClockTimer::Timeout, this, &MergeScheduler::StartPendingSlots);
}

MergeScheduler::~MergeScheduler()
{
    // Once a StopAndWait has run out, the destructor passes 0 instead of kDestroyWaitMs.
    StopAndWait(m_bWaitSpent ? 0 : kDestroyWaitMs);
}

void MergeScheduler::ChangeEngine(const std::function<void(Engine&)>& change)
{
    // Running workers keep the engine they were started with.
    auto engine = std::make_shared<Engine>(*m_engine);
    change(*engine);
    // The pointer is replaced rather than the engine changed, so lambdas already captured by
    // running workers keep the old engine.
    m_engine = std::move(engine);
}

void MergeScheduler::SetJobRunner(JobRunner runner)
{
    ChangeEngine([&](Engine& engine) { engine.runJob = std::move(runner); });
}

void MergeScheduler::SetJobEndObserver(JobEndObserver observer)
{
    ChangeEngine([&](Engine& engine) { engine.jobEnded = std::move(observer); });
}

void MergeScheduler::SetRunOptions(const RunOptions& options)
{
    ChangeEngine([&](Engine& engine) { engine.options = options; });
}

MergeScheduler::StartResult MergeScheduler::OnStartMerge()
{
    const int rows = m_engine->jobs->RowCount();
    if (rows == 0)
        return StartResult::EmptyList;
    const SettingStruct& setting = *m_engine->setting;
    if (setting.SaveToType.load() == 0 && setting.SavePath().isEmpty())
        return StartResult::NoSavePath;

    // A press during an active run keeps the existing plan and its once_flag, so outputs are not
    // planned twice; the next run gets a fresh one.
    if (!m_bRunActive)
        m_runPlan = std::make_shared<RunPlan>();
    const int threads = m_engine->options.threadCount > 0 ? m_engine->options.threadCount
                                                          : setting.EffectiveMergeThreadCount();
    // E.g. 3 rows, 8 threads: slots 0 to 2 are queued.
    const int n = std::min({rows, threads, MERGE_SLOT_COUNT});
    // Cleared so a run started after StopAndWait reports its end again.
    m_bClosing = false;
    // A press while earlier starts are still pending walks the first n slots
    // again; the ones already running are skipped at their turn.
    m_pendingStarts.clear();
    for (int slot = 0; slot < n; ++slot)
        m_pendingStarts.push_back(slot);
    // With the timer active, its next tick continues the list just rebuilt.
    if (!m_staggerTimer.IsActive())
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
                m_staggerTimer.Start(MergeTiming::kStartStagger);
            return;
        }
    }
    // Reached when every pending slot was busy or failed to start; the run may then already be
    // over.
    CheckRunEnd();
}

bool MergeScheduler::StartSlot(int slot)
{
    BackgroundTask& task = m_hMergeThreads[slot];
    if (task.IsRunning())
        return false;
    // Only the first successful start of a run finds m_bRunActive false.
    if (!m_bRunActive)
        emit RunStarting();
    const bool started = task.Start(
        [engine = m_engine, plan = m_runPlan, slot](const ThreadFlagWord& flags) {
            MergeWorkerThread(*engine, *plan, slot, flags);
        },
        [this, slot] { OnMergeThreadDone(slot); });
    if (!started)
        return false;
    // Set only after a thread exists, so a failed start leaves the run inactive.
    m_bRunActive = true;
    emit SlotStarted(slot);
    return true;
}

void MergeScheduler::MergeWorkerThread(const Engine& engine, RunPlan& plan, int slot, const ThreadFlagWord& flags)
{
    QString end = StatusText::WorkerEnded();
    try {
        // Every job's output is planned, and shown, before any job is taken.
        std::call_once(plan.made, [&engine] { OutputPlan::PlanJobOutputs(*engine.jobs, *engine.setting); });
        // E.g. slot 3 sleeps 3 × kSlotDelayStep before taking a row.
        engine.clock.SleepFor(slot * MergeTiming::kSlotDelayStep, &flags);
        RunMergePass(engine, slot, flags);
        // A stop that came while the last pick found nothing is still reported as stopped.
        ThrowIfStopRequested(flags);
    } catch (const MergeStopSignal&) {
        end = StatusText::WorkerStopped();
    } catch (...) {
        end = StatusText::WorkerFailed();
    }
    // Each worker shows exactly one closing line, whichever way it ended.
    engine.report->ShowStatus(end, QString(), QString(), true);
}

void MergeScheduler::RunMergePass(const Engine& engine, int slot, const ThreadFlagWord& flags)
{
    JobStore& jobs = *engine.jobs;
    // The rows are walked from the top; rows appended during the pass are
    // reached, and each waiting row is taken by exactly one worker.
    int row = 0;
    for (;;) {
        ThrowIfStopRequested(flags);
        // Row is handed in as the start and as the third argument, then advanced by one, so the
        // next search goes on after this one.
        const std::optional<JobStore::PickedJob> picked = jobs.PickNextWaiting(row, flags, row);
        ThrowIfStopRequested(flags);
        if (!picked)
            return;
        ++row;
        // The hold lasts for this job only and is released when RunOneJob returns or throws.
        const JobStore::JobHold hold(jobs, picked->id);

        const MergeJobContext job{jobs, *engine.report, *engine.setting, flags, slot,
                                  picked->id, picked->name, picked->path, engine.clock, *engine.progress,
                                  engine.options.showProgress};
        RunOneJob(engine, job);
    }
}

void MergeScheduler::RunOneJob(const Engine& engine, const MergeJobContext& job)
{
    const Clock::Time taken = engine.clock.Now();
    const auto ended = [&](const MergeOutcome* outcome) {
        if (engine.jobEnded)
            engine.jobEnded(JobEnd{job, outcome, engine.clock.Now() - taken});
    };
    engine.report->ShowStatus(StatusText::JobStarting(), job.name, QString(), true);
    MergeOutcome outcome;
    try {
        // The interval wait counts toward the time passed to the observer.
        WaitInterval(engine, job.flags);
        outcome = engine.runJob(job);
    } catch (const MergeStopSignal&) {
        ended(nullptr);
        throw;
    }
    ReportJobOutcome(job, outcome);
    ended(&outcome);
}

void MergeScheduler::WaitInterval(const Engine& engine, const ThreadFlagWord& flags)
{
    // Stored unsigned; a value that reads back negative means no pause.
    const std::int64_t seconds = static_cast<std::int32_t>(engine.setting->Interval.load());
    const std::int64_t start = engine.clock.Seconds();
    // Elapsed is recomputed from the clock each pass, so the shown countdown (seconds - elapsed)
    // follows real seconds, not poll counts.
    for (std::int64_t elapsed = 0; elapsed < seconds; elapsed = engine.clock.Seconds() - start) {
        ThrowIfStopRequested(flags);
        engine.report->ShowStatus(StatusText::IntervalLabel(), StatusText::IntervalSeconds(seconds - elapsed),
                                  QString(), false);
        engine.clock.SleepFor(MergeTiming::kIntervalPoll, &flags);
    }
}

void MergeScheduler::OnMergeThreadDone(int slot)
{
    emit SlotFinished(slot);
    CheckRunEnd();
}

// The run is over once no slot has a thread and no staggered start is pending.
void MergeScheduler::CheckRunEnd()
{
    if (!m_bRunActive || AnySlotHasThread() || !m_pendingStarts.empty())
        return;
    m_bRunActive = false;
    // After StopAndWait the run is marked over but nothing is shown or emitted.
    if (m_bClosing)
        return;
    EventReporter& report = *m_engine->report;
    report.ShowStatus(StatusText::RunOver(), QString(), QString(), true);
    // Power-off needs both the run option and the ShutdownWindows setting.
    const bool shutdown = m_engine->options.offerPowerOff && m_engine->setting->ShutdownWindows.load() != 0;
    if (shutdown)
        report.ShowStatus(StatusText::PoweringOff(), QString(), QString(), true);
    emit RunFinished();
    if (shutdown)
        emit ShutdownPromptRequested();
}

void MergeScheduler::OnStopMerge()
{
    // The import is stopped too, not only the merge slots.
    m_dwImportFlags.fetch_or(THREAD_STOP);
    StopAllMergeSlots();
}

void MergeScheduler::StopAllMergeSlots()
{
    for (BackgroundTask& task : m_hMergeThreads)
        task.RequestStop();
    m_staggerTimer.Stop();
    if (!m_pendingStarts.empty()) {
        m_pendingStarts.clear();
        // Every worker may have ended while starts were pending.
        QMetaObject::invokeMethod(this, &MergeScheduler::CheckRunEnd, Qt::QueuedConnection);
    }
}

bool MergeScheduler::AnySlotHasThread() const
{
    return std::any_of(m_hMergeThreads.begin(), m_hMergeThreads.end(),
                       [](const BackgroundTask& t) { return t.IsRunning(); });
}

bool MergeScheduler::IsRunning() const
{
    return AnySlotHasThread();
}

bool MergeScheduler::SlotHasThread(int slot) const
{
    return m_hMergeThreads[slot].IsRunning();
}

const ThreadFlagWord& MergeScheduler::SlotFlags(int slot) const
{
    return m_hMergeThreads[slot].Flags();
}

bool MergeScheduler::StopAndWait(int timeoutMs)
{
    m_bClosing = true;
    StopAllMergeSlots();
    QElapsedTimer clock;
    clock.start();
    bool allEnded = true;
    for (BackgroundTask& task : m_hMergeThreads) {
        // One shared budget: e.g. 8000 ms with a first join taking 5000 ms leaves 3000 ms for the
        // next, then 0.
        const int left = timeoutMs < 0 ? -1 : std::max<qint64>(0, timeoutMs - clock.elapsed());
        if (!task.Join(left)) {
            allEnded = false;
            task.Abandon();
        }
    }
    if (!allEnded)
        m_bWaitSpent = true;
    // With m_bClosing set this only clears m_bRunActive, and only if every thread has ended.
    CheckRunEnd();
    return allEnded;
}
