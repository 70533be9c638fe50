/*
 * Parses the command line into CommandLineOptions, checking folders, the list file, the shard and
 * the thread count up front so that a bad call exits with 2 before anything runs; help or version
 * are printed instead when asked. CommandLineRunner then drives a BatchHost step by step. Next is
 * re-entered through queued signals whenever a scan or import ends: it imports the list first,
 * then adds each folder, keeps this copy's shard and starts the merge. OnRunEnded turns the failed
 * rows into the exit status, and with --quit-when-done Leave closes the host.
 */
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
#include <QCoreApplication>
#include <QTextStream>
#include <QTranslator>

#include <algorithm>
#include <utility>

#include <cstdio>
#include <sys/stat.h>

namespace {
// Asked with the path's own bytes: Qt's file classes do not round-trip names
// that hold undecodable bytes.
bool IsFolder(const QString& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder.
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

// Returns nullopt when the variable is unset, so an unset variable is told apart from one that is
// set to an empty value.
std::optional<QString> ProcessEnvironment(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

// "auto" is the CPUs this process may use, within the workers' limit.
std::optional<int> ParseThreadCount(const QString& text)
{
    // For example, 8 usable CPUs give 8; a count below 1 gives 1 and one above kMaxThreads gives
    // kMaxThreads.
    if (text == QLatin1String("auto"))
        return std::clamp(UsableCpuCount(), 1, int(MergeLimits::kMaxThreads));
    bool ok = false;
    // toInt refuses text such as "4x" or an empty value, and numbers outside 1..kMaxThreads are
    // refused too, so the caller reports a bad --threads.
    const int count = text.toInt(&ok);
    if (!ok || count < 1 || count > MergeLimits::kMaxThreads)
        return std::nullopt;
    return count;
}

// The folders in use, as --help names them.
QString FilesHelp()
{
    const AppFolders folders = LocateAppFolders();
    return QStringLiteral("\n文件（%1）：\n  设置：          %2Setting.ini\n  run.log、Data/：%3\n")
        .arg(folders.besideProgram ? QStringLiteral("程序所在目录可写，放在程序旁")
                                   : QStringLiteral("程序所在目录不可写"),
             folders.config, folders.state);
}

// QCommandLineParser's own words in its help text ("Usage:", "Options:"), in
// Chinese whether or not Qt's translations are installed: a headless run
// loads none.
class HelpHeadings : public QTranslator {
public:
    // A QTranslator with no file loaded reports itself empty; this one holds its three headings in
    // code instead.
    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        static const std::pair<const char*, const char*> kHeadings[] = {
            {"Usage: %1", "用法：%1"},
            {"[options]", "[选项]"},
            {"Options:", "选项："},
        };
        // Any other context or text gets an empty string, which leaves Qt's source text as it is.
        if (qstrcmp(context, "QCommandLineParser") != 0)
            return {};
        for (const auto& [english, chinese] : kHeadings) {
            if (qstrcmp(sourceText, english) == 0)
                return QString::fromUtf8(chinese);
        }
        return {};
    }
};

QString HelpText(const QCommandLineParser& parser)
{
    // The translator is installed only while helpText runs and removed before `headings` leaves
    // scope, so the application never keeps a pointer to it afterwards.
    HelpHeadings headings;
    QCoreApplication::installTranslator(&headings);
    const QString text = parser.helpText();
    QCoreApplication::removeTranslator(&headings);
    return text + FilesHelp();
}
} // namespace

QStringList CommandLineArguments(int argc, char** argv)
{
    // Each argument goes through the same DecodePath used for paths, rather than
    // QCoreApplication's own argument list.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << DecodePath(QByteArray(argv[i]));
    return arguments;
}

std::optional<CommandLineOptions> ParseCommandLine(const QStringList& arguments, int& exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("把任务列表中每个目录的PDF文件合并成一个PDF文件（每个目录一个）。"));
    // Help is an ordinary option rather than addHelpOption, so it is printed through HelpText with
    // Chinese headings and the files section.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示本帮助。"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("显示版本。"));
    const QCommandLineOption addFolder(QStringLiteral("add-folder"),
                                       QStringLiteral("添加DIR下含有两个或更多PDF文件的每个目录，\n"
                                                      "与\"添加目录\"相同。可重复给出。"),
                                       QStringLiteral("DIR"));
    const QCommandLineOption import(QStringLiteral("import"), QStringLiteral("载入任务列表文件FILE，与\"导入\"相同。"),
                                    QStringLiteral("FILE"));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("目录和列表载入后开始合并，与\"开始合并\"相同。"));
    const QCommandLineOption quit(QStringLiteral("quit-when-done"),
                                  QStringLiteral("合并结束后退出，不再询问，保存设置和当前列表文件。\n"
                                                 "退出状态：\n"
                                                 "0 每个任务都已合并或已经处理；\n"
                                                 "1 有任务因输入文件失败（重试无用）；\n"
                                                 "3 没有任务因输入文件失败，但有任务因外部原因未能\n"
                                                 "完成（合并程序缺失、保存目录不可写、磁盘已满：\n"
                                                 "重试可能有用）；\n"
                                                 "2 命令行有误，什么也没做；\n"
                                                 "128 + N 收到信号N之后（SIGTERM、SIGINT、SIGHUP：\n"
                                                 "合并干净地停止）。"));
    const QCommandLineOption shard(QStringLiteral("shard"),
                                   QStringLiteral("目录和列表载入后只保留任务的第K份（共N份，\n"
                                                  "1 <= K <= N）。任务属于哪一份由其目录路径的稳定\n"
                                                  "散列决定，所以对同一目录树分别给出 1/N ... N/N 的\n"
                                                  "N个副本，无论在一台还是多台机器上，无需互相通信，\n"
                                                  "每个任务都恰好合并一次。\n"
                                                  "每个副本请用各自的列表文件。\n"
                                                  "\"auto\" 从Slurm数组作业取K和N\n"
                                                  "（SLURM_ARRAY_TASK_ID、_MIN、_MAX、_STEP）；\n"
                                                  "\"auto/N\" 从JOB_COMPLETION_INDEX（Kubernetes索引\n"
                                                  "作业）取K - 1，没有时取SLURM_ARRAY_TASK_ID。"),
                                   QStringLiteral("K/N|auto|auto/N"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("不用窗口和显示器运行，使用同样的设置、列表文件和\n"
                                                     "run.log，结束后像 --quit-when-done 一样退出。\n"
                                                     "任务在其合并程序结束时即结束（没有进度计数）；\n"
                                                     "合并后关机不适用。进度行写到标准错误。"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("与 --headless 同用：不显示进度行。"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("把JSON Lines格式的报告写到FILE：\n"
                                                   "每个任务结束时一条记录，最后一条汇总。"),
                                    QStringLiteral("FILE"));
    const QCommandLineOption threads(QStringLiteral("threads"),
                                     QStringLiteral("本次运行的合并线程数，1到100，代替设置中的线程数\n"
                                                    "（设置不变）；\"auto\"：本进程可用的CPU数。"),
                                     QStringLiteral("N|auto"));
    // --help lists the options in this order.
    parser.addOptions({help, version, addFolder, import, shard, start, quit, headless, quiet, report, threads});

    // An unknown option, or an option missing its value, fails here; status 2 means nothing was
    // done.
    if (!parser.parse(arguments)) {
        PrintError(parser.errorText() + QStringLiteral(" (see --help)"));
        exitCode = 2;
        return std::nullopt;
    }
    // Help and version are checked before every other check, so "--help --add-folder missing"
    // still prints help with status 0.
    if (parser.isSet(help)) {
        QTextStream(stdout) << HelpText(parser);
        exitCode = 0;
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        QTextStream(stdout) << ProductInfo::Title() << Qt::endl;
        exitCode = 0;
        return std::nullopt;
    }
    // No positional argument is accepted; only the first one is named in the message.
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
        // Only NotAList is refused here; any other result of CheckListFile lets the file through.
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
        // ParseJobShard reads the environment through ProcessEnvironment, which gives the "auto"
        // forms their K and N; on failure it returns no shard, together with the error text.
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
    // The report path is not checked here; Begin opens it, and Begin fails when it cannot.
    if (parser.isSet(report))
        options.reportFile = AbsoluteCleanPath(parser.value(report));
    options.start = parser.isSet(start);
    options.quitWhenDone = parser.isSet(quit);
    options.headless = parser.isSet(headless);
    options.quiet = parser.isSet(quiet);
    // exitCode is 0 here and also after --help or --version; callers tell these cases apart by
    // whether options came back.
    exitCode = 0;
    return options;
}

CommandLineRunner::CommandLineRunner(BatchHost& host, CommandLineOptions options, QObject* parent)
    : QObject(parent), m_host(host), m_options(std::move(options)), m_recorder(std::make_shared<RunRecorder>())
{
    // An import, when one is given, runs before any folder is added.
    m_importPending = !m_options.importFile.isEmpty();
    // Queued, so Next runs from the event loop after the emitting code has returned, not inside
    // the scan's or import's own end handling.
    connect(&m_host.Scanner(), &FolderScanner::ScanDone, this, &CommandLineRunner::Next, Qt::QueuedConnection);
    connect(&m_host.ListFiles(), &ListFileManager::ImportDone, this, &CommandLineRunner::Next, Qt::QueuedConnection);
}

CommandLineRunner::~CommandLineRunner() = default;

bool CommandLineRunner::Begin()
{
    // A report that cannot be opened stops the runner before anything is connected or started.
    if (!m_options.reportFile.isEmpty()) {
        QString error;
        if (!m_recorder->OpenReport(m_options.reportFile, error)) {
            PrintError(QStringLiteral("cannot write the report %1: %2").arg(DisplayPath(m_options.reportFile), error));
            return false;
        }
    }
    MergeScheduler& scheduler = m_host.Scheduler();
    // Direct, so the recorder takes the job list as it stands at the moment RunStarting is
    // emitted, on the thread that emits it.
    connect(&scheduler, &MergeScheduler::RunStarting, this, [this] { m_recorder->StartRun(m_host.Jobs().Store()); },
            Qt::DirectConnection);
    MergeScheduler::RunOptions run;
    // Headless runs show no progress counts and offer no power-off; threadCount carries --threads
    // for this run only, leaving the settings as they are.
    run.showProgress = !m_options.headless;
    run.offerPowerOff = !m_options.headless;
    run.threadCount = m_options.threads;
    scheduler.SetRunOptions(run);
    // The recorder is shared with the workers, which may outlive the runner.
    scheduler.SetJobEndObserver([recorder = m_recorder](const MergeScheduler::JobEnd& end) { recorder->OnJobEnded(end); });
    // The first step runs at once; later steps come from ScanDone and ImportDone.
    Next();
    return true;
}

void CommandLineRunner::Next()
{
    // Once the run has started or the host is closing, further ScanDone or ImportDone signals
    // change nothing.
    if (m_runStarted || m_host.IsClosing())
        return;
    if (m_host.Scanner().IsRunning() || m_host.ListFiles().IsImporting())
        return; // the end of that work calls Next again
    // The import goes first and alone; its ImportDone calls Next again, and the folders follow.
    if (m_importPending) {
        m_importPending = false;
        m_host.ImportList(m_options.importFile);
        return;
    }
    // m_nextFolder advances before the scan starts, so each folder is tried once. A folder that
    // does not start a scan is reported, and the next one is tried at once.
    while (m_nextFolder < m_options.addFolders.size()) {
        const QString root = m_options.addFolders[m_nextFolder++];
        if (m_host.Scanner().OnAddFolder(root) == FolderScanner::AddResult::Started)
            return;
        PrintError(QStringLiteral("folder already listed: %1").arg(root));
    }
    // Reached only when no scan or import is running and every folder has been tried, so the shard
    // is cut from the full list.
    KeepOnlyThisShard();
    // For example, 3 jobs split into 5 parts leave at least two parts empty. Such a part prints a
    // note and does not take kInputFailed, as an EmptyList start would.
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
        // Only Started returns to wait for OnRunEnded. An empty list or a missing save folder sets
        // kInputFailed and, with --quit-when-done, leaves at once.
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
    // Also reached without --start once loading is done, so --quit-when-done then closes as soon
    // as the folders and list are loaded.
    if (m_options.quitWhenDone)
        Leave();
}

void CommandLineRunner::KeepOnlyThisShard()
{
    // Without --shard nothing is removed; with it, the cut is made only the first time Next gets
    // this far.
    if (!m_options.shard || m_shardApplied)
        return;
    m_shardApplied = true; // folders added later by hand stay
    JobListModel& model = *m_host.Jobs().Model();
    model.Present(); // the view catches up with the store, so its rows are all of them
    // `before` counts every loaded job, so the message reads, e.g., "part 2/4: 23 of 100 jobs".
    const int before = model.rowCount();
    m_jobsBeforeShard = before;
    // Outputs are planned over the whole list, as every copy sees it, so the
    // parts name their outputs alike and none writes over another's.
    OutputPlan::PlanJobOutputs(m_host.Jobs().Store(), m_host.Setting());
    m_host.Jobs().Store().PinOutputPlan();
    std::vector<int> otherParts;
    // Rows are collected first and removed in one call, so row numbers stay valid while the loop
    // reads cells.
    for (int row = 0; row < before; ++row) {
        // A row stays only when the part its path hashes to, out of N, equals this copy's K.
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
    // True only with --shard, when jobs existed before the cut and none are left. A list that was
    // already empty before the cut still fails as EmptyList.
    return m_options.shard && m_jobsBeforeShard > 0 && m_host.Jobs().Store().RowCount() == 0;
}

void CommandLineRunner::OnRunEnded()
{
    // Failed rows are counted over the list the run ended with, and the recorder turns that count
    // into the exit status.
    const JobStore& jobs = m_host.Jobs().Store();
    int failedRows = 0;
    for (int row = 0; row < jobs.RowCount(); ++row) {
        if (jobs.StateAt(row).Phase() == JobPhase::Failed)
            ++failedRows;
    }
    m_exitCode = m_recorder->ExitStatus(failedRows);
    // The report's summary carries the same status that Finished later hands on.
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
    // CloseWithoutQuestions saves the settings and the current list and stops the run; Finished
    // then carries the status decided before it.
    const int code = m_exitCode;
    m_host.CloseWithoutQuestions();
    emit Finished(code);
}
