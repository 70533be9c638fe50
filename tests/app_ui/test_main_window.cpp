#include "app/ActivityLog.h"
#include "MainWindowFixture.h"

#include "app/ProductInfo.h"
#include "app/ui/CExplorer_home.h"
#include "app/ui/TrayController.h"
#include "controls/ui/CButtonST.h"
#include "joblist/FolderScan.h"
#include "joblist/ListFileManager.h"
#include "joblist/ui/CListCtrl_SortItemsEx.h"
#include "merge/MergeScheduler.h"
#include "platform/PowerOff.h"
#include "support/PrivateBus.h"
#include "support/ScopedEnvironment.h"

#include <QAction>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QLineEdit>
#include <QMenu>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

namespace {
QStringList StatusColumn(CVellumarkDlg& w)
{
    QStringList out;
    for (int r = 0; r < w.Jobs().Model()->rowCount(); ++r)
        out << w.Jobs().Model()->Cell(r, COL_STATUS);
    return out;
}
} // namespace

TEST_F(MainWindowTest, ShowsProductTitleColumnsAndEveryButton)
{
    EXPECT_EQ(window->windowTitle(), ProductInfo::Title());
    for (const char* caption : {"帮助", "检查更新", "参数设置", "添加目录", "选择", "反选", "删除", "清空", "导出", "导入",
                                "开始合并", "停止合并"}) {
        CButtonST* b = window->Button(QString::fromUtf8(caption));
        ASSERT_NE(b, nullptr) << caption;
        EXPECT_FALSE(b->icon().isNull()) << caption;
        EXPECT_GE(b->width(), b->minimumSizeHint().width()) << caption << ": caption would be clipped";
    }
    EXPECT_EQ(window->Jobs().Model()->headerData(COL_STATUS, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("状态"));
}

TEST_F(MainWindowTest, StartRefusesEmptyListAndMissingOutputFolder)
{
    window->Button(QStringLiteral("开始合并"))->click();
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("用户文档列表为空")});
    window->Jobs().InsertJob(QStringLiteral("a"), MakeFolder(QStringLiteral("a"), 2), QString(), JobState::Waiting());
    window->Setting().SaveToType = 0;
    window->Setting().SetSavePath(QString());
    window->Button(QStringLiteral("开始合并"))->click();
    EXPECT_EQ(Messages().last(), QStringLiteral("请选择保存目录"));
    EXPECT_EQ(boxes.last().kind, MessageBoxes::Kind::Warning);
    EXPECT_FALSE(window->Scheduler().IsRunning());
}

TEST_F(MainWindowTest, RunOverScannedFoldersEndsWithEveryRowMergedAndLogged)
{
    const QString out = work.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    window->Setting().SetSavePath(out);
    MakeFolder(QStringLiteral("root/a"), 2);
    MakeFolder(QStringLiteral("root/b"), 3);
    MakeFolder(QStringLiteral("root/c"), 1);
    ScanAndWait(work.path() + QStringLiteral("/root"));
    ASSERT_EQ(window->Jobs().Model()->rowCount(), 2);

    QSignalSpy ended(window.get(), &CVellumarkDlg::RunEnded);
    window->Button(QStringLiteral("开始合并"))->click();
    WaitFor([&] { return ended.count() == 1; });
    EXPECT_EQ(StatusColumn(*window), (QStringList{QStringLiteral("处理成功"), QStringLiteral("处理成功")}));
    for (int r = 0; r < 2; ++r) {
        const QString output = window->Jobs().Model()->Cell(r, COL_OUTPUT);
        EXPECT_EQ(output, out + QLatin1Char('/') + window->Jobs().Model()->Cell(r, COL_NAME) + QStringLiteral(".pdf"));
        EXPECT_TRUE(QFile::exists(output));
    }
    EXPECT_EQ(window->StatusEdit()->text(), QStringLiteral("合并已全部结束  "));
    ASSERT_TRUE(ActivityLog::Flush());
    const QString log = QString::fromUtf8(ReadAll(module.File("run.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("\r\n正在合并处理文档 a \r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("\r\na 处理成功 \r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nc 该目录仅有1个pdf文件 \r\n")));
    EXPECT_TRUE(log.endsWith(QStringLiteral("\r\n合并已全部结束  \r\n\r\n")));

    window->OnStatusCountsTimer();
    EXPECT_EQ(window->CountersEdit()->text(), QStringLiteral("列表:2 完成:2"));
}

TEST_F(MainWindowTest, DeclinedQuitKeepsWindowButSettingsAreWritten)
{
    answers = {false};
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("要退出来程序吗？")});
    EXPECT_EQ(boxes.first().caption, QStringLiteral("退出警告"));
    const QByteArray ini = ReadAll(module.File("config/Setting.ini"));
    EXPECT_TRUE(ini.startsWith("[VELLUMARK]\r\nMergeThreadCount=5\r\n")) << ini.constData();
}

TEST_F(MainWindowTest, CloseWithUnsavedListOffersExportAndNoLeavesNoFile)
{
    window->Jobs().InsertJob(QStringLiteral("a"), MakeFolder(QStringLiteral("a"), 2), QString(), JobState::Waiting());
    answers = {true, false};
    QSignalSpy closed(window.get(), &CVellumarkDlg::Closed);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("要退出来程序吗？"), QStringLiteral("要保存列表吗？")}));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(QDir(work.path()).entryList({QStringLiteral("*.list")}).isEmpty());
}

TEST_F(MainWindowTest, CloseWithExportedListRewritesItWithoutAsking)
{
    const QString folder = MakeFolder(QStringLiteral("a"), 2);
    window->Jobs().InsertJob(QStringLiteral("a"), folder, QString(), JobState::Waiting());
    const QString listFile = work.path() + QStringLiteral("/jobs");
    chosenFiles = {listFile};
    window->Button(QStringLiteral("导出"))->click();
    EXPECT_EQ(window->windowTitle(), ProductInfo::TitleWithListFile(listFile + QStringLiteral(".list")));
    window->Jobs().Model()->SetState(0, JobState::Succeeded());
    answers = {true};
    EXPECT_TRUE(window->close());
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("要退出来程序吗？")});
    EXPECT_EQ(ReadAll(listFile + QStringLiteral(".list")), (QStringLiteral("a$") + folder + QStringLiteral("$处理成功\r\n")).toUtf8());
    const QByteArray ini = ReadAll(module.File("config/Setting.ini"));
    EXPECT_TRUE(ini.contains(("LastList=" + listFile + ".list\r\n").toUtf8())) << ini.constData();
}

// A job that ends while the close stops the run (its "生成PDF" pause runs to
// the end) has its result in the list file the close writes.
TEST_F(MainWindowTest, CloseDuringARunWritesTheResultsTheWorkersLeft)
{
    const QString folder = MakeFolder(QStringLiteral("a"), 2);
    const QString out = work.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    window->Setting().SetSavePath(out);
    window->Jobs().InsertJob(QStringLiteral("a"), folder, QString(), JobState::Waiting());
    const QString listFile = work.path() + QStringLiteral("/jobs.list");
    chosenFiles = {listFile};
    window->Button(QStringLiteral("导出"))->click();
    // The clock stands from the moment "生成PDF" is shown until the close has
    // asked the worker to stop; the rest of that second passes while the close
    // waits for it.
    std::atomic<bool> writing{false};
    window->Jobs().Store().SetCellObserver([&](JobId, int column, const QString& text) {
        if (column == COL_STATUS && text == JobStatus::Writing()) {
            clock.Hold();
            writing = true;
        }
    });
    window->Button(QStringLiteral("开始合并"))->click();
    WaitFor([&] { return writing.load(); });
    const ThreadFlagWord& worker = window->Scheduler().SlotFlags(0);
    QTimer stopSeen;
    QObject::connect(&stopSeen, &QTimer::timeout, [&] {
        if (IsStopRequested(worker)) {
            stopSeen.stop();
            clock.RunFreely();
        }
    });
    stopSeen.start(1);
    EXPECT_TRUE(window->RunCloseSequence(false));
    window->Jobs().Store().SetCellObserver({});
    EXPECT_FALSE(stopSeen.isActive());
    EXPECT_EQ(ReadAll(listFile), (QStringLiteral("a$") + folder + QStringLiteral("$处理成功\r\n")).toUtf8());
}

TEST_F(MainWindowTest, ClearResetsTitleAndCurrentListFile)
{
    window->Jobs().InsertJob(QStringLiteral("a"), MakeFolder(QStringLiteral("a"), 2), QString(), JobState::Waiting());
    chosenFiles = {work.path() + QStringLiteral("/x.list")};
    window->Button(QStringLiteral("导出"))->click();
    ASSERT_NE(window->windowTitle(), ProductInfo::Title());
    answers = {true};
    window->Button(QStringLiteral("清空"))->click();
    EXPECT_EQ(window->Jobs().Model()->rowCount(), 0);
    EXPECT_EQ(window->windowTitle(), ProductInfo::Title());
    EXPECT_TRUE(window->ListFiles().LastList().isEmpty());
}

TEST_F(MainWindowTest, EnterAndEscapeDoNotEndTheProgram)
{
    QSignalSpy closed(window.get(), &CVellumarkDlg::Closed);
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(window.get(), static_cast<Qt::Key>(key));
    QTest::keyClick(window->ListView(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(MainWindowTest, HotKeyHidesWindowAndTrayIconThenBringsBothBack)
{
    TrayController& tray = window->Tray();
    ASSERT_TRUE(tray.m_bWindowShown);
    tray.OnShowHideHotKey();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(tray.IsTrayIconShown());
    EXPECT_TRUE(tray.m_bTrayHidden);
    EXPECT_FALSE(tray.m_bWindowShown);
    tray.OnShowHideHotKey();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(tray.IsTrayIconShown());
    EXPECT_FALSE(tray.m_bTrayHidden);
    EXPECT_TRUE(tray.m_bWindowShown);
}

TEST_F(MainWindowTest, TrayClickTogglesWindowWithoutTouchingHotKeyState)
{
    TrayController& tray = window->Tray();
    tray.OnTrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isVisible());
    tray.OnTrayActivated(QSystemTrayIcon::Context);
    EXPECT_FALSE(window->isVisible());
    tray.OnTrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(tray.m_bWindowShown);
    // Hidden through the tray, the hot key then only takes the icon away.
    tray.OnTrayActivated(QSystemTrayIcon::Trigger);
    tray.OnShowHideHotKey();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(tray.IsTrayIconShown());
}

TEST_F(MainWindowTest, MinimiseWithoutTrayMinimisesNormally)
{
    if (TrayController::IsTrayAvailable())
        GTEST_SKIP() << "this desktop has a tray";
    window->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible()) << "without a tray the window must stay reachable";
}

TEST_F(MainWindowTest, TrayQuitRunsTheSameCloseSequence)
{
    answers = {false};
    const auto actions = window->Tray().Menu()->actions();
    QStringList captions;
    for (QAction* a : actions)
        captions << a->text();
    EXPECT_EQ(captions, (QStringList{QStringLiteral("显示主窗口"), QStringLiteral("隐藏主窗口"), QString(),
                                     QStringLiteral("关于..."), QStringLiteral("帮助"), QString(),
                                     QStringLiteral("退出程序")}));
    actions.last()->trigger();
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("要退出来程序吗？")});
    EXPECT_FALSE(window->IsClosing());
}

TEST_F(MainWindowTest, ClosingDuringARunKillsToolsAndRemovesPartialOutputs)
{
    const QString out = work.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    window->Setting().SetSavePath(out);
    QStringList folders;
    for (const char* name : {"x", "y", "z"}) {
        folders << MakeFolder(QString::fromUtf8(name), 2, "delay_ms=60000\npartial=1\n");
        window->Jobs().InsertJob(QString::fromUtf8(name), folders.last(), QString(), JobState::Waiting());
    }
    window->Button(QStringLiteral("开始合并"))->click();
    WaitFor([&] {
        for (const QString& f : folders)
            if (ReadAll(f + QStringLiteral("/fake.pid")).trimmed().toInt() <= 0)
                return false;
        return true;
    });
    EXPECT_TRUE(window->RunCloseSequence(false));
    for (const QString& f : folders) {
        const pid_t pid = ReadAll(f + QStringLiteral("/fake.pid")).trimmed().toInt();
        ASSERT_GT(pid, 0);
        EXPECT_NE(::kill(pid, 0), 0) << "merge program still running after close";
    }
    EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty()) << "partial output left behind";
}

TEST_F(MainWindowTest, EndOfRunOpensTheShutdownPromptOnlyWhenAsked)
{
    struct Case {
        int shutdownWindows;
        bool acceptPrompt;
        int expectedPrompts;
        int expectedPowerOffs;
    } cases[] = {{0, true, 0, 0}, {1, false, 1, 0}, {1, true, 1, 1}};
    const QString out = work.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    const QString folder = MakeFolder(QStringLiteral("a"), 2);
    // The countdown's clock stands while the test answers it.
    QObject::connect(&window->Scheduler(), &MergeScheduler::ShutdownPromptRequested, window.get(),
                     [this] { clock.Hold(); });
    for (const Case& c : cases) {
        clock.RunFreely();
        int powerOffs = 0, prompts = 0;
        SetPowerOffHandlerForTesting([&] { ++powerOffs; });
        // Answers the countdown as soon as it is up; it is modal and runs its own loop.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* prompt = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++prompts;
                c.acceptPrompt ? prompt->accept() : prompt->reject();
            }
        });
        answer.start(20);
        window->Jobs().Model()->RemoveAllRows();
        window->Jobs().ForgetAllFolders();
        QFile::remove(out + QStringLiteral("/a.pdf"));
        window->Jobs().InsertJob(QStringLiteral("a"), folder, QString(), JobState::Waiting());
        window->Setting().SetSavePath(out);
        window->Setting().ShutdownWindows = c.shutdownWindows;
        QSignalSpy ended(window.get(), &CVellumarkDlg::RunEnded);
        window->OnStartMerge();
        WaitFor([&] { return ended.count() == 1; });
        EXPECT_EQ(prompts, c.expectedPrompts) << c.shutdownWindows << c.acceptPrompt;
        EXPECT_EQ(powerOffs, c.expectedPowerOffs) << c.shutdownWindows << c.acceptPrompt;
        ASSERT_TRUE(ActivityLog::Flush());
    const QString log = QString::fromUtf8(ReadAll(module.File("run.log")));
        EXPECT_EQ(log.endsWith(QStringLiteral("\r\n自动关机  \r\n\r\n")), c.shutdownWindows == 1) << log.right(300).toStdString();
    }
    SetPowerOffHandlerForTesting([] { ADD_FAILURE() << "a test reached the real power-off request"; });
}

TEST_F(MainWindowTest, ClosingWithAHundredWorkersNeitherHangsNorLeavesToolsRunning)
{
    const QString out = work.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    window->Setting().SetSavePath(out);
    window->Setting().MergeThreadCount = 100;
    for (int i = 0; i < 150; ++i)
        window->Jobs().InsertJob(QStringLiteral("job%1").arg(i),
                                 MakeFolder(QStringLiteral("f%1").arg(i), 2, "delay_ms=60000\npartial=1\n"), QString(),
                                 JobState::Waiting());
    window->OnStartMerge();
    // Every worker has started (100 ms apart on the clock) and runs its tool.
    WaitFor([&] {
        int running = 0;
        for (int i = 0; i < 150; ++i)
            running += ReadAll(work.path() + QStringLiteral("/f%1/fake.pid").arg(i)).trimmed().toInt() > 0;
        return running == 100;
    });
    EXPECT_TRUE(window->RunCloseSequence(false));
    window.reset();
    EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty()) << "partial output left behind";
    int leftRunning = 0;
    for (int i = 0; i < 150; ++i) {
        const pid_t pid = ReadAll(work.path() + QStringLiteral("/f%1/fake.pid").arg(i)).trimmed().toInt();
        if (pid > 0 && ::kill(pid, 0) == 0)
            ++leftRunning;
    }
    EXPECT_EQ(leftRunning, 0);
}

TEST_F(MainWindowTest, CancellingTheSaveDialogAtCloseKeepsTheWindowAndItsList)
{
    window->Jobs().InsertJob(QStringLiteral("a"), MakeFolder(QStringLiteral("a"), 2), QString(), JobState::Waiting());
    answers = {true, true}; // quit: Yes; save the list: Yes; then the file dialog is cancelled
    QSignalSpy closed(window.get(), &CVellumarkDlg::Closed);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("要退出来程序吗？"), QStringLiteral("要保存列表吗？")}));
    ASSERT_EQ(fileRequests.size(), 1);
    EXPECT_EQ(fileRequests[0].kind, FileDialogs::Kind::SaveFile);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_FALSE(window->IsClosing());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Jobs().Store().RowCount(), 1);
}

TEST_F(MainWindowTest, WindowCanBeResizedDownToAMinimumThatShowsEveryControl)
{
    EXPECT_NE(window->minimumSize(), window->maximumSize()) << "the window must be resizable";
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(window->width(), screen.width());
    EXPECT_LE(window->height(), screen.height());

    const QSize before = window->ListView()->size();
    window->resize(window->size() + QSize(120, 90));
    QApplication::processEvents();
    EXPECT_EQ(window->ListView()->size(), before + QSize(120, 90)) << "the list takes the extra room";

    window->resize(window->minimumSize());
    QApplication::processEvents();
    QList<QWidget*> controls{window->ListView(), window->CountersEdit(), window->StatusEdit()};
    for (CButtonST* b : window->findChildren<CButtonST*>())
        controls << b;
    for (QWidget* w : controls) {
        EXPECT_TRUE(window->rect().contains(w->geometry())) << w->metaObject()->className();
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->metaObject()->className();
    }
    for (CButtonST* b : window->findChildren<CButtonST*>())
        for (CButtonST* other : window->findChildren<CButtonST*>())
            EXPECT_TRUE(b == other || !b->geometry().intersects(other->geometry())) << b->text().toStdString();
}

TEST_F(MainWindowTest, AtItsFirstSizeTheBannerShowsEveryEntryWholeAndALongStatusIsWholeInItsTooltip)
{
    QApplication::processEvents();
    const auto* banner = window->findChild<CExplorer_home*>();
    ASSERT_NE(banner, nullptr);
    ASSERT_FALSE(banner->Entries().isEmpty());
    for (const auto& entry : banner->Entries())
        EXPECT_GE(banner->width(), banner->fontMetrics().horizontalAdvance(entry.text)) << entry.text.toStdString();

    const QString longText = QStringLiteral("%1 %2").arg(QStringLiteral("很长的目录").repeated(40), QStringLiteral("完成"));
    window->Status().SetText(longText);
    QApplication::processEvents();
    EXPECT_EQ(window->StatusEdit()->text(), longText) << "the line keeps the whole text";
    EXPECT_EQ(window->StatusEdit()->toolTip(), longText);
}

TEST_F(MainWindowTest, ScrollingListNeedsNoHorizontalScrollBarAndShowsTheWholeStatusColumn)
{
    for (int i = 0; i < 80; ++i)
        window->Jobs().InsertJob(QStringLiteral("job%1").arg(i), QStringLiteral("/in/%1").arg(i), QString(),
                                 JobState::Waiting());
    QApplication::processEvents();
    CListCtrl_SortItemsEx* list = window->ListView();
    ASSERT_TRUE(list->verticalScrollBar()->isVisible());
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    const QHeaderView* header = list->horizontalHeader();
    EXPECT_LE(header->sectionViewportPosition(COL_STATUS) + header->sectionSize(COL_STATUS), list->viewport()->width());
}

TEST_F(MainWindowTest, TabReachesEveryControlAndLeavesTheList)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    for (const char* name : {"a", "b", "c"})
        window->Jobs().InsertJob(QString::fromUtf8(name), QStringLiteral("/in/") + name, QString(), JobState::Waiting());
    window->ListView()->setFocus();
    window->ListView()->setCurrentIndex(window->Jobs().Model()->index(0, 0));
    QTest::keyClick(window->ListView(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), window->ListView()) << "Tab walked into the cells";
    QSet<QWidget*> reached;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    for (CButtonST* b : window->findChildren<CButtonST*>())
        EXPECT_TRUE(reached.contains(b)) << b->text().toStdString();
    EXPECT_TRUE(reached.contains(window->ListView()));
    EXPECT_TRUE(reached.contains(window->findChild<CExplorer_home*>())) << "the banner";
}

TEST_F(MainWindowTest, EnterPressesTheFocusedButtonAndExportOfAnEmptyListSaysSo)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    CButtonST* exportButton = window->Button(QStringLiteral("导出"));
    exportButton->setFocus();
    QTest::keyClick(exportButton, Qt::Key_Return);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("用户文档列表为空")});
    EXPECT_EQ(boxes.last().kind, MessageBoxes::Kind::Warning);
    EXPECT_TRUE(fileRequests.isEmpty());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, LinksThatNoHandlerOpensAreNamedInAMessage)
{
    desktopOpens = false;
    struct Case {
        std::function<void()> trigger;
        QString address;
    } cases[] = {
        {[&] { window->Button(QStringLiteral("帮助"))->click(); }, ProductInfo::HelpPageUrl()},
        {[&] { window->Tray().Menu()->actions().at(4)->trigger(); }, ProductInfo::SupportContactUrl()},
        {[&] {
             auto* banner = window->findChild<CExplorer_home*>();
             QTest::keyClick(banner, Qt::Key_Return);
         },
         window->findChild<CExplorer_home*>()->Entries().value(0).link},
    };
    for (const Case& c : cases) {
        boxes.clear();
        c.trigger();
        ASSERT_EQ(boxes.size(), 1) << c.address.toStdString();
        EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Warning);
        EXPECT_TRUE(boxes[0].text.contains(c.address)) << boxes[0].text.toStdString();
    }
}

TEST_F(MainWindowTest, FolderPickerOpensInTheFolderLastChosen)
{
    const QString first = MakeFolder(QStringLiteral("picked/one"), 0);
    chosenFiles = {first};
    window->Button(QStringLiteral("添加目录"))->click();
    ASSERT_TRUE(PumpUntil([&] { return !window->Scanner().IsRunning(); }, 20000));
    window->Button(QStringLiteral("添加目录"))->click(); // cancelled
    window->Button(QStringLiteral("添加目录"))->click();
    ASSERT_EQ(fileRequests.size(), 3);
    EXPECT_EQ(fileRequests[0].kind, FileDialogs::Kind::Folder);
    EXPECT_TRUE(fileRequests[0].startFolder.isEmpty());
    EXPECT_EQ(fileRequests[1].startFolder, first);
    EXPECT_EQ(fileRequests[2].startFolder, first) << "a cancelled pick keeps the folder";
}

TEST_F(MainWindowTest, TrayTipCountsTheRunAndGoesBackToTheTitleAtItsEnd)
{
    const QString out = work.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    window->Setting().SetSavePath(out);
    window->Setting().MergeThreadCount = 1;
    window->Jobs().InsertJob(QStringLiteral("old"), QStringLiteral("/in/old"), QString(), JobState::Succeeded());
    window->Jobs().InsertJob(QStringLiteral("a"), MakeFolder(QStringLiteral("a"), 2), QString(), JobState::Waiting());
    const QString b = MakeFolder(QStringLiteral("b"), 2, "gate=release\n");
    window->Jobs().InsertJob(QStringLiteral("b"), b, QString(), JobState::Waiting());
    QSignalSpy ended(window.get(), &CVellumarkDlg::RunEnded);
    // Started as the command line starts it, past the button's handler.
    ASSERT_EQ(window->Scheduler().OnStartMerge(), MergeScheduler::StartResult::Started);
    EXPECT_EQ(window->Tray().ToolTip(), ProductInfo::Title() + QStringLiteral("\n完成:0/2"));
    WaitFor([&] { return window->Jobs().Model()->Cell(1, COL_STATUS) == QStringLiteral("处理成功"); });
    window->OnStatusCountsTimer();
    EXPECT_EQ(window->Tray().ToolTip(), ProductInfo::Title() + QStringLiteral("\n完成:1/2"));
    WriteAll(b + QStringLiteral("/release"), {}); // b's tool ends
    WaitFor([&] { return ended.count() == 1; });
    QApplication::processEvents();
    EXPECT_EQ(window->Tray().ToolTip(), ProductInfo::Title());
}

// A failed row tells why; after 停止合并 the list's context menu puts the
// interrupted and the failed rows back, and the next run merges them.
TEST_F(MainWindowTest, StoppedAndFailedRowsGoBackToWaitingFromTheListsMenuAndRunAgain)
{
    const QString out = work.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    window->Setting().SetSavePath(out);
    const QString slow = MakeFolder(QStringLiteral("root/slow"), 2, "delay_ms=60000\npartial=1\n");
    const QString bad = MakeFolder(QStringLiteral("root/bad"), 2, "write=0\nexit=1\nstderr=tolvax: error: 1.pdf: damaged\n");
    ScanAndWait(work.path() + QStringLiteral("/root"));
    JobListModel& model = *window->Jobs().Model();
    ASSERT_EQ(model.rowCount(), 2);
    const int slowRow = model.Cell(0, COL_NAME) == QStringLiteral("slow") ? 0 : 1, badRow = 1 - slowRow;

    QSignalSpy ended(window.get(), &CVellumarkDlg::RunEnded);
    window->Button(QStringLiteral("开始合并"))->click();
    // The failed job is over and the slow one waits for its tool; a step of
    // the clock shows its count.
    WaitFor([&] {
        return model.Cell(badRow, COL_STATUS) == QStringLiteral("处理失败")
               && ReadAll(slow + QStringLiteral("/fake.pid")).trimmed().toInt() > 0 && clock.Sleepers() == 1;
    });
    clock.Advance(std::chrono::milliseconds(100));
    WaitFor([&] { return model.Cell(slowRow, COL_STATUS).startsWith(QStringLiteral("完成:")); });
    EXPECT_EQ(model.data(model.index(badRow, COL_STATUS), Qt::ToolTipRole).toString(),
              QStringLiteral("tolvax: error: 1.pdf: damaged"));
    window->Button(QStringLiteral("停止合并"))->click();
    WaitFor([&] { return ended.count() == 1; });
    EXPECT_TRUE(model.Cell(slowRow, COL_STATUS).startsWith(QStringLiteral("完成:")));

    QAction* requeue = nullptr;
    for (QAction* action : window->ListView()->actions())
        if (action->text() == QStringLiteral("重新等待"))
            requeue = action;
    ASSERT_NE(requeue, nullptr);
    window->ListView()->selectAll();
    requeue->trigger();
    EXPECT_EQ(StatusColumn(*window), (QStringList{QStringLiteral("等待"), QStringLiteral("等待")}));
    EXPECT_EQ(model.data(model.index(badRow, COL_STATUS), Qt::ToolTipRole).toString(), QStringLiteral("等待"));

    WriteAll(slow + QStringLiteral("/fake.conf"), "");
    WriteAll(bad + QStringLiteral("/fake.conf"), "");
    window->Button(QStringLiteral("开始合并"))->click();
    WaitFor([&] { return ended.count() == 2; });
    EXPECT_EQ(StatusColumn(*window), (QStringList{QStringLiteral("处理成功"), QStringLiteral("处理成功")}));
}

// The end of a run reaches the desktop's notification service when the
// session bus has one: a run that finishes, then one ended by 停止合并 with
// the jobs it left unfinished (the one it was on and the one still waiting).
TEST_F(MainWindowTest, RunEndIsADesktopNotificationThatTellsAStoppedRunsUnfinishedJobs)
{
    QTemporaryDir busDir;
    PrivateBus bus(busDir.path());
    ScopedEnvironment environment;
    environment.Set("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());
    StandInNotifications service(bus.Address());
    const QString out = work.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    window->Setting().SetSavePath(out);
    window->Setting().MergeThreadCount = 1;

    const struct {
        const char* name;
        bool stop;
        QString summary, body;
    } runs[] = {
        {"finished", false, QStringLiteral("合并已全部结束"), QStringLiteral("处理成功:3  已经处理:0  处理失败:0")},
        {"stopped", true, QStringLiteral("合并已停止"), QStringLiteral("处理成功:1  已经处理:0  处理失败:0  未完成:2")},
    };
    for (const auto& run : runs) {
        const QString name = QString::fromLatin1(run.name);
        const int first = window->Jobs().Model()->rowCount();
        const QString gated = MakeFolder(name + QStringLiteral("/b"), 2, "gate=release\n");
        window->Jobs().InsertJob(name + QStringLiteral("a"), MakeFolder(name + QStringLiteral("/a"), 2), QString(),
                                 JobState::Waiting());
        window->Jobs().InsertJob(name + QStringLiteral("b"), gated, QString(), JobState::Waiting());
        window->Jobs().InsertJob(name + QStringLiteral("c"), MakeFolder(name + QStringLiteral("/c"), 2), QString(),
                                 JobState::Waiting());
        QSignalSpy ended(window.get(), &CVellumarkDlg::RunEnded);
        service.calls.clear();
        window->Button(QStringLiteral("开始合并"))->click();
        WaitFor([&] { return window->Jobs().Model()->Cell(first, COL_STATUS) == QStringLiteral("处理成功"); });
        if (run.stop)
            window->Button(QStringLiteral("停止合并"))->click();
        else
            WriteAll(gated + QStringLiteral("/release"), {});
        WaitFor([&] { return ended.count() == 1 && !service.calls.isEmpty(); });
        ASSERT_EQ(service.calls.size(), 1) << run.name;
        EXPECT_EQ(service.calls.front().summary, run.summary) << run.name;
        EXPECT_EQ(service.calls.front().body, run.body) << run.name;
        EXPECT_EQ(service.calls.front().appIcon, QStringLiteral("vellumark")) << run.name;
    }
}
