#pragma once
#include "merge/MergeScheduler.h"

#include <QElapsedTimer>

#include <atomic>

// What the jobs of an unattended run came to, gathered as each ends, from the
// workers' threads: the counts behind the progress line and the exit status.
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

    // Any worker thread.
    void OnJobEnded(const MergeScheduler::JobEnd& end);

    Counts Tally() const;
    // Seconds since the recorder was made.
    double Seconds() const;

    // The exit status once the run has ended; `failedRows`: the rows of the list
    // that show "处理失败" now, which includes failures from before this run.
    int ExitStatus(int failedRows) const;

private:
    std::atomic<int> m_merged{0};
    std::atomic<int> m_exists{0};
    std::atomic<int> m_inputFailed{0};
    std::atomic<int> m_outsideFailed{0};
    std::atomic<int> m_stopped{0};
    QElapsedTimer m_since;
};
