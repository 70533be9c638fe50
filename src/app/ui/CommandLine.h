#pragma once
#include "app/JobShard.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class CVellumarkDlg;

// Options for unattended runs: folders to add, a list to import, the part of
// the list to keep, start the run, leave when it has ended.
struct CommandLineOptions {
    QStringList addFolders;
    QString importFile;
    std::optional<JobShard> shard;
    bool start = false;
    bool quitWhenDone = false;
};

// Parses the arguments. On --help or --version it prints and sets `exitCode` 0;
// on a usage error, a missing folder or file, or an --import file that is no
// list it prints a clear message on stderr
// and sets `exitCode` 2. Otherwise returns the options.
std::optional<CommandLineOptions> ParseCommandLine(const QStringList& arguments, int& exitCode);

// Carries the options out on a window that is up: the import, then each folder
// scan in turn, then (with a shard) the removal of the jobs of other parts, then
// the run; with quitWhenDone it leaves through the close
// sequence without questions once the run (or, without --start, the scans) ended.
class CommandLineRunner : public QObject {
    Q_OBJECT
public:
    CommandLineRunner(CVellumarkDlg& window, CommandLineOptions options);
    void Begin();
    // 0 when every job ended "处理成功" or "已经处理", 1 when any ended "处理失败".
    int ExitCode() const { return m_exitCode; }

signals:
    void Finished(int exitCode);

private:
    void Next();
    void KeepOnlyThisShard();
    bool ShardLeftNothing() const;
    void OnRunEnded();
    void Leave();

    CVellumarkDlg& m_window;
    CommandLineOptions m_options;
    int m_nextFolder = 0;
    bool m_importPending = false;
    bool m_runStarted = false;
    bool m_shardApplied = false;
    int m_jobsBeforeShard = 0;
    int m_exitCode = 0;
};
