#include "app/HeadlessSession.h"

#include "app/CloseSignals.h"
#include "app/CommandLine.h"
#include "app/ProgressLine.h"
#include "common/AppClock.h"
#include "joblist/FolderScan.h"
#include "joblist/ListFileManager.h"
#include "merge/MergeScheduler.h"

#include <QCoreApplication>
#include <QTextStream>

#include <clocale>

namespace {
// As the window: the list file is saved every two minutes, the program's
// seconds advance once a second.
constexpr int kAutosavePeriodMs = 120000;
constexpr int kSecondsPeriodMs = 1000;
// Nobody looks at the rows: the store's changes are taken in larger batches.
constexpr int kPresentPeriodMs = 1000;
// Closing waits this long for running merges to stop.
constexpr int kCloseWaitMs = 8000;

// Standard error carries the program's own lines only: the toolkit's debug
// notes and warnings are not for the user of a batch run.
void KeepToolkitQuiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        QTextStream(stderr) << "vellumark: " << message << Qt::endl;
}
} // namespace

HeadlessSession::HeadlessSession(QObject* parent)
    : QObject(parent)
{
    Jobs().Model()->SetPresentPeriod(kPresentPeriodMs);
    connect(&Scheduler(), &MergeScheduler::RunFinished, this, &HeadlessSession::RunEnded, Qt::QueuedConnection);
    connect(&ListFiles(), &ListFileManager::ImportRefused, this, [](const QString& path) {
        QTextStream(stderr) << "vellumark: " << ListFileManager::NotAListMessage(path) << Qt::endl;
    });
    connect(&m_autosaveTimer, &QTimer::timeout, this, [this] { ListFiles().StartAutosave(); });
    connect(&m_secondsTimer, &QTimer::timeout, this, [] { g_appClock->AdvanceSecond(); });
}

HeadlessSession::~HeadlessSession() = default;

void HeadlessSession::Open()
{
    m_pieces.LoadSettings();
    m_autosaveTimer.start(kAutosavePeriodMs);
    m_secondsTimer.start(kSecondsPeriodMs);
}

void HeadlessSession::ImportList(const QString& path)
{
    if (ListFiles().ImportFrom(path) == ListFileManager::ImportResult::Busy)
        QTextStream(stderr) << "vellumark: 正在导入中,请稍好再尝试" << Qt::endl;
}

void HeadlessSession::CloseWithoutQuestions()
{
    if (m_closing)
        return;
    m_closing = true;
    // As the window closes without questions.
    SaveSettings(Setting(), ListFiles().LastList());
    m_pieces.SaveListWithoutQuestions();
    Scheduler().OnStopMerge();
    m_autosaveTimer.stop();
    m_secondsTimer.stop();
    m_pieces.Release(kCloseWaitMs);
    emit Closed();
}

int RunHeadless(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    qInstallMessageHandler(KeepToolkitQuiet);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vellumark"));

    int parseStatus = 0;
    std::optional<CommandLineOptions> parsed = ParseCommandLine(CommandLineArguments(argc, argv), parseStatus);
    if (!parsed)
        return parseStatus;
    CommandLineOptions& options = *parsed;
    options.quitWhenDone = true; // nobody could end it otherwise

    HeadlessSession session;
    session.Open();
    CommandLineRunner runner(session, options);
    QObject::connect(&session, &HeadlessSession::RunEnded, &runner, &CommandLineRunner::OnRunEnded,
                     Qt::QueuedConnection);
    std::unique_ptr<ProgressLine> progress;
    if (!options.quiet)
        progress = std::make_unique<ProgressLine>(session.Jobs().Store(), runner.Recorder());
    // Counted before the first worker starts, so the waiting jobs are counted
    // as the run found them.
    QObject::connect(&session.Scheduler(), &MergeScheduler::RunStarting, &session, [&] {
        if (progress)
            progress->Start();
    }, Qt::DirectConnection);
    QObject::connect(&session, &HeadlessSession::RunEnded, &session, [&] {
        if (progress)
            progress->Finish();
    });
    QObject::connect(&session, &HeadlessSession::Closed, &app, [&] {
        if (progress)
            progress->Finish();
        const int status = CloseSignals::ExitStatus(runner.ExitCode());
        runner.FinishReport(status);
        QCoreApplication::exit(status);
    }, Qt::QueuedConnection);
    CloseSignals closeSignals;
    QObject::connect(&closeSignals, &CloseSignals::Requested, &session, [&] { session.CloseWithoutQuestions(); });
    if (!runner.Begin())
        return BatchExit::kUsage;
    return CloseSignals::ExitStatus(QCoreApplication::exec());
}
