#pragma once
#include "merge/JobReport.h"
#include "merge/MergeScheduler.h"

#include <QElapsedTimer>

#include <atomic>
#include <memory>

class JobStore;

// What the jobs of an unattended run came to, gathered as each ends, from the
// workers' threads: the counts behind the progress line and the exit status,
// and with a report file, a record per job and the run's summary.
class RunRecorder {
public:
    struct Counts {
        int merged = 0;        // "处理成功"
        int exists = 0;        // "已经处理"
        int inputFailed = 0;   // failed on a file it was given
        int outsideFailed = 0; // failed for an outside reason: a retry may help
        int stopped = 0;       // a stop ended it
        int Failed() const { return inputFailed + outsideFailed; }
        int Ended() const { return merged + exists + Failed(); }
    };

    RunRecorder();

    // Creates the report file; false with the reason in `error` when it cannot.
    bool OpenReport(const QString& path, QString& error);
    // A run begins: the jobs waiting now are its total.
    void StartRun(const JobStore& jobs);
    // Any worker thread.
    void OnJobEnded(const MergeScheduler::JobEnd& end);
    // The summary record, once; later calls do nothing.
    void FinishReport(int exitStatus);

    Counts Tally() const;
    // Seconds since the recorder was made.
    double Seconds() const;

    // The exit status once the run has ended; `failedRows`: the rows of the list
    // that show "处理失败" now, which includes failures from before this run.
    int ExitStatus(int failedRows) const;

private:
    JobRecord RecordOf(const MergeScheduler::JobEnd& end) const;

    std::unique_ptr<JobReportWriter> m_report;
    std::atomic<bool> m_reportFinished{false};
    std::atomic<int> m_total{0};
    std::atomic<int> m_merged{0};
    std::atomic<int> m_exists{0};
    std::atomic<int> m_inputFailed{0};
    std::atomic<int> m_outsideFailed{0};
    std::atomic<int> m_stopped{0};
    QElapsedTimer m_since;
};
