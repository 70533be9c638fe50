#pragma once
#include "common/ThreadFlags.h"
#include "joblist/JobStore.h"
#include "rules/MergeReport.h"

#include <QString>
#include <QStringList>

class Clock;
class EventReporter;
class ProgressClock;
class SettingStruct;

// The outcome of one job; the values are the job result codes.
enum class MergeResult : int {
    Ok = 0,             // the tool ended and wrote a new output file
    NoOutput = 1,       // the tool ended without a new output file, or the job failed otherwise
    Exists = 2010,      // the output existed and overwriting is off; nothing ran
    ToolMissing = -1,   // the tool could not be started
    UnsafeOutput = 3,   // the output path would leave its folder; nothing ran
};

// One job as a worker hands it over: where it reports, what it reads, and
// which row and folder it merges. The settings are read when they are needed.
struct MergeJobContext {
    JobStore& jobs;
    EventReporter& report;
    const SettingStruct& setting;
    const ThreadFlagWord& flags; // the worker's stop token
    int slot = 0;
    JobId job = 0;
    QString name;
    QString folderPath;
    Clock& clock;            // every pause of the job runs on it
    ProgressClock& progress; // the count after the tool has ended
    // Off where no window shows the rows: no count, no pause for the eye; the
    // job ends as soon as its merge program does.
    bool showProgress = true;
};

// What a job came to: the result, the output path it wrote, found or would
// have written, for NoOutput the merge program's reason (may be empty) and the
// code and file of its failure line (rules/MergeFailure.h; empty without one),
// and for Ok what the merge program reported of its merge (rules/MergeReport.h).
struct MergeOutcome {
    MergeResult result = MergeResult::NoOutput;
    QString outputPath;
    QString reason;
    QString failureCode;
    QString failureFile; // decoded as a path is
    MergeReport toolReport;
};

// Whether a retry may help: the job failed for a reason outside its inputs (the
// merge program missing, the output folder not writable, a full disk), not on
// a file it was given.
bool IsOutsideFailure(const MergeOutcome& outcome);

// The merge program's reason for a failure, from what it wrote to its standard
// error: "<file>: <cause>" from its failure line, the file shortened in its
// middle ("…") so that the cause fits; without that line, its first error line
// (else its first line with text). Control characters are left out, bytes are
// decoded as a path is so undecodable bytes stay escapes, and the reason is at
// most kMergeReasonLimit characters.
constexpr int kMergeReasonLimit = 300;
QString MergeToolReason(const QByteArray& errorOutput);

// base + "/" + name + ".pdf"; the separator is inserted even when base ends in one.
QString MergeOutputPath(const QString& base, const QString& name);

// A name may come from an imported list file. Only a name that stays one plain
// file name inside the output folder is merged: not empty, not "." or "..", and
// without '/' or NUL.
bool IsSafeJobName(const QString& name);

// The merge program beside the executable and its argument vector.
QString MergeToolPath();
QStringList MergeToolArguments(const QString& folderPath, const QString& outputPath);

// Runs one job: builds the output path, applies the overwrite rule (with
// override on, the previous output stays until the new one replaces it), runs
// the tool with a progress display in the job's row, and returns the outcome,
// which it neither shows nor reports (ReportJobOutcome does).
// MergeStopSignal passes through when the flags ask to stop.
MergeOutcome MergeJob(const MergeJobContext& job);

// Starts the tool and shows its progress in the job's row until it has ended:
// Ok when a regular file other than the one there before stands at the output
// path then, NoOutput when not (or on a failure while it ran), ToolMissing when
// it could not be started. `outcome` receives the result and, when it is
// NoOutput, the tool's own reason and failure code; when Ok, its report. On a stop the tool is killed and a file it created
// at the output path deleted before the signal passes on; a previous output is
// never deleted.
void RunMergeTool(const MergeJobContext& job, const QString& outputPath, MergeOutcome& outcome);

// A failed job's reason as the user reads it: the failure line's code in
// Chinese (merge/MergeFailureText.h); without that line the merge program's
// own reason, the only one there is (may be empty).
QString JobFailureText(const MergeOutcome& outcome);

// The one place where a job's outcome becomes its final state: the row and
// the status line (and run.log) after a job. Succeeded or AlreadyDone with the
// output path, Failed with none; before AlreadyDone the row shows OutputExists,
// before Failed UnknownError or ToolMissing, each reported as it is shown.
// UnknownError is reported with JobFailureText, and the row keeps that text
// with the merge program's own reason on a second line. The final state lets
// the worker's hold on the job go.
void ReportJobOutcome(const MergeJobContext& job, const MergeOutcome& outcome);
