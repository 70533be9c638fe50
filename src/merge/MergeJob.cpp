#include "merge/MergeJob.h"

#include "common/Clock.h"
#include "common/EventReporter.h"
#include "common/ModulePath.h"
#include "common/PathCodec.h"
#include "common/VisibleText.h"
#include "merge/MergeFailureText.h"
#include "merge/MergeTiming.h"
#include "merge/OutputPathGuard.h"
#include "merge/OutputPlan.h"
#include "merge/ProgressClock.h"
#include "platform/ChildProcess.h"
#include "rules/MergeArguments.h"
#include "rules/MergeFailure.h"
#include "settings/SettingStruct.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {
constexpr int kProgressLimit = 100;

// What stands at an output path. Job paths may hold bytes that are no valid
// text, so the file system is asked with the encoded bytes, never through Qt.
struct OutputIdentity {
    bool exists = false;
    bool regular = false;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec ctime{};

    bool IsSameEntry(const OutputIdentity& other) const
    {
        return exists == other.exists && dev == other.dev && ino == other.ino && ctime.tv_sec == other.ctime.tv_sec
               && ctime.tv_nsec == other.ctime.tv_nsec;
    }
};

OutputIdentity IdentifyOutput(const QString& path)
{
    struct stat st;
    if (lstat(EncodePath(path).constData(), &st) != 0)
        return {};
    return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino, st.st_ctim};
}

// The previous output stays until the tool replaces it, so only a regular file
// that is not the one found before the run shows that this run wrote it.
bool IsNewOutputFile(const QString& path, const OutputIdentity& before)
{
    const OutputIdentity now = IdentifyOutput(path);
    return now.regular && !now.IsSameEntry(before);
}

// After a stop or a failure: a file this run created is unfinished or unwanted;
// what stood there before (a previous good output) is never touched.
void RemoveOutputOfThisRun(const QString& path, const OutputIdentity& before)
{
    if (IsNewOutputFile(path, before))
        unlink(EncodePath(path).constData());
}

// Outputs that keep the folder tree go into folders below the output folder;
// those are made here, the output folder itself never.
void MakeFoldersBelow(const QString& base, const QString& outputPath)
{
    const QString folder = outputPath.left(outputPath.lastIndexOf(QLatin1Char('/')));
    if (folder.size() <= base.size() || !folder.startsWith(base + QLatin1Char('/')))
        return;
    QString made = base;
    for (const QString& part : folder.mid(base.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        made += QLatin1Char('/') + part;
        mkdir(EncodePath(made).constData(), 0777);
    }
}

// Every write of a job's row goes through these two.
void SetStatus(const MergeJobContext& job, const JobState& state)
{
    job.jobs.SetJobState(job.job, state);
}

void SetOutput(const MergeJobContext& job, const QString& path)
{
    job.jobs.SetJobCell(job.job, COL_OUTPUT, path);
}

// Steps of about 200 ms while the tool runs: 完成:0% up to 完成:100%, then
// "生成PDF" until the tool ends. Returns the next count not yet shown.
int ShowProgressWhileRunning(const MergeJobContext& job, ChildProcess& tool)
{
    int n = 0;
    Clock::Time step = job.clock.Now() + MergeTiming::kToolWait;
    while (!tool.WaitForEnd(job.clock, step, &job.flags)) {
        ThrowIfStopRequested(job.flags);
        if (n <= kProgressLimit) {
            SetStatus(job, JobState::Counting(n));
            ++n;
        } else if (job.jobs.StateOf(job.job) != JobState::Writing()) {
            SetStatus(job, JobState::Writing());
        }
        // A pause and a wait in one: the tool's end is seen at once in either.
        step = job.clock.Now() + MergeTiming::kProgressSleep + MergeTiming::kToolWait;
    }
    return n;
}

// A tool that ended early still shows the rest of the count, then one second of
// "生成PDF", so every job is visible for a moment.
void FinishProgress(const MergeJobContext& job, int n)
{
    if (n > kProgressLimit)
        return;
    const auto show = [&job](int value) { SetStatus(job, JobState::Counting(value)); };
    const ProgressClock::Hold writing{[&job] { SetStatus(job, JobState::Writing()); }, MergeTiming::kWritingPause};
    switch (job.progress.Count(show, n, kProgressLimit, job.flags, writing)) {
    case ProgressClock::CountResult::Done:
        break;
    case ProgressClock::CountResult::Stopped:
        ThrowIfStopRequested(job.flags);
        break;
    case ProgressClock::CountResult::Failed:
        throw std::runtime_error("progress display failed");
    }
}
// Without a window: the tool's end is waited for, the stop looked at.
void WaitForTool(const MergeJobContext& job, ChildProcess& tool)
{
    while (!tool.WaitForEnd(job.clock, job.clock.Now() + MergeTiming::kToolWait, &job.flags))
        ThrowIfStopRequested(job.flags);
}
} // namespace

QString MergeOutputPath(const QString& base, const QString& name)
{
    return base + QLatin1Char('/') + name + QStringLiteral(".pdf");
}

bool IsSafeJobName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QString MergeToolPath()
{
    return GetModulePath() + QStringLiteral("tolvax");
}

QStringList MergeToolArguments(const QString& folderPath, const QString& outputPath)
{
    // Built on the bytes the merge program receives.
    const MergeArguments merge = FolderMerge(EncodePath(folderPath).toStdString(), EncodePath(outputPath).toStdString());
    QStringList arguments;
    for (const std::string& argument : FormatMergeArguments(merge))
        arguments << DecodePath(QByteArray::fromStdString(argument));
    return arguments;
}

QString MergeToolReason(const QByteArray& errorOutput)
{
    // Bytes to text as a path is decoded, so undecodable bytes stay escapes;
    // control characters are left out.
    const auto clean = [](const QByteArray& bytes) {
        QString text;
        for (const QChar c : DecodePath(bytes))
            if (c.category() != QChar::Other_Control)
                text.append(c);
        return text;
    };
    // At most `length` characters, never half a surrogate pair.
    const auto head = [](const QString& text, qsizetype length) {
        QString cut = text.left(length);
        if (!cut.isEmpty() && cut.size() < text.size() && cut.back().isHighSurrogate())
            cut.chop(1);
        return cut;
    };
    const auto tail = [](const QString& text, qsizetype length) {
        QString cut = text.right(length);
        if (!cut.isEmpty() && cut.size() < text.size() && cut.front().isLowSurrogate()
            && text.at(text.size() - cut.size() - 1).isHighSurrogate())
            cut.remove(0, 1);
        return cut;
    };

    // The failure line names the file and the cause; the path gives way in its
    // middle so that the whole cause is shown.
    const std::string_view output(errorOutput.constData(), size_t(errorOutput.size()));
    if (const std::optional<MergeFailure> failure = FindMergeFailure(output)) {
        const QString cause = clean(QByteArray::fromStdString(failure->message).trimmed());
        // The file's control characters are shown, so it names the file that is there.
        const QString path = VisibleText(DecodePath(QByteArray::fromStdString(failure->file)));
        if (path.isEmpty())
            return head(cause, kMergeReasonLimit);
        const QString separator = QStringLiteral(": ");
        const qsizetype room = kMergeReasonLimit - separator.size() - cause.size();
        QString shown = path;
        if (path.size() > room) {
            const QString ellipsis(QChar(0x2026));
            const qsizetype kept = std::max<qsizetype>(room - ellipsis.size(), 0);
            shown = head(path, kept / 3) + ellipsis + tail(path, kept - kept / 3);
        }
        return head(shown + separator + cause, kMergeReasonLimit);
    }

    // Without that line: its first error line (else its first line with text).
    QByteArray chosen;
    for (const QByteArray& rawLine : errorOutput.split('\n')) {
        QByteArray line;
        for (const char c : rawLine)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
                line.append(c);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (chosen.isEmpty())
            chosen = line;
        if (line.contains("error:")) {
            chosen = line;
            break;
        }
    }
    return head(clean(chosen), kMergeReasonLimit);
}

void RunMergeTool(const MergeJobContext& job, const QString& outputPath, MergeOutcome& outcome)
{
    const OutputIdentity before = IdentifyOutput(outputPath);
    std::unique_ptr<ChildProcess> tool =
        ChildProcess::Start(MergeToolPath(), MergeToolArguments(job.folderPath, outputPath));
    if (!tool) {
        outcome.result = MergeResult::ToolMissing;
        return;
    }
    try {
        if (job.showProgress)
            FinishProgress(job, ShowProgressWhileRunning(job, *tool));
        else
            WaitForTool(job, *tool);
        SetStatus(job, JobState::Written());
    } catch (...) {
        // Whatever the tool left at the output path is incomplete or unwanted.
        tool->Kill();
        tool.reset();
        RemoveOutputOfThisRun(outputPath, before);
        ThrowIfStopRequested(job.flags);
        outcome.result = MergeResult::NoOutput;
        return;
    }
    const QByteArray errorOutput = tool->ErrorOutput();
    tool.reset();
    const std::string_view errorText(errorOutput.constData(), size_t(errorOutput.size()));
    if (IsNewOutputFile(outputPath, before)) {
        outcome.result = MergeResult::Ok;
        outcome.toolReport = ParseMergeReport(errorText);
        return;
    }
    outcome.result = MergeResult::NoOutput;
    outcome.reason = MergeToolReason(errorOutput);
    if (const std::optional<MergeFailure> failure = FindMergeFailure(errorText)) {
        outcome.failureCode = QString::fromStdString(failure->code);
        outcome.failureFile = DecodePath(QByteArray::fromStdString(failure->file));
    }
}

bool IsOutsideFailure(const MergeOutcome& outcome)
{
    if (outcome.result == MergeResult::ToolMissing)
        return true;
    if (outcome.result != MergeResult::NoOutput)
        return false;
    const std::string code = outcome.failureCode.toStdString();
    return code == MergeFailureCode::kOutputUnwritable || code == MergeFailureCode::kWriteFailed
           || code == MergeFailureCode::kDiskFull;
}

MergeOutcome MergeJob(const MergeJobContext& job)
{
    const QString base = job.setting.SaveToType.load() == 0 ? job.setting.SavePath() : job.folderPath;
    MergeOutcome outcome;
    outcome.outputPath = MergeOutputPath(base, job.name);
    const QString& outputPath = outcome.outputPath;

    if (!IsSafeJobName(job.name) || base.isEmpty()) {
        outcome.result = MergeResult::UnsafeOutput;
        return outcome;
    }

    outcome.outputPath = job.jobs.ClaimOutput(job.job, OutputPlan::PlanContext(job.setting), outcome.outputPath);
    MakeFoldersBelow(base, outputPath);
    const OutputPathGuard guard(outputPath, job.flags, job.clock);
    // Any entry counts as an existing output, a folder or a dangling link too.
    // With override on it stays until the tool replaces it (the tool never takes
    // its own output as an input), so a failed run keeps the previous output.
    if (IdentifyOutput(outputPath).exists && !job.setting.Override.load()) {
        outcome.result = MergeResult::Exists;
        return outcome;
    }
    ThrowIfStopRequested(job.flags);

    RunMergeTool(job, outputPath, outcome);
    return outcome;
}

QString JobFailureText(const MergeOutcome& outcome)
{
    if (outcome.failureCode.isEmpty())
        return outcome.reason;
    return MergeFailureText(outcome.failureCode, outcome.failureFile);
}

void ReportJobOutcome(const MergeJobContext& job, const MergeOutcome& outcome)
{
    // One line of the status line and run.log about the job.
    const auto show = [&job](const QString& text, const QString& detail) {
        job.report.ShowStatus(job.name, text, detail, true);
    };
    switch (outcome.result) {
    case MergeResult::Ok:
        SetOutput(job, outcome.outputPath);
        job.jobs.FinishJob(job.job, JobState::Succeeded());
        show(JobStateText(JobState::Succeeded()), QString());
        return;
    case MergeResult::Exists:
        SetStatus(job, JobState::OutputExists());
        show(outcome.outputPath, JobStateText(JobState::OutputExists()));
        SetOutput(job, outcome.outputPath); // the output found there
        show(JobStateText(JobState::AlreadyDone()), QString());
        job.jobs.FinishJob(job.job, JobState::AlreadyDone());
        return;
    case MergeResult::ToolMissing:
        SetStatus(job, JobState::ToolMissing());
        show(StatusText::ToolMissing(), QString());
        break;
    case MergeResult::NoOutput:
    case MergeResult::UnsafeOutput: {
        const QString why = JobFailureText(outcome);
        const bool technicalToo = !outcome.reason.isEmpty() && outcome.reason != why;
        job.jobs.SetJobReason(job.job, technicalToo ? why + QLatin1Char('\n') + outcome.reason : why);
        SetStatus(job, JobState::UnknownError());
        show(JobStateText(JobState::UnknownError()), why);
        break;
    }
    }
    SetOutput(job, QString()); // nothing was written where the row said
    job.jobs.FinishJob(job.job, JobState::Failed());
    show(JobStateText(JobState::Failed()), QString());
}
