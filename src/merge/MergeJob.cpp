#include "merge/MergeJob.h"

#include "app/StatusLine.h"
#include "common/ModulePath.h"
#include "common/PathCodec.h"
#include "joblist/JobList.h"
#include "merge/MergeTiming.h"
#include "merge/OutputPathGuard.h"
#include "platform/ChildProcess.h"
#include "settings/SettingStruct.h"

#include <sys/stat.h>
#include <unistd.h>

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

void SetStatus(const MergeEnvironment& env, JobId job, const QString& text)
{
    env.jobs.SetJobCell(job, COL_STATUS, text);
}

// Steps of about 200 ms while the tool runs: 完成:0% up to 完成:100%, then
// "生成PDF" until the tool ends. Returns the next count not yet shown.
int ShowProgressWhileRunning(const MergeEnvironment& env, JobId job, ChildProcess& tool,
                             const ThreadFlagWord& flags)
{
    int n = 0;
    while (!tool.WaitForEnd(MergeTiming::Scaled(MergeTiming::kToolWaitMs))) {
        ThrowIfStopRequested(flags);
        if (n <= kProgressLimit) {
            SetStatus(env, job, JobStatus::Progress(n));
            ++n;
        } else if (env.jobs.JobCell(job, COL_STATUS) != JobStatus::Writing()) {
            SetStatus(env, job, JobStatus::Writing());
        }
        MergeTiming::SleepMs(MergeTiming::kProgressSleepMs);
    }
    return n;
}

// A tool that ended early still shows the rest of the count, then one second of
// "生成PDF", so every job is visible for a moment.
void FinishProgress(const MergeEnvironment& env, JobId job, int n, const ThreadFlagWord& flags)
{
    if (n > kProgressLimit)
        return;
    for (int value = n; value <= kProgressLimit; ++value) {
        ThrowIfStopRequested(flags);
        SetStatus(env, job, JobStatus::Progress(value));
        MergeTiming::SleepMs(MergeTiming::kFastCountStepMs);
    }
    SetStatus(env, job, JobStatus::Writing());
    MergeTiming::SleepMs(MergeTiming::kWritingPauseMs);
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
    return {QStringLiteral("-merge"), folderPath + QStringLiteral("/*.pdf"), QStringLiteral("-o"), outputPath};
}

int RunMergeTool(const MergeEnvironment& env, int slot, JobId job, const QString& folderPath,
                 const QString& outputPath, const ThreadFlagWord& flags)
{
    (void)slot;
    const OutputIdentity before = IdentifyOutput(outputPath);
    std::unique_ptr<ChildProcess> tool = ChildProcess::Start(MergeToolPath(), MergeToolArguments(folderPath, outputPath));
    if (!tool)
        return MERGE_TOOL_MISSING;
    try {
        const int n = ShowProgressWhileRunning(env, job, *tool, flags);
        FinishProgress(env, job, n, flags);
        SetStatus(env, job, JobStatus::Written());
    } catch (...) {
        // Whatever the tool left at the output path is incomplete or unwanted.
        tool->Kill();
        tool.reset();
        RemoveOutputOfThisRun(outputPath, before);
        ThrowIfStopRequested(flags);
        return MERGE_NO_OUTPUT;
    }
    tool.reset();
    return IsNewOutputFile(outputPath, before) ? MERGE_OK : MERGE_NO_OUTPUT;
}

int MergeJob(const MergeEnvironment& env, int slot, const QString& savePath, const QString& name,
             const QString& folderPath, const ThreadFlagWord& flags, QString& outputPath, JobId job,
             int override)
{
    const QString base = env.setting.SaveToType.load() == 0 ? savePath : folderPath;
    outputPath = MergeOutputPath(base, name);

    if (!IsSafeJobName(name) || base.isEmpty()) {
        SetStatus(env, job, JobStatus::UnknownError());
        env.status.ShowStatus(name, JobStatus::UnknownError(), QString(), true);
        return MERGE_UNSAFE_OUTPUT;
    }

    const OutputPathGuard guard(outputPath, flags);
    // Any entry counts as an existing output, a folder or a dangling link too.
    // With override on it stays until the tool replaces it (the tool never takes
    // its own output as an input), so a failed run keeps the previous output.
    if (IdentifyOutput(outputPath).exists && !override) {
        SetStatus(env, job, JobStatus::OutputExists());
        env.status.ShowStatus(name, outputPath, JobStatus::OutputExists(), true);
        return MERGE_EXISTS;
    }
    ThrowIfStopRequested(flags);

    const int rc = RunMergeTool(env, slot, job, folderPath, outputPath, flags);
    if (rc == MERGE_TOOL_MISSING) {
        SetStatus(env, job, JobStatus::ToolMissing());
        env.status.ShowStatus(name, QStringLiteral("Merge组件丢失"), QString(), true);
        return MERGE_TOOL_MISSING;
    }
    if (rc == MERGE_NO_OUTPUT) {
        SetStatus(env, job, JobStatus::UnknownError());
        env.status.ShowStatus(name, JobStatus::UnknownError(), QString(), true);
        return MERGE_NO_OUTPUT;
    }
    return rc;
}
