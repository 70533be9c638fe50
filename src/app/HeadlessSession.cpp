#include "app/HeadlessSession.h"

#include "app/CloseSignals.h"
#include "app/CommandLine.h"
#include "app/ProgressLine.h"
#include "common/AppClock.h"
#include "common/AppPaths.h"
#include "common/PathCodec.h"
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
    : QObject(parent),
      m_scanner(std::make_unique<FolderScanner>(m_jobs, m_status)),
      m_listFiles(std::make_unique<ListFileManager>(m_jobs, m_status)),
      m_scheduler(std::make_unique<MergeScheduler>(m_jobs.SharedStore(), m_settingOwner, m_statusOwner,
                                                   m_listFiles->ImportFlags()))
{
    m_jobs.Model()->SetPresentPeriod(kPresentPeriodMs);
    connect(m_scheduler.get(), &MergeScheduler::RunFinished, this, &HeadlessSession::RunEnded, Qt::QueuedConnection);
    connect(m_listFiles.get(), &ListFileManager::ImportRefused, this, [](const QString& path) {
        QTextStream(stderr) << "vellumark: " << ListFileManager::NotAListMessage(path) << Qt::endl;
    });
    connect(&m_autosaveTimer, &QTimer::timeout, m_listFiles.get(), [this] { m_listFiles->StartAutosave(); });
    connect(&m_secondsTimer, &QTimer::timeout, this, [] { g_appClock->AdvanceSecond(); });
}

HeadlessSession::~HeadlessSession()
{
    CleanUp();
}

void HeadlessSession::Open()
{
    MakeFolderPath(AppConfigDir());
    QString lastList;
    if (!LoadSettings(m_setting, lastList))
        m_status.ShowStatus(QStringLiteral("设置文件无法读取"), SettingsFilePath(), QStringLiteral("设置将不会保存"), true);
    m_listFiles->SetLastListFromSettings(lastList);
    m_autosaveTimer.start(kAutosavePeriodMs);
    m_secondsTimer.start(kSecondsPeriodMs);
}

void HeadlessSession::ImportList(const QString& path)
{
    if (m_listFiles->ImportFrom(path) == ListFileManager::ImportResult::Busy)
        QTextStream(stderr) << "vellumark: 正在导入中,请稍好再尝试" << Qt::endl;
}

void HeadlessSession::CloseWithoutQuestions()
{
    if (m_closing)
        return;
    // As the window's close without questions: the settings, then the list
    // into the current list file unless it is one the user must name.
    SaveSettings(m_setting, m_listFiles->LastList());
    if (m_jobs.Store().RowCount() > 0 && !m_listFiles->NeedsExportQuestion())
        m_listFiles->Autosave();
    m_closing = true;
    m_scheduler->OnStopMerge();
    CleanUp();
    emit Closed();
}

void HeadlessSession::CleanUp()
{
    if (m_cleanedUp)
        return;
    m_cleanedUp = true;
    m_closing = true;
    const bool wasRunning = m_scheduler->IsRunning();
    m_scheduler->StopAllMergeSlots();
    m_scheduler->StopAndWait(kCloseWaitMs);
    // Jobs that ended while the workers stopped have their results in the
    // current list file too.
    if (wasRunning)
        m_listFiles->Autosave();
    m_autosaveTimer.stop();
    m_secondsTimer.stop();
    m_scanner.reset();
    m_listFiles.reset();
    m_scheduler.reset();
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
    CommandLineRunner runner(session, options, &session);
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
