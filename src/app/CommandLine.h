#pragma once
#include "app/JobShard.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class BatchHost;
class RunRecorder;

// Options for unattended runs: folders to add, a list to import, the part of
// the list to keep, start the run, leave when it has ended; without a window,
// how the run reports.
struct CommandLineOptions {
    QStringList addFolders;
    QString importFile;
    std::optional<JobShard> shard;
    bool start = false;
    bool quitWhenDone = false;
    bool headless = false;
    bool quiet = false;       // no progress line
    QString reportFile;       // JSON Lines report; empty: none
    int threads = 0;          // workers for this run; 0: the settings' count
};

// Exit statuses of an unattended run.
namespace BatchExit {
constexpr int kDone = 0;          // every job merged or already done
constexpr int kInputFailed = 1;   // a job failed on its inputs: a retry will not help
constexpr int kUsage = 2;         // bad command line, nothing ran
constexpr int kOutsideFailed = 3; // jobs not done for an outside reason only: a retry may help
} // namespace BatchExit

// The program's arguments as text: undecodable bytes of a path are kept as
// escapes (common/PathCodec.h), so such a name still names its folder.
QStringList CommandLineArguments(int argc, char** argv);

// Parses the arguments. On --help or --version it prints and sets `exitCode` 0;
// on a usage error, a missing folder or file, or an --import file that is no
// list it prints a clear message on stderr
// and sets `exitCode` 2. Otherwise returns the options.
std::optional<CommandLineOptions> ParseCommandLine(const QStringList& arguments, int& exitCode);

// Carries the options out on a window that is up, or on the headless session:
// the import, then each folder scan in turn, then (with a shard) the removal of
// the jobs of other parts, then the run; with quitWhenDone it leaves through the
// close sequence without questions once the run (or, without --start, the
// scans) ended. The host's end of a run is connected to OnRunEnded.
class CommandLineRunner : public QObject {
    Q_OBJECT
public:
    CommandLineRunner(BatchHost& host, CommandLineOptions options, QObject* parent = nullptr);
    ~CommandLineRunner() override;
    // False, with the reason printed, when the report file cannot be made.
    bool Begin();
    void OnRunEnded();
    // The run's exit status (BatchExit).
    int ExitCode() const { return m_exitCode; }
    // The program leaves with `exitStatus`: the report's summary, if it has
    // not been written at the end of the run.
    void FinishReport(int exitStatus);
    const RunRecorder& Recorder() const { return *m_recorder; }

signals:
    void Finished(int exitCode);

private:
    void Next();
    void KeepOnlyThisShard();
    bool ShardLeftNothing() const;
    void Leave();

    BatchHost& m_host;
    CommandLineOptions m_options;
    std::shared_ptr<RunRecorder> m_recorder;
    int m_nextFolder = 0;
    bool m_importPending = false;
    bool m_runStarted = false;
    bool m_shardApplied = false;
    int m_jobsBeforeShard = 0;
    int m_exitCode = 0;
};
