/*
 * Builds and runs the main window. The top has a button row and the banner, the middle has the job
 * list, a counts field and the status line, and the bottom has the list and merge buttons. The
 * constructor builds the controls and then wires up the scheduler, list files, updater and status
 * line. OnInitDialog must follow construction: it starts the timers, tray icon, settings, banner
 * and update check. The outside hears of the end of a run through RunEnded, which waits for any
 * shutdown prompt, and of closing through Closed. Closed follows RunCloseSequence, which saves,
 * stops the merges and calls CleanUp.
 */
#include "app/ui/CVellumarkDlg.h"

#include "app/ProductInfo.h"
#include "app/ui/CAboutDlg.h"
#include "app/ui/CExplorer_home.h"
#include "app/ui/TrayController.h"
#include "common/PathCodec.h"
#include "common/AppClock.h"
#include "common/AppPaths.h"
#include "common/ModulePath.h"
#include "controls/ui/CButtonST.h"
#include "controls/ui/DialogUnits.h"
#include "controls/ui/ElidedLineEdit.h"
#include "joblist/FolderScan.h"
#include "joblist/ListFileManager.h"
#include "joblist/ui/CListCtrl_SortItemsEx.h"
#include "joblist/ui/JobListActions.h"
#include "merge/MergeScheduler.h"
#include "merge/ui/ShutdownSystem.h"
#include "platform/ui/CDirDialog.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/MessageBoxes.h"
#include "res/ui/AppIcons.h"
#include "settings/ui/CSettingDlg.h"
#include "update/HttpGlobal.h"
#include "update/ui/UpdateChecker.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QMenu>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QTimer>

namespace {
// The counts field and tray progress refresh every 1.5 seconds, the list autosaves every two
// minutes, and the app clock advances every second.
constexpr int kCountsPeriodMs = 1500;
constexpr int kAutosavePeriodMs = 120000;
constexpr int kClockPeriodMs = 1000;
// Background work reaches the screen at most this often.
constexpr int kPresentPeriodMs = JobListModel::kDefaultPresentPeriodMs;
// Closing waits this long for running merges to stop (tools killed, partial
// outputs removed) before the process ends.
constexpr int kCloseWaitMs = 8000;

// Shared by the import and export file dialogs.
const QString kListFilter = QStringLiteral("列表文件(*.list);;全部文件(*.*)");

using Glyph = AppIcons::Glyph;
} // namespace

CVellumarkDlg::CVellumarkDlg(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint),
      m_updater(std::make_unique<UpdateChecker>())
{
    setWindowIcon(AppIcons::Icon(Glyph::App));
    // The order matters: ConnectPieces ties the status display to m_editStatus, and the tray and
    // timers it and OnInitDialog use are made in BuildControls.
    BuildControls();
    ConnectPieces();
    ConnectRunProgress();
}

void CVellumarkDlg::ConnectRunProgress()
{
    // Counted before the first worker starts, so the waiting jobs are counted
    // as the run found them.
    connect(m_pieces.Scheduler(), &MergeScheduler::RunStarting, this, [this] {
        // The direct connection runs this inside the scheduler's emit, not later from the event
        // loop; that is what lets the count come before the workers.
        m_runProgress.Start(m_jobs.Store());
        ShowRunProgressInTray();
    }, Qt::DirectConnection);
    // Queued, so the tray shows the end of the run from the window's event loop.
    connect(m_pieces.Scheduler(), &MergeScheduler::RunFinished, this, [this] { ShowRunEndInTray(); },
            Qt::QueuedConnection);
}

CVellumarkDlg::~CVellumarkDlg()
{
    // CleanUp returns at once when the close sequence has already run it.
    CleanUp();
    // The widgets go before the job list and status line they show.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

CButtonST* CVellumarkDlg::AddButton(Glyph glyph, const QString& caption, int w, int h, bool iconAbove)
{
    // Sizes are in dialog units of the window's font, so the controls scale with the font as the
    // dialog template did.
    const DialogUnits du(font());
    auto* button = new CButtonST(AppIcons::Icon(glyph), caption, this,
                                 iconAbove ? CButtonST::IconPlacement::Above : CButtonST::IconPlacement::Left);
    // The dialog-unit size when there is room, down to what icon and caption need.
    button->SetPreferredSize(du.Size(w, h));
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    button->setAutoDefault(false);
    // LayOutControls reads m_buttons by index, so the order of AddButton calls fixes each button's
    // place: 0 to 3 go on the top row, 4 onward on the bottom row.
    m_buttons.push_back(button);
    return button;
}

CButtonST* CVellumarkDlg::Button(const QString& caption) const
{
    // Buttons are found by caption; the first match is returned, and null when none has it.
    for (CButtonST* b : m_buttons)
        if (b->text() == caption)
            return b;
    return nullptr;
}

namespace {
QFrame* NewLine(QWidget* parent, QFrame::Shape shape)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}
} // namespace

void CVellumarkDlg::BuildControls()
{
    const DialogUnits du(font());
    auto* help = AddButton(Glyph::Help, QStringLiteral("帮助"), 46, 25, true);
    auto* update = AddButton(Glyph::Update, QStringLiteral("检查更新"), 46, 25, true);
    auto* settings = AddButton(Glyph::Settings, QStringLiteral("参数设置"), 46, 25, true);
    auto* addFolder = AddButton(Glyph::AddFolder, QStringLiteral("添加目录"), 46, 25, true);

    m_banner = new CExplorer_home(this);
    // 139 by 14 dialog units is the banner's size when there is room.
    m_banner->SetPreferredSize(du.Size(139, 14));

    m_listJobs = new CListCtrl_SortItemsEx(this);
    m_listJobs->setModel(m_jobs.Model());
    m_listJobs->SetFitColumnsToWidth(true);

    m_editCounts = new QLineEdit(this);
    m_editCounts->setReadOnly(true);
    m_editStatus = new ElidedLineEdit(this);
    m_editStatus->setReadOnly(true);

    auto* tickAll = AddButton(Glyph::TickAll, QStringLiteral("选择"), 55, 19, false);
    auto* untickAll = AddButton(Glyph::UntickAll, QStringLiteral("反选"), 55, 19, false);
    auto* remove = AddButton(Glyph::Delete, QStringLiteral("删除"), 55, 19, false);
    auto* clear = AddButton(Glyph::Clear, QStringLiteral("清空"), 55, 19, false);
    auto* exportList = AddButton(Glyph::Export, QStringLiteral("导出"), 55, 19, false);
    auto* importList = AddButton(Glyph::Import, QStringLiteral("导入"), 55, 19, false);
    auto* start = AddButton(Glyph::Start, QStringLiteral("开始合并"), 55, 19, false);
    auto* stop = AddButton(Glyph::Stop, QStringLiteral("停止合并"), 59, 19, false);

    LayOutControls();

    // The callback passed here tells the list files that the list was cleared and refreshes the
    // title.
    m_listActions = new JobListActions(this, m_listJobs, m_jobs, m_status, [this] {
        m_pieces.ListFiles()->OnListCleared();
        UpdateTitle();
    }, this);

    connect(help, &QPushButton::clicked, this, &CVellumarkDlg::OnHelp);
    connect(update, &QPushButton::clicked, this, [this] { m_updater->OnCheckUpdate(this); });
    connect(settings, &QPushButton::clicked, this, &CVellumarkDlg::OnSettings);
    connect(addFolder, &QPushButton::clicked, this, &CVellumarkDlg::OnAddFolder);
    connect(tickAll, &QPushButton::clicked, m_listActions, &JobListActions::OnTickAll);
    connect(untickAll, &QPushButton::clicked, m_listActions, &JobListActions::OnUntickAll);
    connect(remove, &QPushButton::clicked, m_listActions, &JobListActions::OnDeleteTicked);
    connect(clear, &QPushButton::clicked, m_listActions, &JobListActions::OnClearList);
    connect(exportList, &QPushButton::clicked, this, &CVellumarkDlg::OnExportList);
    connect(importList, &QPushButton::clicked, this, &CVellumarkDlg::OnImportList);
    connect(start, &QPushButton::clicked, this, &CVellumarkDlg::OnStartMerge);
    connect(stop, &QPushButton::clicked, this, &CVellumarkDlg::OnStopMerge);

    m_tray = new TrayController(this, windowIcon(), ProductInfo::Title());
    connect(m_tray, &TrayController::AboutRequested, this, &CVellumarkDlg::OnAbout);
    connect(m_tray, &TrayController::HelpRequested, this,
            [this] { DesktopOpen::OpenWebLinkOrWarn(this, ProductInfo::SupportContactUrl()); });
    connect(m_tray, &TrayController::QuitRequested, this, [this] { RunCloseSequence(true); });
    // Tray notices show on the status line without a log record.
    connect(m_tray, &TrayController::StatusNotice, this,
            [this](const QString& text) { m_status.ShowStatus(text, QString(), QString(), false); });

    m_timerCounts = new QTimer(this);
    m_timerAutosave = new QTimer(this);
    m_timerClock = new QTimer(this);
    connect(m_timerCounts, &QTimer::timeout, this, &CVellumarkDlg::OnStatusCountsTimer);
    connect(m_timerAutosave, &QTimer::timeout, this, &CVellumarkDlg::OnListAutosaveTimer);
    connect(m_timerClock, &QTimer::timeout, this, &CVellumarkDlg::OnClockTimer);
}

void CVellumarkDlg::LayOutControls()
{
    // The dialog template's geometry (515 by 373 dialog units) is the first
    // size; the list takes whatever room the window gains or loses, and the
    // layout's minimum keeps every control whole.
    const DialogUnits du(font());
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    // Together with the outer layout's 4-unit left margin, this gap places the first button 56
    // dialog units from the left edge.
    top->addSpacing(du.X(56 - 4));
    top->addWidget(m_buttons[0]);
    top->addSpacing(du.X(6));
    top->addWidget(m_buttons[1]);
    top->addSpacing(du.X(8));
    auto* vline = NewLine(this, QFrame::VLine);
    vline->setFixedSize(2, du.Y(20));
    top->addWidget(vline);
    top->addSpacing(du.X(7));
    top->addWidget(m_buttons[2]);
    top->addSpacing(du.X(7));
    top->addWidget(m_buttons[3]);
    // The stretch pushes the banner to the right end, and the banner's Maximum policy lets it grow
    // up to its hint.
    top->addStretch(1);
    top->addSpacing(du.X(8));
    top->addWidget(m_banner);

    auto* lines = new QHBoxLayout;
    lines->setSpacing(du.X(3));
    const QFontMetrics fm(m_editCounts->font());
    // Wide enough for five-digit counts in the current font even when 128 dialog units are not,
    // with 12 px for the frame.
    m_editCounts->setFixedWidth(std::max(du.X(128), fm.horizontalAdvance(QStringLiteral("列表:99999 完成:99999")) + 12));
    for (QLineEdit* edit : {m_editCounts, m_editStatus})
        edit->setFixedHeight(std::max(du.Y(14), edit->sizeHint().height()));
    lines->addWidget(m_editCounts);
    lines->addWidget(m_editStatus, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(du.X(9));
    for (int i = 4; i < m_buttons.size(); ++i) {
        // A stretch before the start button splits the bottom row: the list buttons stay left, and
        // start and stop go right.
        if (m_buttons[i]->text() == QStringLiteral("开始合并"))
            bottom->addStretch(1);
        bottom->addWidget(m_buttons[i]);
    }

    auto* outer = new QVBoxLayout(this);
    // The bottom margin is 373 - 366 = 7 dialog units, the gap below the bottom buttons in a
    // template 373 units tall.
    outer->setContentsMargins(du.X(4), du.Y(5), du.X(4), du.Y(373 - 366));
    outer->setSpacing(0);
    outer->addLayout(top);
    outer->addSpacing(du.Y(3));
    auto* hline = NewLine(this, QFrame::HLine);
    hline->setFixedHeight(2);
    outer->addWidget(hline);
    outer->addSpacing(du.Y(7));
    outer->addWidget(m_listJobs, 1);
    outer->addSpacing(du.Y(6));
    outer->addLayout(lines);
    outer->addSpacing(du.Y(4));
    outer->addLayout(bottom);

    // Never smaller than the layout needs: with a large font the layout's hint wins over 515 by
    // 373 units.
    resize(du.Size(515, 373).expandedTo(outer->sizeHint()));
}

void CVellumarkDlg::FitToScreen()
{
    // The first size shrinks to the screen the window opens on, and the window
    // is centred there, title bar included.
    const QScreen* where = screen();
    if (!where)
        return;
    const QRect available = where->availableGeometry();
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QSize room = available.size() - QSize(0, titleBar);
    // Shrinks to the available area less the title bar, but not below the minimum size, so on a
    // small screen the window can still exceed the room.
    resize(size().boundedTo(room).expandedTo(minimumSize()));
    // Centred across the available width and within the room below the title bar. The max with 0
    // keeps a window larger than the room at the top-left corner.
    const QPoint topLeft(available.left() + std::max(0, (available.width() - width()) / 2),
                         available.top() + std::max(0, (room.height() - height()) / 2));
    move(topLeft);
}

void CVellumarkDlg::showEvent(QShowEvent* event)
{
    // Only the first show that the program triggers places the window. Later shows, such as
    // restoring from the tray, keep its position.
    if (!m_bPlaced && !event->spontaneous()) {
        m_bPlaced = true;
        FitToScreen();
    }
    QWidget::showEvent(event);
}

void CVellumarkDlg::ConnectPieces()
{
    // Changes from other threads reach the edit at most once per kPresentPeriodMs.
    m_status.ConnectDisplay(m_editStatus, [edit = m_editStatus](const QString& text) { edit->setText(text); },
                            kPresentPeriodMs);
    connect(m_pieces.ListFiles(), &ListFileManager::BoundListFileChanged, this, [this] { UpdateTitle(); });
    connect(m_pieces.ListFiles(), &ListFileManager::ImportRefused, this, [this](const QString& path) {
        MessageBoxes::Warn(this, ListFileManager::NotAListMessage(path));
    });
    // The scheduler asks for the shutdown prompt right after it reports the end
    // of a run; the run counts as ended once that prompt, if any, has closed.
    connect(m_pieces.Scheduler(), &MergeScheduler::ShutdownPromptRequested, this,
            [this] { m_bShutdownPromptPending = true; }, Qt::DirectConnection);
    // The earlier direct connection has already set the pending flag, so the queued RunFinished
    // handler sees it and leaves RunEnded to this one. RunEnded comes after the prompt has closed,
    // and the prompt is skipped while closing.
    connect(m_pieces.Scheduler(), &MergeScheduler::ShutdownPromptRequested, this, [this] {
        if (!m_bClosing)
            OnShutdownPrompt(this);
        m_bShutdownPromptPending = false;
        emit RunEnded();
    }, Qt::QueuedConnection);
    // The list presents the jobs' final states when the run finishes.
    connect(m_pieces.Scheduler(), &MergeScheduler::RunFinished, m_jobs.Model(), &JobListModel::Present);
    connect(m_pieces.Scheduler(), &MergeScheduler::RunFinished, this, [this] {
        // A run without a shutdown prompt counts as ended here.
        if (!m_bShutdownPromptPending)
            emit RunEnded();
    }, Qt::QueuedConnection);
    // Queued to the checker: a notice still pending when the checker goes is dropped with it.
    connect(m_updater.get(), &UpdateChecker::UpdateFound, m_updater.get(), [this] { m_updater->OnCheckUpdate(this); },
            Qt::QueuedConnection);
    // Queued, so the close runs from the event loop after the emitting call has returned, and it
    // asks no questions.
    connect(m_updater.get(), &UpdateChecker::QuitRequested, this, [this] { RunCloseSequence(false); },
            Qt::QueuedConnection);
}

void CVellumarkDlg::OnInitDialog()
{
    raise();
    HttpGlobalInit();
    m_tray->RegisterHotKey(); // when taken, refused or impossible: ignored
    setWindowTitle(ProductInfo::Title());
    m_tray->AddTrayIcon();
    m_timerCounts->start(kCountsPeriodMs);
    m_timerAutosave->start(kAutosavePeriodMs);
    m_timerClock->start(kClockPeriodMs);
    m_pieces.LoadSettings();
    NavigateBanner();
    // The checker needs the current version and type before its thread starts.
    m_updater->m_updateInfo.SetCurrent(ProductInfo::Version(), ProductInfo::AppType());
    m_updater->UpdateCheckThread();
    // Called once now so the counts field is filled before the first 1.5-second tick.
    OnStatusCountsTimer();
}

void CVellumarkDlg::NavigateBanner()
{
    const QColor face = palette().color(QPalette::Button);
    // Only the fragment matters to the banner. It carries the button face colour as six hex digits
    // (RGB 240, 240, 240 gives F0F0F0), so the banner matches the buttons.
    m_banner->Navigate(QString::asprintf("res://%s/176#%02X%02X%02X", qUtf8Printable(GetModulePath(true)), face.red(),
                                         face.green(), face.blue()));
}

void CVellumarkDlg::UpdateTitle()
{
    const QString listFile = m_pieces.ListFiles()->BoundListFile();
    // With a bound list file the title names it; otherwise it is the bare product title.
    setWindowTitle(listFile.isEmpty() ? ProductInfo::Title() : ProductInfo::TitleWithListFile(listFile));
}

void CVellumarkDlg::OnStatusCountsTimer()
{
    // The tray's progress is refreshed only while a run is going.
    if (m_pieces.Scheduler() && m_pieces.Scheduler()->IsRunning())
        ShowRunProgressInTray();
    m_editCounts->setText(QStringLiteral("列表:%1 完成:%2").arg(m_jobs.Store().RowCount()).arg(m_jobs.Store().CountDoneJobs()));
}

void CVellumarkDlg::OnListAutosaveTimer()
{
    m_pieces.ListFiles()->StartAutosave();
}

void CVellumarkDlg::OnClockTimer()
{
    // The shared app clock moves one second for each tick of the 1000 ms timer.
    g_appClock->AdvanceSecond();
}

void CVellumarkDlg::ShowRunProgressInTray()
{
    m_tray->ShowRunProgress(m_runProgress.Done(m_jobs.Store()), m_runProgress.Total());
}

void CVellumarkDlg::ShowRunEndInTray()
{
    const RunProgress::Counts ended = m_runProgress.Ended(m_jobs.Store());
    // A stopped run also reports how many jobs never finished.
    if (m_runProgress.WasStopped())
        m_tray->ShowRunStopped(ended.succeeded, ended.skipped, ended.failed, m_runProgress.Unfinished(m_jobs.Store()));
    else
        m_tray->ShowRunEnded(ended.succeeded, ended.skipped, ended.failed);
}

void CVellumarkDlg::OnHelp()
{
    DesktopOpen::OpenWebLinkOrWarn(this, ProductInfo::HelpPageUrl());
}

void CVellumarkDlg::OnSettings()
{
    // exec runs a nested event loop; a close signal cancels this dialog first and waits for the
    // loop to return.
    CSettingDlg dialog(&m_setting, this);
    dialog.exec();
}

void CVellumarkDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CVellumarkDlg::OnAddFolder()
{
    CDirDialog picker(QStringLiteral("请选择一个文件夹"));
    // Starts at the last successful pick; a cancelled pick keeps the old starting folder.
    picker.SetStartFolder(m_strLastPickedFolder);
    if (!picker.Browse(this))
        return;
    m_strLastPickedFolder = picker.Path();
    AddFolder(picker.Path());
}

void CVellumarkDlg::AddFolder(const QString& root)
{
    // A folder already listed or a scan in progress is refused with a warning; a started scan
    // reports through the status line.
    switch (m_pieces.Scanner()->OnAddFolder(root)) {
    case FolderScanner::AddResult::AlreadyListed:
        MessageBoxes::Warn(this, QStringLiteral("文件夹已经添加"));
        break;
    case FolderScanner::AddResult::Busy:
        MessageBoxes::Warn(this, QStringLiteral("已经正在执行中，请稍候"));
        break;
    case FolderScanner::AddResult::Started:
        break;
    }
}

void CVellumarkDlg::OnExportList()
{
    // An empty list is refused before the save dialog opens.
    if (m_jobs.Store().RowCount() == 0) {
        MessageBoxes::Warn(this, MessageText::EmptyJobList());
        return;
    }
    ExportListFromDialog();
}

bool CVellumarkDlg::ExportListFromDialog()
{
    const QString chosen = FileDialogs::ChooseSaveFile(this, kListFilter);
    // An empty path means the dialog was cancelled. Returning false lets the close sequence keep
    // the window open.
    if (chosen.isEmpty())
        return false;
    m_pieces.ListFiles()->ExportTo(chosen);
    UpdateTitle();
    return true;
}

void CVellumarkDlg::OnImportList()
{
    const QString chosen = FileDialogs::ChooseOpenFile(this, kListFilter);
    if (chosen.isEmpty())
        return;
    ImportList(chosen);
}

void CVellumarkDlg::ImportList(const QString& path)
{
    // Only Busy is reported here; a file that is not a list is warned about through ImportRefused,
    // connected in ConnectPieces.
    if (m_pieces.ListFiles()->ImportFrom(path) == ListFileManager::ImportResult::Busy) {
        MessageBoxes::Warn(this, QStringLiteral("正在导入中,请稍好再尝试"));
        return;
    }
    UpdateTitle();
}

void CVellumarkDlg::OnStartMerge()
{
    switch (m_pieces.Scheduler()->OnStartMerge()) {
    case MergeScheduler::StartResult::EmptyList:
        MessageBoxes::Warn(this, QStringLiteral("用户文档列表为空"));
        break;
    case MergeScheduler::StartResult::NoSavePath:
        MessageBoxes::Warn(this, QStringLiteral("请选择保存目录"));
        break;
    case MergeScheduler::StartResult::Started:
        break;
    }
}

void CVellumarkDlg::OnStopMerge()
{
    // A new run forgets it; pressed between runs it is forgotten the same way.
    m_runProgress.Stop();
    m_pieces.Scheduler()->OnStopMerge();
}

void CVellumarkDlg::closeEvent(QCloseEvent* event)
{
    // A close after the sequence has run is accepted at once; a declined question keeps the
    // window.
    if (m_bClosing || RunCloseSequence(true))
        event->accept();
    else
        event->ignore();
}

bool CVellumarkDlg::RunCloseSequence(bool askQuestions)
{
    if (m_bClosing)
        return true;
    // Settings are saved before the question, so they are written even when the user decides to
    // stay.
    SaveSettings(m_setting, m_pieces.ListFiles()->LastList());
    if (askQuestions && !MessageBoxes::Confirm(this, QStringLiteral("要退出来程序吗？"), QStringLiteral("退出警告")))
        return false;
    // With jobs listed, the list is saved either through an export the user is asked about or
    // silently. When questions are off and the list needs the question, no save happens here.
    if (m_jobs.Store().RowCount() > 0) {
        if (m_pieces.ListFiles()->NeedsExportQuestion()) {
            // Cancelling the save dialog after Yes keeps the program open with its list.
            if (askQuestions && MessageBoxes::Confirm(this, QStringLiteral("要保存列表吗？"), QStringLiteral("退出警告"))
                && !ExportListFromDialog())
                return false;
        } else {
            m_pieces.SaveListWithoutQuestions();
        }
    }
    hide();
    // From here on, the minimise handler and the shutdown prompt do nothing, and a later call
    // returns true at once.
    m_bClosing = true;
    m_pieces.Scheduler()->OnStopMerge();
    m_tray->RemoveTrayIcon();
    CleanUp();
    // The application receives Closed queued, then finishes the report and exits with the status.
    emit Closed();
    return true;
}

void CVellumarkDlg::CleanUp()
{
    // Runs once, whether it is called from the close sequence or from the destructor.
    if (m_bCleanedUp)
        return;
    m_bCleanedUp = true;
    m_bClosing = true;
    // Merges stop before the process ends: tools killed, partial outputs
    // removed. A worker that has not stopped by then is left behind.
    m_pieces.Release(kCloseWaitMs);
    m_timerCounts->stop();
    m_timerAutosave->stop();
    m_timerClock->stop();
    m_tray->RemoveTrayIcon();
    m_tray->UnregisterHotKey();
    // The update check ends before Data/ is emptied. The checker stays until
    // the window goes: an update dialog it closes here unwinds through it later.
    m_updater->Shutdown();
    HttpGlobalCleanup();
}

void CVellumarkDlg::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Only a minimise, outside closing and with a tray to restore from, sends the window to the
    // tray.
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || m_bClosing
        || !TrayController::IsTrayAvailable())
        return;
    // Hidden once the window system has finished minimising. The minimised
    // state stays while hidden: clearing it would map the window again, an
    // empty frame; the tray's show restores the window from it.
    QMetaObject::invokeMethod(this, [this] {
        // Checked again when the queued call runs, because the window may have been restored or
        // closed in the meantime.
        if (isMinimized() && isVisible() && !m_bClosing)
            m_tray->MinimizeToTray();
    }, Qt::QueuedConnection);
}

void CVellumarkDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // Linux desktops have no window menu to extend: the about box is offered
    // here, on the window's own area outside the list.
    QMenu menu(this);
    // The about box is the menu's only entry.
    menu.addAction(QStringLiteral("关于 Vellumark(&A)..."), this, &CVellumarkDlg::OnAbout);
    menu.exec(event->globalPos());
}
