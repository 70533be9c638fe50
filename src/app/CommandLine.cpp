#include "app/CommandLine.h"

#include "app/BatchHost.h"
#include "app/ProductInfo.h"
#include "app/RunRecorder.h"
#include "common/AppPaths.h"
#include "common/PathCodec.h"
#include "joblist/FolderScan.h"
#include "joblist/JobList.h"
#include "joblist/ListFileManager.h"
#include "merge/MergeScheduler.h"
#include "merge/OutputPlan.h"
#include "platform/CpuCount.h"
#include "settings/SettingStruct.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <algorithm>

#include <cstdio>
#include <sys/stat.h>

namespace {
// Asked with the path's own bytes: Qt's file classes do not round-trip names
// that hold undecodable bytes.
bool IsFolder(const QString& path)
{
    struct stat st;
    return stat(EncodePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const QString& path)
{
    struct stat st;
    return stat(EncodePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void PrintError(const QString& text)
{
    QTextStream(stderr) << "vellumark: " << text << Qt::endl;
}

std::optional<QString> ProcessEnvironment(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

// "auto" is the CPUs this process may use, within the workers' limit.
std::optional<int> ParseThreadCount(const QString& text)
{
    if (text == QLatin1String("auto"))
        return std::clamp(UsableCpuCount(), 1, int(MergeLimits::kMaxThreads));
    bool ok = false;
    const int count = text.toInt(&ok);
    if (!ok || count < 1 || count > MergeLimits::kMaxThreads)
        return std::nullopt;
    return count;
}

// The folders in use, as --help names them.
QString FilesHelp()
{
    const AppFolders folders = LocateAppFolders();
    return QStringLiteral("\nFiles (%1):\n  settings:        %2Setting.ini\n  run.log, Data/:  %3\n")
        .arg(folders.besideProgram ? QStringLiteral("beside the program, whose folder is writable")
                                   : QStringLiteral("the program's folder is not writable"),
             folders.config, folders.state);
}
} // namespace

QStringList CommandLineArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << DecodePath(QByteArray(argv[i]));
    return arguments;
}

std::optional<CommandLineOptions> ParseCommandLine(const QStringList& arguments, int& exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Merges the PDF files of every folder in a job list into one PDF per folder."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    const QCommandLineOption addFolder(QStringLiteral("add-folder"),
                                       QStringLiteral("Add every folder below DIR that holds two or more PDF files, as \"添加目录\" does. Repeatable."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption import(QStringLiteral("import"), QStringLiteral("Load the job list FILE, as \"导入\" does."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Start merging once the folders and the list are loaded, as \"开始合并\" does."));
    const QCommandLineOption quit(QStringLiteral("quit-when-done"),
                                  QStringLiteral("Leave when the run has ended, saving the settings and the current list file "
                                                 "without asking. Exit status: 0 every job merged or already done; 1 a job failed "
                                                 "on its inputs (a retry will not help); 3 no job failed on its inputs but some "
                                                 "could not be done for an outside reason (merge program missing, output folder "
                                                 "not writable, disk full: a retry may help); 2 a bad command line, nothing ran; "
                                                 "128 + N after signal N (SIGTERM, SIGINT, SIGHUP: the run stops cleanly)."));
    const QCommandLineOption shard(QStringLiteral("shard"),
                                   QStringLiteral("Keep only part K of N of the jobs once the folders and the list are loaded "
                                                  "(1 <= K <= N). A job's part is a stable hash of its folder path, so N copies "
                                                  "given 1/N ... N/N of the same tree, on one machine or many, merge every job "
                                                  "exactly once without talking to each other. Give each copy its own list file. "
                                                  "\"auto\" takes K and N from a Slurm array job (SLURM_ARRAY_TASK_ID, _MIN, _MAX, "
                                                  "_STEP); \"auto/N\" takes K - 1 from JOB_COMPLETION_INDEX (a Kubernetes indexed "
                                                  "job) or else SLURM_ARRAY_TASK_ID."),
                                   QStringLiteral("K/N|auto|auto/N"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run without a window or display, on the same settings, list files and run.log, "
                                                     "and leave when done as with --quit-when-done. Jobs end as soon as their merge "
                                                     "program does (no progress count); the power-off after a run does not apply. "
                                                     "A progress line goes to standard error."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("With --headless: no progress line."));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("Write a JSON Lines report to FILE: a record per job as it ends, then a summary."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption threads(QStringLiteral("threads"),
                                     QStringLiteral("Workers for this run, 1 to 100, instead of the settings' count (which stays as "
                                                    "it is); \"auto\": the CPUs this process may use."),
                                     QStringLiteral("N|auto"));
    parser.addOptions({help, version, addFolder, import, shard, start, quit, headless, quiet, report, threads});

    if (!parser.parse(arguments)) {
        PrintError(parser.errorText() + QStringLiteral(" (see --help)"));
        exitCode = 2;
        return std::nullopt;
    }
    if (parser.isSet(help)) {
        QTextStream(stdout) << parser.helpText() << FilesHelp();
        exitCode = 0;
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        QTextStream(stdout) << ProductInfo::Title() << Qt::endl;
        exitCode = 0;
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        PrintError(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()));
        exitCode = 2;
        return std::nullopt;
    }
    CommandLineOptions options;
    // Made absolute and clean on the bytes, so that a relative name that is no
    // valid text still names the same folder or file; the check is made on the
    // path that is then used.
    for (const QString& dir : parser.values(addFolder)) {
        const QString absolute = AbsoluteCleanPath(dir);
        if (!IsFolder(absolute)) {
            PrintError(QStringLiteral("no such folder: %1").arg(DisplayPath(dir)));
            exitCode = 2;
            return std::nullopt;
        }
        options.addFolders << absolute;
    }
    if (parser.isSet(import)) {
        const QString file = parser.value(import);
        const QString absolute = AbsoluteCleanPath(file);
        if (!IsFile(absolute)) {
            PrintError(QStringLiteral("no such list file: %1").arg(DisplayPath(file)));
            exitCode = 2;
            return std::nullopt;
        }
        if (ListFile::CheckListFile(absolute) == ListFile::LoadResult::NotAList) {
            PrintError(QStringLiteral("not a list file: %1").arg(DisplayPath(file)));
            exitCode = 2;
            return std::nullopt;
        }
        options.importFile = absolute;
    }
    if (parser.values(shard).size() > 1) {
        // Two parts for one copy is a slip in the calling script; keeping
        // either would merge the wrong jobs silently.
        PrintError(QStringLiteral("--shard given more than once (see --help)"));
        exitCode = 2;
        return std::nullopt;
    }
    if (parser.isSet(shard)) {
        const JobShardChoice choice = ParseJobShard(parser.value(shard), ProcessEnvironment);
        if (!choice.shard) {
            PrintError(choice.error + QStringLiteral(" (see --help)"));
            exitCode = 2;
            return std::nullopt;
        }
        options.shard = choice.shard;
    }
    if (parser.isSet(threads)) {
        const std::optional<int> count = ParseThreadCount(parser.value(threads));
        if (!count) {
            PrintError(QStringLiteral("bad --threads \"%1\": give 1 to %2 or auto (see --help)")
                           .arg(parser.value(threads))
                           .arg(MergeLimits::kMaxThreads));
            exitCode = 2;
            return std::nullopt;
        }
        options.threads = *count;
    }
    if (parser.isSet(report))
        options.reportFile = AbsoluteCleanPath(parser.value(report));
    options.start = parser.isSet(start);
    options.quitWhenDone = parser.isSet(quit);
    options.headless = parser.isSet(headless);
    options.quiet = parser.isSet(quiet);
    exitCode = 0;
    return options;
}

CommandLineRunner::CommandLineRunner(BatchHost& host, CommandLineOptions options, QObject* parent)
    : QObject(parent), m_host(host), m_options(std::move(options)), m_recorder(std::make_shared<RunRecorder>())
{
    m_importPending = !m_options.importFile.isEmpty();
    connect(&m_host.Scanner(), &FolderScanner::ScanDone, this, &CommandLineRunner::Next, Qt::QueuedConnection);
    connect(&m_host.ListFiles(), &ListFileManager::ImportDone, this, &CommandLineRunner::Next, Qt::QueuedConnection);
}

CommandLineRunner::~CommandLineRunner() = default;

bool CommandLineRunner::Begin()
{
    if (!m_options.reportFile.isEmpty()) {
        QString error;
        if (!m_recorder->OpenReport(m_options.reportFile, error)) {
            PrintError(QStringLiteral("cannot write the report %1: %2").arg(DisplayPath(m_options.reportFile), error));
            return false;
        }
    }
    MergeScheduler& scheduler = m_host.Scheduler();
    connect(&scheduler, &MergeScheduler::RunStarting, this, [this] { m_recorder->StartRun(m_host.Jobs().Store()); },
            Qt::DirectConnection);
    MergeScheduler::RunOptions run;
    run.showProgress = !m_options.headless;
    run.offerPowerOff = !m_options.headless;
    run.threadCount = m_options.threads;
    scheduler.SetRunOptions(run);
    // The recorder is shared with the workers, which may outlive the runner.
    scheduler.SetJobEndObserver([recorder = m_recorder](const MergeScheduler::JobEnd& end) { recorder->OnJobEnded(end); });
    Next();
    return true;
}

void CommandLineRunner::Next()
{
    if (m_runStarted || m_host.IsClosing())
        return;
    if (m_host.Scanner().IsRunning() || m_host.ListFiles().IsImporting())
        return; // the end of that work calls Next again
    if (m_importPending) {
        m_importPending = false;
        m_host.ImportList(m_options.importFile);
        return;
    }
    while (m_nextFolder < m_options.addFolders.size()) {
        const QString root = m_options.addFolders[m_nextFolder++];
        if (m_host.Scanner().OnAddFolder(root) == FolderScanner::AddResult::Started)
            return;
        PrintError(QStringLiteral("folder already listed: %1").arg(root));
    }
    KeepOnlyThisShard();
    if (m_options.start && ShardLeftNothing()) {
        // Few jobs over many parts leave some parts empty: nothing to do is
        // no failure for such a part.
        m_runStarted = true;
        QTextStream(stdout) << QStringLiteral("vellumark: part %1/%2 holds none of the jobs, nothing to merge")
                                   .arg(m_options.shard->part)
                                   .arg(m_options.shard->count)
                            << Qt::endl;
    } else if (m_options.start) {
        m_runStarted = true;
        switch (m_host.Scheduler().OnStartMerge()) {
        case MergeScheduler::StartResult::Started:
            return;
        case MergeScheduler::StartResult::EmptyList:
            PrintError(QStringLiteral("用户文档列表为空: no folder with two or more PDF files to merge"));
            break;
        case MergeScheduler::StartResult::NoSavePath:
            PrintError(QStringLiteral("请选择保存目录: no output folder is set (settings)"));
            break;
        }
        m_exitCode = BatchExit::kInputFailed;
    }
    if (m_options.quitWhenDone)
        Leave();
}

void CommandLineRunner::KeepOnlyThisShard()
{
    if (!m_options.shard || m_shardApplied)
        return;
    m_shardApplied = true; // folders added later by hand stay
    JobListModel& model = *m_host.Jobs().Model();
    model.Present(); // the view catches up with the store, so its rows are all of them
    const int before = model.rowCount();
    m_jobsBeforeShard = before;
    // Outputs are planned over the whole list, as every copy sees it, so the
    // parts name their outputs alike and none writes over another's.
    OutputPlan::PlanJobOutputs(m_host.Jobs().Store(), m_host.Setting());
    m_host.Jobs().Store().PinOutputPlan();
    std::vector<int> otherParts;
    for (int row = 0; row < before; ++row) {
        if (ShardPartOf(model.Cell(row, COL_PATH), m_options.shard->count) != m_options.shard->part)
            otherParts.push_back(row);
    }
    model.RemoveRows(std::move(otherParts));
    QTextStream(stdout) << QStringLiteral("vellumark: part %1/%2: %3 of %4 jobs")
                               .arg(m_options.shard->part)
                               .arg(m_options.shard->count)
                               .arg(model.rowCount())
                               .arg(before)
                        << Qt::endl;
}

bool CommandLineRunner::ShardLeftNothing() const
{
    return m_options.shard && m_jobsBeforeShard > 0 && m_host.Jobs().Store().RowCount() == 0;
}

void CommandLineRunner::OnRunEnded()
{
    const JobStore& jobs = m_host.Jobs().Store();
    int failedRows = 0;
    for (int row = 0; row < jobs.RowCount(); ++row) {
        if (jobs.StateAt(row).Phase() == JobPhase::Failed)
            ++failedRows;
    }
    m_exitCode = m_recorder->ExitStatus(failedRows);
    FinishReport(m_exitCode);
    if (m_options.quitWhenDone)
        Leave();
}

void CommandLineRunner::FinishReport(int exitStatus)
{
    m_recorder->FinishReport(exitStatus);
}

void CommandLineRunner::Leave()
{
    const int code = m_exitCode;
    m_host.CloseWithoutQuestions();
    emit Finished(code);
}
