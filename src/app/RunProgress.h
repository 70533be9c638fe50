#pragma once
class JobStore;

// How far a merge run got, read from the rows' states: the jobs waiting
// when the run started, and the rows that have reached a final state since.
class RunProgress {
public:
    struct Counts {
        int succeeded = 0; // "处理成功"
        int skipped = 0;   // "已经处理"
        int failed = 0;    // "处理失败"
        int waiting = 0;   // status contains "等待"
        int Finished() const { return succeeded + skipped + failed; }
    };

    static Counts Count(const JobStore& jobs);

    void Start(const JobStore& jobs);
    // Jobs of this run that have ended, never more than Total().
    int Done(const JobStore& jobs) const;
    int Total() const { return m_total; }
    // Final statuses reached during this run.
    Counts Ended(const JobStore& jobs) const;
    // 停止合并 was pressed during this run.
    void Stop() { m_bStopped = true; }
    bool WasStopped() const { return m_bStopped; }
    // Jobs of this run that have not ended.
    int Unfinished(const JobStore& jobs) const { return m_total - Done(jobs); }

private:
    Counts m_atStart;
    int m_total = 0;
    bool m_bStopped = false;
};
