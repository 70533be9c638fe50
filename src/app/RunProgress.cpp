/*
 * Counts rows by state for one merge run: Start records the counts and the waiting total, Ended
 * gives each final state's growth since then, and Done caps their sum at that total.
 */
#include "app/RunProgress.h"

#include "joblist/JobStore.h"

#include <algorithm>

RunProgress::Counts RunProgress::Count(const JobStore& jobs)
{
    Counts counts;
    for (int row = 0; row < jobs.RowCount(); ++row) {
        const JobState state = jobs.StateAt(row);
        // The else-if chain counts each row at most once, waiting first; rows in other phases
        // count nowhere.
        if (state.IsWaiting())
            ++counts.waiting;
        else if (state.Phase() == JobPhase::Succeeded)
            ++counts.succeeded;
        else if (state.Phase() == JobPhase::AlreadyDone)
            ++counts.skipped;
        else if (state.Phase() == JobPhase::Failed)
            ++counts.failed;
    }
    return counts;
}

void RunProgress::Start(const JobStore& jobs)
{
    m_atStart = Count(jobs);
    m_total = m_atStart.waiting;
    m_bStopped = false;
}

RunProgress::Counts RunProgress::Ended(const JobStore& jobs) const
{
    // Rows deleted during the run can make a difference negative.
    const Counts now = Count(jobs);
    Counts ended;
    ended.succeeded = std::max(0, now.succeeded - m_atStart.succeeded);
    ended.skipped = std::max(0, now.skipped - m_atStart.skipped);
    ended.failed = std::max(0, now.failed - m_atStart.failed);
    ended.waiting = now.waiting;
    return ended;
}

int RunProgress::Done(const JobStore& jobs) const
{
    return std::clamp(Ended(jobs).Finished(), 0, m_total);
}
