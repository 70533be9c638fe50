#pragma once
// Shared set-up of the merge engine tests: a temporary module folder with the
// fake (or real) merge program, a job list, settings, a status line whose
// texts and row histories are recorded, and the manual clock the engine runs
// on (free: virtual time passes as fast as the engine goes).
#include "app/ActivityLog.h"
#include "app/StatusLine.h"
#include "common/Clock.h"
#include "joblist/JobList.h"
#include "merge/MergeJob.h"
#include "merge/ProgressClock.h"
#include "settings/SettingStruct.h"
#include "support/Pump.h"
#include "support/TestDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <limits>
#include <map>
#include <thread>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace MergeTestKit {

// Serves the UI thread until `done` holds, however long that takes (the test
// runner's time limit catches a hang).
inline void WaitFor(const std::function<bool()>& done)
{
    PumpUntil(done, std::numeric_limits<int>::max());
}

// A fake.conf line that keeps the fake tool running until ReleaseTool.
inline const QByteArray kGated = QByteArrayLiteral("gate=release\n");

inline QByteArray FakePdf()
{
    return QByteArrayLiteral("%PDF-1.4\n% not parsed by the fake tool\n");
}

class World {
public:
    World()
    {
        QDir().mkpath(OutDir());
        setting.SetSavePath(OutDir());
        QObject::connect(&status, &StatusLine::TextChanged, &status,
                         [this](const QString& text) {
                             QMutexLocker lock(&m_lock);
                             m_statusTexts << text;
                         },
                         Qt::DirectConnection);
        jobs.Store().SetCellObserver([this](JobId id, int column, const QString& text) {
            if (column == COL_STATUS)
                RecordStatus(id, text);
        });
    }

    // The merge program as "tolvax" in the module folder.
    bool InstallTool(const QString& binary = QStringLiteral(VM_BIN_DIR "/fake_tolvax"))
    {
        return QFileInfo::exists(binary) && QFile::link(binary, module.File(QStringLiteral("tolvax")));
    }
    // Settings for every run of the fake, in "fake.conf" beside it.
    void SetToolDefaults(const QByteArray& conf) { WriteAll(module.File(QStringLiteral("fake.conf")), conf); }

    QString Root() const { return m_data.path(); }
    QString OutDir() const { return m_data.path() + QStringLiteral("/out"); }

    // A folder Root()/relative holding `pdfs` PDF files and, if given, a fake.conf.
    QString MakeFolder(const QString& relative, int pdfs = 2, const QByteArray& conf = {})
    {
        const QString folder = Root() + QLatin1Char('/') + relative;
        QDir().mkpath(folder);
        for (int i = 0; i < pdfs; ++i)
            WriteAll(folder + QStringLiteral("/p%1.pdf").arg(i), FakePdf());
        if (!conf.isEmpty())
            WriteAll(folder + QStringLiteral("/fake.conf"), conf);
        return folder;
    }

    // Appends a row for the folder, waiting unless told; returns the job's identity.
    JobId AddJob(const QString& name, const QString& folder, const JobState& state = JobState::Waiting())
    {
        jobs.InsertJob(name, folder, QString(), state);
        return jobs.Store().IdAt(jobs.Store().RowCount() - 1);
    }


    // Runs `action` on the writing thread the moment job `id` first shows
    // `text`, before the job goes on: a test can act at an exact point of a
    // job however fast its statuses pass. `action` must not call the store.
    void WhenStatus(JobId id, const QString& text, std::function<void()> action)
    {
        QMutexLocker lock(&m_lock);
        m_actions.emplace(std::make_pair(id, text), std::move(action));
    }

    QStringList StatusTexts()
    {
        QMutexLocker lock(&m_lock);
        return m_statusTexts;
    }
    // Every distinct text the status cell of job `id` has shown, in order.
    QStringList History(JobId id)
    {
        QMutexLocker lock(&m_lock);
        return m_history[id];
    }
    // When (ms of the clock since the world was made) the job's status cell
    // first showed `text`; -1 never.
    qint64 TimeOf(JobId id, const QString& text)
    {
        QMutexLocker lock(&m_lock);
        const auto it = m_times.find({id, text});
        return it == m_times.end() ? -1 : it->second;
    }
    QString StatusOf(JobId id) { return jobs.Model()->Cell(jobs.Model()->RowOf(id), COL_STATUS); }
    QString OutputOf(JobId id) { return jobs.Model()->Cell(jobs.Model()->RowOf(id), COL_OUTPUT); }

    // Line 4 of every run.log record.
    QStringList LogTexts()
    {
        EXPECT_TRUE(ActivityLog::Flush());
        const QStringList lines = QString::fromUtf8(ReadAll(module.File(QStringLiteral("run.log"))))
                                      .remove(QLatin1Char('\r'))
                                      .split(QLatin1Char('\n'));
        QStringList texts;
        for (int i = 0; i + 3 < lines.size(); i += 5)
            texts << lines[i + 3];
        return texts;
    }

    // Until the end of every job of the world, so declared first.
    ManualClock clock{ManualClock::Pace::Free};
    ProgressClock progress{clock};

    // Waits until `count` threads sleep on the clock (so an Advance reaches
    // each of them at a known point).
    void WaitForSleepers(int count)
    {
        WaitFor([this, count] { return clock.Sleepers() == count; });
    }

    TempModuleDir module;
    JobList jobs;
    std::shared_ptr<StatusLine> statusOwner = std::make_shared<StatusLine>();
    StatusLine& status = *statusOwner;
    std::shared_ptr<SettingStruct> settingOwner = std::make_shared<SettingStruct>();
    SettingStruct& setting = *settingOwner;

private:
    void RecordStatus(JobId id, const QString& text)
    {
        QMutexLocker lock(&m_lock);
        QStringList& history = m_history[id];
        if (history.isEmpty() || history.back() != text) {
            history << text;
            m_times.emplace(std::make_pair(id, text),
                            std::chrono::duration_cast<std::chrono::milliseconds>(clock.Elapsed()).count());
            const auto action = m_actions.find({id, text});
            if (action != m_actions.end()) {
                action->second();
                m_actions.erase(action);
            }
        }
    }

    QTemporaryDir m_data;
    QMutex m_lock;
    QStringList m_statusTexts;
    std::map<JobId, QStringList> m_history;
    std::map<std::pair<JobId, QString>, qint64> m_times;
    std::map<std::pair<JobId, QString>, std::function<void()>> m_actions;
};

// What follows MergeJob: nothing, or the report of its outcome as a worker
// makes it (the row's final state and the status line).
enum class AfterJob { Return, Report };

// Runs MergeJob for job `id` with overwriting set to `override`; the result
// code, and the output path in `output`.
// `showProgress` off: as where no window shows the rows.
inline int RunMergeJob(World& w, JobId id, const QString& name, const QString& folder, const ThreadFlagWord& flags,
                       QString& output, int override, AfterJob after = AfterJob::Return, bool showProgress = true)
{
    w.setting.Override = override;
    const MergeJobContext job{w.jobs.Store(), w.status, w.setting, flags, 0, id, name, folder, w.clock, w.progress,
                              showProgress};
    const MergeOutcome outcome = MergeJob(job);
    output = outcome.outputPath;
    if (after == AfterJob::Report)
        ReportJobOutcome(job, outcome);
    return static_cast<int>(outcome.result);
}

// Runs `body` on a thread of its own while the UI thread serves the job list.
template <typename F>
void RunOnWorker(F body)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    WaitFor([&] { return done.load(); });
    worker.join();
}

// Lines of the fake's run record in `folder`: one per run of the tool.
inline int ToolRuns(const QString& folder)
{
    const QByteArray runs = ReadAll(folder + QStringLiteral("/fake.runs"));
    return static_cast<int>(runs.count('\n'));
}

// The fake tool in `folder` has started and written its pid (it may have
// ended since).
inline bool ToolStarted(const QString& folder)
{
    return ReadAll(folder + QStringLiteral("/fake.pid")).trimmed().toInt() > 0;
}

// Lets a tool held by kGated in `folder` end.
inline void ReleaseTool(const QString& folder)
{
    WriteAll(folder + QStringLiteral("/release"), {});
}

// The fake's last process in `folder` is gone (ended and reaped).
inline bool ToolProcessGone(const QString& folder)
{
    const int pid = ReadAll(folder + QStringLiteral("/fake.pid")).trimmed().toInt();
    return pid > 0 && ::kill(pid, 0) != 0;
}

} // namespace MergeTestKit
