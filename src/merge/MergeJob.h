#pragma once
#include "common/ThreadFlags.h"
#include "joblist/JobListModel.h"

#include <QString>
#include <QStringList>

class JobList;
class SettingStruct;
class StatusLine;

// Result codes of one job.
constexpr int MERGE_OK = 0;             // the tool ended and wrote a new output file
constexpr int MERGE_NO_OUTPUT = 1;      // the tool ended without a new output file, or the job failed otherwise
constexpr int MERGE_EXISTS = 2010;      // the output existed and overwriting is off; nothing ran
constexpr int MERGE_TOOL_MISSING = -1;  // the tool could not be started
constexpr int MERGE_UNSAFE_OUTPUT = 3;  // the output path would leave its folder; nothing ran

// What a job uses of the main window: the job list (cells addressed by job
// identity), the status line and the settings record.
struct MergeEnvironment {
    JobList& jobs;
    StatusLine& status;
    const SettingStruct& setting;
};

// base + "/" + name + ".pdf"; the separator is inserted even when base ends in one.
QString MergeOutputPath(const QString& base, const QString& name);

// A name may come from an imported list file. Only a name that stays one plain
// file name inside the output folder is merged: not empty, not "." or "..", and
// without '/' or NUL.
bool IsSafeJobName(const QString& name);

// The merge program beside the executable and its argument vector.
QString MergeToolPath();
QStringList MergeToolArguments(const QString& folderPath, const QString& outputPath);

// Runs one job: builds the output path (stored in `outputPath`), applies the
// overwrite rule (with override on the previous output stays until replaced), runs the tool with a progress display in the job's row, and
// returns a result code. MergeStopSignal passes through when `flags` asks to stop.
int MergeJob(const MergeEnvironment& env, int slot, const QString& savePath, const QString& name,
             const QString& folderPath, const ThreadFlagWord& flags, QString& outputPath, JobId job,
             int override);

// Starts the tool and shows its progress in the job's row until it has ended:
// MERGE_OK when a regular file other than the one there before stands at the
// output path then, MERGE_NO_OUTPUT when not (or on a failure while it ran),
// MERGE_TOOL_MISSING when it could not be started. On a stop the tool is killed
// and a file it created at the output path deleted before the signal passes on;
// a previous output is never deleted.
int RunMergeTool(const MergeEnvironment& env, int slot, JobId job, const QString& folderPath,
                 const QString& outputPath, const ThreadFlagWord& flags);
