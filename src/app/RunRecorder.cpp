/*
 * Records how each job of a run ended. OnJobEnded may be called from any worker thread; it adds
 * one to an atomic counter for the outcome and, when OpenReport made a report writer, appends the
 * JobRecord that RecordOf builds. StartRun fixes the total from the jobs waiting when the run
 * starts. After the run, Tally and ExitStatus read the counters, and FinishReport writes the
 * summary at most once, guarded by an atomic flag. The timer starts in the constructor, so Seconds
 * measures the recorder's whole life, not only the run.
 */
#include "app/RunRecorder.h"

#include "app/CommandLine.h"
#include "app/RunProgress.h"
#include "common/PathCodec.h"
#include "joblist/JobStatus.h"
#include "joblist/JobStore.h"

#include <QTextStream>

#include <chrono>

namespace {
// The tool reports file names as raw bytes, so they go through the same path decoding as other
// file names and are not read as UTF-8.
QString PathText(const std::string& bytes)
{
    return DecodePath(QByteArray::fromStdString(bytes));
}

// What the merge program said of its merge; its names are bytes, file names
// decoded as paths are, field names UTF-8.
void AddToolReport(const MergeReport& report, JobRecord& record)
{
    // A negative count from the tool becomes -1, which marks a count the tool did not give: inputs
    // -3 gives -1, while 7 stays 7.
    record.inputs = report.inputs >= 0 ? int(report.inputs) : -1;
    record.pages = report.pages >= 0 ? int(report.pages) : -1;
    for (const RenamedField& field : report.renamedFields)
        record.renamedFields.push_back({PathText(field.file), QString::fromStdString(field.from),
                                        QString::fromStdString(field.to)});
    record.renamedFieldsNotListed = int(report.renamedFieldsNotListed);
    for (const LeftOutAttachments& left : report.leftOutAttachments)
        record.attachmentsLeftOut.push_back({PathText(left.file), int(left.count)});
}
} // namespace

RunRecorder::RunRecorder()
{
    m_since.start();
}

bool RunRecorder::OpenReport(const QString& path, QString& error)
{
    // A record that cannot be written is said once; the run goes on.
    m_report = JobReportWriter::Create(path, error, [path](const QString& reason) {
        QTextStream(stderr) << "vellumark: the report " << path << " is incomplete: " << reason << Qt::endl;
    });
    return m_report != nullptr;
}

void RunRecorder::StartRun(const JobStore& jobs)
{
    m_total = RunProgress::Count(jobs).waiting;
}

JobRecord RunRecorder::RecordOf(const MergeScheduler::JobEnd& end) const
{
    JobRecord record;
    record.name = end.job.name;
    record.folder = end.job.folderPath;
    record.status = JobStateText(end.job.jobs.StateOf(end.job.job));
    record.seconds = std::chrono::duration<double>(end.took).count();
    // No outcome means a stop ended the job. Only the name, folder, status and time are recorded,
    // and there is no output or reason.
    if (!end.outcome) {
        record.result = JobRecord::Result::Stopped;
        return record;
    }
    const MergeOutcome& outcome = *end.outcome;
    switch (outcome.result) {
    case MergeResult::Ok:
        record.result = JobRecord::Result::Merged;
        record.output = outcome.outputPath;
        AddToolReport(outcome.toolReport, record);
        break;
    case MergeResult::Exists:
        record.result = JobRecord::Result::Exists;
        record.output = outcome.outputPath;
        break;
    case MergeResult::ToolMissing:
        record.result = JobRecord::Result::Failed;
        record.reason = StatusText::ToolMissing();
        break;
    case MergeResult::NoOutput:
    case MergeResult::UnsafeOutput:
        record.result = JobRecord::Result::Failed;
        // An empty reason falls back to the generic unknown-error text, so every failed record
        // carries a reason.
        record.reason = outcome.reason.isEmpty() ? JobStatus::UnknownError() : outcome.reason;
        record.reasonCode = outcome.failureCode;
        break;
    }
    return record;
}

void RunRecorder::FinishReport(int exitStatus)
{
    // exchange sets the flag and returns its old value, so only the first caller writes the
    // summary. Without a writer the call returns before the flag is touched.
    if (!m_report || m_reportFinished.exchange(true))
        return;
    const Counts counts = Tally();
    RunSummary summary;
    summary.total = m_total;
    summary.merged = counts.merged;
    summary.exists = counts.exists;
    summary.failed = counts.Failed();
    summary.stopped = counts.stopped;
    summary.seconds = Seconds();
    summary.exitStatus = exitStatus;
    m_report->Finish(summary);
}

void RunRecorder::OnJobEnded(const MergeScheduler::JobEnd& end)
{
    if (m_report)
        m_report->Append(RecordOf(end));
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
        // Every result other than Ok and Exists counts as a failure, split into outside and input
        // failures; ExitStatus depends on that split.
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
    // QElapsedTimer counts milliseconds, so 2500 ms gives 2.5 seconds.
    return m_since.elapsed() / 1000.0;
}

int RunRecorder::ExitStatus(int failedRows) const
{
    const Counts counts = Tally();
    // A failed row that no outside reason explains failed on its inputs, in
    // this run or an earlier one.
    if (failedRows > counts.outsideFailed)
        return BatchExit::kInputFailed;
    // This is reached only when every failed row is an outside failure of this run. For example, 2
    // rows with 2 outside failures give kOutsideFailed, while 5 rows with 2 outside failures gave
    // kInputFailed above.
    if (counts.outsideFailed > 0)
        return BatchExit::kOutsideFailed;
    return BatchExit::kDone;
}
