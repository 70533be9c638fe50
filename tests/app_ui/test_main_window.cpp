#include "app/ActivityLog.h"
#include "MainWindowFixture.h"

#include "app/ProductInfo.h"
#include "app/ui/TrayController.h"
#include "controls/ui/CButtonST.h"
#include "joblist/FolderScan.h"
#include "joblist/ListFileManager.h"
#include "joblist/ui/CListCtrl_SortItemsEx.h"
#include "merge/MergeScheduler.h"
#include "platform/PowerOff.h"

#include <QAction>
#include <QElapsedTimer>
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
        EXPECT_GE(b->width(), b->sizeHint().width()) << caption << ": caption would be clipped";
    }
    EXPECT_EQ(window->Jobs().Model()->headerData(COL_STATUS, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("状态"));
}

TEST_F(MainWindowTest, StartRefusesEmptyListAndMissingOutputFolder)
{
    window->Button(QStringLiteral("开始合并"))->click();
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("用户文档列表为空")});
    window->Jobs().InsertJob(QStringLiteral("a"), MakeFolder(QStringLiteral("a"), 2), QString(), QStringLiteral("等待"));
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
    ASSERT_TRUE(PumpUntil([&] { return ended.count() == 1; }, 30000));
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
    window->Jobs().InsertJob(QStringLiteral("a"), MakeFolder(QStringLiteral("a"), 2), QString(), QStringLiteral("等待"));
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
    window->Jobs().InsertJob(QStringLiteral("a"), folder, QString(), QStringLiteral("等待"));
    const QString listFile = work.path() + QStringLiteral("/jobs");
    chosenFiles = {listFile};
    window->Button(QStringLiteral("导出"))->click();
    EXPECT_EQ(window->windowTitle(), ProductInfo::TitleWithListFile(listFile + QStringLiteral(".list")));
    window->Jobs().Model()->SetCell(0, COL_STATUS, QStringLiteral("处理成功"));
    answers = {true};
    EXPECT_TRUE(window->close());
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("要退出来程序吗？")});
    EXPECT_EQ(ReadAll(listFile + QStringLiteral(".list")), (QStringLiteral("a$") + folder + QStringLiteral("$处理成功\r\n")).toUtf8());
    const QByteArray ini = ReadAll(module.File("config/Setting.ini"));
    EXPECT_TRUE(ini.contains(("LastList=" + listFile + ".list\r\n").toUtf8())) << ini.constData();
}

TEST_F(MainWindowTest, ClearResetsTitleAndCurrentListFile)
{
    window->Jobs().InsertJob(QStringLiteral("a"), MakeFolder(QStringLiteral("a"), 2), QString(), QStringLiteral("等待"));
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
        window->Jobs().InsertJob(QString::fromUtf8(name), folders.last(), QString(), QStringLiteral("等待"));
    }
    window->Button(QStringLiteral("开始合并"))->click();
    ASSERT_TRUE(PumpUntil([&] {
        for (const QString& f : folders)
            if (!QFile::exists(f + QStringLiteral("/fake.pid")))
                return false;
        return true;
    }, 20000));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(window->RunCloseSequence(false));
    EXPECT_LT(clock.elapsed(), 9000);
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
    for (const Case& c : cases) {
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
        window->Jobs().InsertJob(QStringLiteral("a"), folder, QString(), QStringLiteral("等待"));
        window->Setting().SetSavePath(out);
        window->Setting().ShutdownWindows = c.shutdownWindows;
        QSignalSpy ended(window.get(), &CVellumarkDlg::RunEnded);
        window->OnStartMerge();
        EXPECT_TRUE(PumpUntil([&] { return ended.count() == 1; }, 30000));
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
                                 QStringLiteral("等待"));
    window->OnStartMerge();
    // Let a good part of the workers start (they start 100 ms apart).
    PumpUntil([] { return false; }, 3000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(window->RunCloseSequence(false));
    EXPECT_LT(clock.elapsed(), 9000);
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
