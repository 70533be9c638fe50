#include "common/AppClock.h"
#include "common/CodePage.h"
#include "common/ModulePath.h"
#include "common/ThreadFlags.h"
#include "common/BackgroundTask.h"
#include "support/Pump.h"
#include "support/TestDirs.h"

#include <QCoreApplication>
#include <QTest>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <thread>
#include <vector>

TEST(ModulePath, IsTheExecutablesFolderWithTrailingSlash)
{
    const QString dir = GetModulePath(false);
    const QString full = GetModulePath(true);
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_TRUE(dir.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(full.startsWith(dir));
    EXPECT_EQ(full, QCoreApplication::applicationFilePath());
}

TEST(ModulePath, TestOverrideAndReset)
{
    const QString real = GetModulePath(false);
    {
        TempModuleDir tmp;
        EXPECT_EQ(GetModulePath(false), tmp.Path());
        EXPECT_NE(GetModulePath(false), real);
    }
    EXPECT_EQ(GetModulePath(false), real);
}

TEST(CodePage, RoundTripsChineseAndAscii)
{
    const QString samples[] = {QStringLiteral("处理成功"), QStringLiteral("a$/tmp/x$等待"),
                               QStringLiteral("mixed 目录 name [1] *?"), QString()};
    for (const QString& s : samples) {
        for (int cp : {CP_ANSI, CP_OEM})
            EXPECT_EQ(AsciiToUnicode(UnicodeToAscii(s, cp), cp), s) << s.toStdString();
    }
}

TEST(CodePage, StopsAtFirstNul)
{
    QString withNul = QStringLiteral("abc");
    withNul += QChar(u'\0');
    withNul += QStringLiteral("def");
    EXPECT_EQ(UnicodeToAscii(withNul, CP_OEM), QByteArray("abc"));
    EXPECT_EQ(AsciiToUnicode(QByteArray("xy\0z", 4), CP_ANSI), QStringLiteral("xy"));
    EXPECT_TRUE(UnicodeToAscii(QString(), CP_OEM).isEmpty());
}

TEST(CodePage, GbkLocaleEncodesAsGb18030AndReplacesWhatItCannotHold)
{
    // Only where the machine has a GBK locale; the UTF-8 path is tested above.
    const char* old = setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";
    if (!setlocale(LC_CTYPE, "zh_CN.GBK") && !setlocale(LC_CTYPE, "zh_CN.gbk"))
        GTEST_SKIP() << "no zh_CN.GBK locale on this machine";
    const QByteArray gbk = UnicodeToAscii(QStringLiteral("等待"), CP_OEM);
    EXPECT_EQ(gbk, QByteArray("\xb5\xc8\xb4\xfd"));
    EXPECT_EQ(AsciiToUnicode(gbk, CP_ANSI), QStringLiteral("等待"));
    EXPECT_EQ(UnicodeToAscii(QStringLiteral("a\U0001F600b"), CP_OEM), QByteArray("a?b"));
    setlocale(LC_CTYPE, saved.c_str());
}

TEST(ThreadFlags, StopMaskDecides)
{
    struct Case {
        std::uint32_t word;
        bool throws;
    } cases[] = {{0, false}, {THREAD_RUNNING, false}, {2, false}, {4, true}, {THREAD_STOP, true},
                 {THREAD_RUNNING | THREAD_STOP, true}, {0x10, false}};
    for (const Case& c : cases) {
        ThreadFlagWord word{c.word};
        bool thrown = false;
        try {
            ThrowIfStopRequested(word);
        } catch (const MergeStopSignal& s) {
            thrown = true;
            EXPECT_EQ(s.flags, c.word);
        }
        EXPECT_EQ(thrown, c.throws) << c.word;
    }
    EXPECT_EQ(STOP_MASK, 12u);
}

TEST(AppClock, StartsAtCurrentTime)
{
    const std::int64_t now = static_cast<std::int64_t>(time(nullptr));
    EXPECT_LE(std::abs(g_appClock.load() - now), 24 * 3600); // set at start, advanced only by the window
    EXPECT_TRUE(g_appClock.is_lock_free());
}

TEST(BackgroundTask, RunsTheBodyThenCollectsItOnTheOwnersThread)
{
    BackgroundTask task;
    std::atomic<std::uint32_t> seenFlags{0};
    std::atomic<bool> release{false};
    QThread* finishedOn = nullptr;
    int finishedCount = 0;
    ASSERT_TRUE(task.Start(
        [&](const ThreadFlagWord& flags) {
            seenFlags = flags.load();
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] {
            finishedOn = QThread::currentThread();
            ++finishedCount;
        }));
    EXPECT_TRUE(task.IsRunning());
    EXPECT_FALSE(task.Start([](const ThreadFlagWord&) {})) << "one body at a time";
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return !task.IsRunning(); }, 5000));
    EXPECT_EQ(seenFlags.load(), THREAD_RUNNING);
    EXPECT_EQ(finishedCount, 1);
    EXPECT_EQ(finishedOn, QThread::currentThread());
    EXPECT_EQ(task.Flags().load(), 0u);
    // A second run on the same task.
    ASSERT_TRUE(task.Start([](const ThreadFlagWord&) {}, [&] { ++finishedCount; }));
    EXPECT_TRUE(task.Join(5000));
    EXPECT_EQ(finishedCount, 2);
}

TEST(BackgroundTask, StopAndJoinEndsABodyThatWatchesItsWord)
{
    BackgroundTask task;
    bool finished = false;
    ASSERT_TRUE(task.Start(
        [](const ThreadFlagWord& flags) {
            while (!IsStopRequested(flags))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] { finished = true; }));
    EXPECT_TRUE(task.StopAndJoin(5000));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(task.IsRunning());
    EXPECT_EQ(task.Flags().load(), THREAD_STOP) << "the stop mark stays until the next start";
}

TEST(BackgroundTask, ABodyThatDoesNotStopCanBeLeftBehind)
{
    auto bodyEnded = std::make_shared<std::atomic<bool>>(false);
    bool finished = false;
    QElapsedTimer clock;
    {
        BackgroundTask task;
        ASSERT_TRUE(task.Start(
            [bodyEnded](const ThreadFlagWord&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                *bodyEnded = true;
            },
            [&] { finished = true; }));
        EXPECT_FALSE(task.StopAndJoin(50));
        task.Abandon();
        EXPECT_FALSE(task.IsRunning());
        clock.start();
    }
    EXPECT_LT(clock.elapsed(), 200) << "an abandoned body is not waited for";
    EXPECT_FALSE(*bodyEnded);
    ASSERT_TRUE(PumpUntil([&] { return bodyEnded->load(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
}

TEST(BackgroundTask, DestroyingTheTaskWaitsForItsBodyWithoutFinishing)
{
    std::atomic<bool> bodyEnded{false};
    bool finished = false;
    {
        BackgroundTask task;
        ASSERT_TRUE(task.Start(
            [&](const ThreadFlagWord& flags) {
                while (!IsStopRequested(flags))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                bodyEnded = true;
            },
            [&] { finished = true; }));
    }
    EXPECT_TRUE(bodyEnded);
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
}
