#include "app/RunRecorder.h"

#include "app/CommandLine.h"

RunRecorder::RunRecorder()
{
    m_since.start();
}

void RunRecorder::OnJobEnded(const MergeScheduler::JobEnd& end)
{
    if (!end.outcome) {
        ++m_stopped;
        return;
    }
    switch (end.outcome->result) {
    case MergeResult::Ok:
        ++m_merged;
        break;
    case MergeResult::Exists:
        ++m_exists;
        break;
    default:
        ++(IsOutsideFailure(*end.outcome) ? m_outsideFailed : m_inputFailed);
        break;
    }
}

RunRecorder::Counts RunRecorder::Tally() const
{
    return Counts{m_merged.load(), m_exists.load(), m_inputFailed.load(), m_outsideFailed.load(), m_stopped.load()};
}

double RunRecorder::Seconds() const
{
    return m_since.elapsed() / 1000.0;
}

int RunRecorder::ExitStatus(int failedRows) const
{
    const Counts counts = Tally();
    // A failed row that no outside reason explains failed on its inputs, in
    // this run or an earlier one.
    if (failedRows > counts.outsideFailed)
        return BatchExit::kInputFailed;
    if (counts.outsideFailed > 0)
        return BatchExit::kOutsideFailed;
    return BatchExit::kDone;
}
