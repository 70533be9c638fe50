#include "app/ui/CVellumarkDlg.h"

#include "app/ProductInfo.h"
#include "app/ui/CAboutDlg.h"
#include "app/ui/CExplorer_home.h"
#include "app/ui/TrayController.h"
#include "common/AppClock.h"
#include "common/ModulePath.h"
#include "controls/ui/CButtonST.h"
#include "controls/ui/DialogUnits.h"
#include "joblist/FolderScan.h"
#include "joblist/ListFileManager.h"
#include "joblist/ui/CDirDialog.h"
#include "joblist/ui/CListCtrl_SortItemsEx.h"
#include "joblist/ui/JobListActions.h"
#include "merge/MergeScheduler.h"
#include "merge/ui/ShutdownSystem.h"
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
#include <QMenu>
#include <QTimer>

namespace {
constexpr int kCountsPeriodMs = 1500;
constexpr int kAutosavePeriodMs = 120000;
constexpr int kClockPeriodMs = 1000;
// Closing waits this long for running merges to stop (tools killed, partial
// outputs removed) before the process ends.
constexpr int kCloseWaitMs = 8000;

const QString kListFilter = QStringLiteral("列表文件(*.list);;全部文件(*.*)");

using Glyph = AppIcons::Glyph;
} // namespace

CVellumarkDlg::CVellumarkDlg(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint),
      m_scanner(std::make_unique<FolderScanner>(m_jobs, m_status)),
      m_listFiles(std::make_unique<ListFileManager>(m_jobs, m_status)),
      m_scheduler(std::make_unique<MergeScheduler>(m_jobs, m_setting, m_status, m_listFiles->ImportFlags())),
      m_updater(std::make_unique<UpdateChecker>())
{
    setWindowIcon(AppIcons::Icon(Glyph::App));
    BuildControls();
    ConnectPieces();
}

CVellumarkDlg::~CVellumarkDlg()
{
    CleanUp();
    // The widgets go before the job list and status line they show.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

CButtonST* CVellumarkDlg::AddButton(int glyph, const QString& caption, int x, int y, int w, int h, bool iconAbove)
{
    const DialogUnits du(font());
    auto* button = new CButtonST(AppIcons::Icon(static_cast<Glyph>(glyph)), caption, this,
                                 iconAbove ? CButtonST::IconPlacement::Above : CButtonST::IconPlacement::Left);
    du.Place(button, x, y, w, h);
    button->setAutoDefault(false);
    m_buttons.push_back(button);
    return button;
}

CButtonST* CVellumarkDlg::Button(const QString& caption) const
{
    for (CButtonST* b : m_buttons)
        if (b->text() == caption)
            return b;
    return nullptr;
}

void CVellumarkDlg::BuildControls()
{
    const DialogUnits du(font());
    setFixedSize(du.Size(515, 373));

    auto* help = AddButton(int(Glyph::Help), QStringLiteral("帮助"), 56, 5, 46, 25, true);
    auto* update = AddButton(int(Glyph::Update), QStringLiteral("检查更新"), 108, 5, 46, 25, true);
    auto* vline = new QFrame(this);
    vline->setFrameShape(QFrame::VLine);
    vline->setFrameShadow(QFrame::Sunken);
    vline->setGeometry(du.Rect(162, 9, 1, 20).adjusted(-1, 0, 1, 0));
    auto* settings = AddButton(int(Glyph::Settings), QStringLiteral("参数设置"), 170, 5, 46, 25, true);
    auto* addFolder = AddButton(int(Glyph::AddFolder), QStringLiteral("添加目录"), 223, 5, 46, 25, true);

    m_banner = new CExplorer_home(this);
    m_banner->setGeometry(du.Rect(372, 11, 139, 14));
    auto* hline = new QFrame(this);
    hline->setFrameShape(QFrame::HLine);
    hline->setFrameShadow(QFrame::Sunken);
    hline->setGeometry(du.Rect(4, 33, 507, 1).adjusted(0, -1, 0, 1));

    m_listJobs = new CListCtrl_SortItemsEx(this);
    m_listJobs->setModel(m_jobs.Model());
    m_listJobs->setGeometry(du.Rect(4, 41, 507, 282));
    FitColumnsToList();

    m_editCounts = new QLineEdit(this);
    m_editCounts->setReadOnly(true);
    m_editCounts->setGeometry(du.Rect(4, 329, 128, 14));
    m_editStatus = new QLineEdit(this);
    m_editStatus->setReadOnly(true);
    m_editStatus->setGeometry(du.Rect(135, 329, 316, 14));

    auto* tickAll = AddButton(int(Glyph::TickAll), QStringLiteral("选择"), 4, 347, 55, 19, false);
    auto* untickAll = AddButton(int(Glyph::UntickAll), QStringLiteral("反选"), 68, 347, 55, 19, false);
    auto* remove = AddButton(int(Glyph::Delete), QStringLiteral("删除"), 132, 347, 55, 19, false);
    auto* clear = AddButton(int(Glyph::Clear), QStringLiteral("清空"), 196, 347, 55, 19, false);
    auto* exportList = AddButton(int(Glyph::Export), QStringLiteral("导出"), 260, 347, 55, 19, false);
    auto* importList = AddButton(int(Glyph::Import), QStringLiteral("导入"), 324, 347, 55, 19, false);
    auto* start = AddButton(int(Glyph::Start), QStringLiteral("开始合并"), 388, 347, 55, 19, false);
    auto* stop = AddButton(int(Glyph::Stop), QStringLiteral("停止合并"), 452, 347, 59, 19, false);

    m_listActions = new JobListActions(this, m_listJobs, m_jobs, m_status, [this] {
        m_listFiles->OnListCleared();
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
            [] { DesktopOpen::OpenWebLink(ProductInfo::SupportContactUrl()); });
    connect(m_tray, &TrayController::QuitRequested, this, [this] { RunCloseSequence(true); });

    m_timerCounts = new QTimer(this);
    m_timerAutosave = new QTimer(this);
    m_timerClock = new QTimer(this);
    connect(m_timerCounts, &QTimer::timeout, this, &CVellumarkDlg::OnStatusCountsTimer);
    connect(m_timerAutosave, &QTimer::timeout, this, &CVellumarkDlg::OnListAutosaveTimer);
    connect(m_timerClock, &QTimer::timeout, this, &CVellumarkDlg::OnClockTimer);
}

void CVellumarkDlg::FitColumnsToList()
{
    // The columns keep their 210:225:225:70 proportions across the list's width,
    // which grows with the font.
    const int widths[COL_COUNT] = {210, 225, 225, 70};
    const int total = 210 + 225 + 225 + 70;
    const int available = m_listJobs->width() - 2 * m_listJobs->frameWidth() - 2;
    if (available <= total)
        return;
    for (int c = 0; c < COL_COUNT; ++c)
        m_listJobs->setColumnWidth(c, widths[c] * available / total);
}

void CVellumarkDlg::ConnectPieces()
{
    connect(&m_status, &StatusLine::TextChanged, m_editStatus, &QLineEdit::setText);
    connect(m_listFiles.get(), &ListFileManager::TitleChanged, this, [this] { UpdateTitle(); });
    // The scheduler asks for the shutdown prompt right after it reports the end
    // of a run; the run counts as ended once that prompt, if any, has closed.
    connect(m_scheduler.get(), &MergeScheduler::ShutdownPromptRequested, this,
            [this] { m_bShutdownPromptPending = true; }, Qt::DirectConnection);
    connect(m_scheduler.get(), &MergeScheduler::ShutdownPromptRequested, this, [this] {
        if (!m_bClosing)
            OnShutdownPrompt(this);
        m_bShutdownPromptPending = false;
        emit RunEnded();
    }, Qt::QueuedConnection);
    connect(m_scheduler.get(), &MergeScheduler::RunFinished, this, [this] {
        if (!m_bShutdownPromptPending)
            emit RunEnded();
    }, Qt::QueuedConnection);
    connect(m_updater.get(), &UpdateChecker::UpdateFound, this, [this] { m_updater->OnCheckUpdate(this); },
            Qt::QueuedConnection);
    connect(m_updater.get(), &UpdateChecker::QuitRequested, this, [this] { RunCloseSequence(false); },
            Qt::QueuedConnection);
}

void CVellumarkDlg::OnInitDialog()
{
    raise();
    HttpGlobalInit();
    m_tray->RegisterHotKey(); // not registered elsewhere than X11, or when taken: ignored
    m_strConfigDir = GetModulePath(false) + QStringLiteral("config/");
    QDir().mkpath(m_strConfigDir);
    setWindowTitle(ProductInfo::Title());
    m_tray->AddTrayIcon();
    m_timerCounts->start(kCountsPeriodMs);
    m_timerAutosave->start(kAutosavePeriodMs);
    m_timerClock->start(kClockPeriodMs);
    QString lastList;
    LoadSettings(m_setting, lastList);
    m_listFiles->SetLastListFromSettings(lastList);
    NavigateBanner();
    m_updater->m_updateInfo.SetCurrent(ProductInfo::Version(), ProductInfo::AppType());
    m_updater->StartUpdateCheckThread();
    OnStatusCountsTimer();
}

void CVellumarkDlg::NavigateBanner()
{
    const QColor face = palette().color(QPalette::Button);
    m_banner->Navigate(QString::asprintf("res://%s/176#%02X%02X%02X", qUtf8Printable(GetModulePath(true)), face.red(),
                                         face.green(), face.blue()));
}

void CVellumarkDlg::UpdateTitle()
{
    setWindowTitle(m_listFiles->WindowTitle());
}

void CVellumarkDlg::OnStatusCountsTimer()
{
    m_editCounts->setText(QStringLiteral("列表:%1 完成:%2").arg(m_jobs.Model()->rowCount()).arg(m_jobs.Model()->CountDone()));
}

void CVellumarkDlg::OnListAutosaveTimer()
{
    m_listFiles->Autosave();
}

void CVellumarkDlg::OnClockTimer()
{
    g_appClock.fetch_add(1);
}

void CVellumarkDlg::OnHelp()
{
    DesktopOpen::OpenWebLink(ProductInfo::HelpPageUrl());
}

void CVellumarkDlg::OnSettings()
{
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
    if (!picker.Browse(nullptr))
        return;
    AddFolder(picker.Path());
}

void CVellumarkDlg::AddFolder(const QString& root)
{
    switch (m_scanner->OnAddFolder(root)) {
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
    if (m_jobs.Model()->rowCount() == 0)
        return;
    const QString chosen = FileDialogs::ChooseSaveFile(this, kListFilter);
    if (chosen.isEmpty())
        return;
    m_listFiles->ExportTo(chosen);
    UpdateTitle();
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
    if (m_listFiles->ImportFrom(path) == ListFileManager::ImportResult::Busy) {
        MessageBoxes::Warn(this, QStringLiteral("正在导入中,请稍好再尝试"));
        return;
    }
    UpdateTitle();
}

void CVellumarkDlg::OnStartMerge()
{
    switch (m_scheduler->OnStartMerge()) {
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
    m_scheduler->OnStopMerge();
}

void CVellumarkDlg::closeEvent(QCloseEvent* event)
{
    if (m_bClosing || RunCloseSequence(true))
        event->accept();
    else
        event->ignore();
}

bool CVellumarkDlg::RunCloseSequence(bool askQuestions)
{
    if (m_bClosing)
        return true;
    SaveSettings(m_setting, m_listFiles->LastList());
    if (askQuestions && !MessageBoxes::Confirm(this, QStringLiteral("要退出来程序吗？"), QStringLiteral("退出警告")))
        return false;
    if (m_jobs.Model()->rowCount() > 0) {
        if (m_listFiles->NeedsExportQuestion()) {
            if (askQuestions && MessageBoxes::Confirm(this, QStringLiteral("要保存列表吗？"), QStringLiteral("退出警告")))
                OnExportList();
        } else {
            m_listFiles->Autosave();
        }
    }
    hide();
    m_bClosing = true;
    m_scheduler->OnStopMerge();
    m_tray->RemoveTrayIcon();
    CleanUp();
    emit Closed();
    return true;
}

void CVellumarkDlg::CleanUp()
{
    if (m_bCleanedUp)
        return;
    m_bCleanedUp = true;
    m_bClosing = true;
    m_scheduler->StopAllMergeSlots();
    // Merges stop before the process ends: tools killed, partial outputs removed.
    m_scheduler->StopAndWait(kCloseWaitMs);
    m_jobs.Close();
    m_timerCounts->stop();
    m_timerAutosave->stop();
    m_timerClock->stop();
    m_tray->RemoveTrayIcon();
    m_tray->UnregisterHotKey();
    m_scanner.reset();
    m_listFiles.reset();
    m_scheduler.reset();
    HttpGlobalCleanup();
    m_updater.reset();
}

void CVellumarkDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !m_bClosing) {
        if (m_tray->MinimizeToTray())
            setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    QWidget::changeEvent(event);
}

void CVellumarkDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // Linux desktops have no window menu to extend: the about box is offered
    // here, on the window's own area outside the list.
    QMenu menu(this);
    menu.addAction(QStringLiteral("关于 Vellumark(&A)..."), this, &CVellumarkDlg::OnAbout);
    menu.exec(event->globalPos());
}
