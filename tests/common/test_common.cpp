/*
 * Tests the shared pieces under the window: the module path and its test override, the
 * locale-dependent text codec, the path codec that keeps undecodable file-name bytes as escape
 * characters, and desktop opening through xdg-open. It also covers stop flags, the program clock
 * and a manual clock that tests move by hand, timers driven by either clock, and background tasks
 * that run a body on a thread and finish on the owner's thread. Several tests change process-wide
 * state (LC_CTYPE, PATH, the current folder, g_appClock, test handlers) and set it back at their
 * end.
 */
#include "common/AppClock.h"
#include "common/Clock.h"
#include "common/CodePage.h"
#include "common/ModulePath.h"
#include "common/PathCodec.h"
#include "common/ThreadFlags.h"
#include "common/BackgroundTask.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/MessageBoxes.h"
#include "support/Pump.h"
#include "support/TestDirs.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <limits>
#include <semaphore>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {
// Switches LC_CTYPE to zh_CN.GBK; where the machine has no such locale, builds
// one into a temporary folder from the locale sources (Debian package locales).
bool UseGbkLocale()
{
    // Both spellings of the locale name are tried; a hit leaves LC_CTYPE switched and nothing is
    // built.
    if (setlocale(LC_CTYPE, "zh_CN.GBK") || setlocale(LC_CTYPE, "zh_CN.gbk"))
        return true;
    static QTemporaryDir built;
    // Static, so the build runs at most once per test process and its folder lives until exit: a
    // second caller reuses it, and a failed build is not retried.
    static const bool ready = [] {
        QProcess localedef;
        localedef.start(QStringLiteral("localedef"), {"-i", "zh_CN", "-f", "GBK", built.filePath("zh_CN.GBK")});
        // The build counts only if localedef ends normally within two minutes and the locale
        // folder exists.
        return localedef.waitForFinished(120000) && localedef.exitStatus() == QProcess::NormalExit
               && QFileInfo(built.filePath("zh_CN.GBK")).isDir();
    }();
    if (!ready)
        return false;
    // The C library looks for locales under LOCPATH, so it is set only around this setlocale call
    // and removed right after, keeping it out of the rest of the process; the loaded LC_CTYPE
    // stays in effect.
    qputenv("LOCPATH", QFile::encodeName(built.path()));
    const bool switched = setlocale(LC_CTYPE, "zh_CN.GBK") != nullptr;
    qunsetenv("LOCPATH");
    return switched;
}
} // namespace

TEST(ModulePath, IsTheExecutablesFolderWithTrailingSlash)
{
    // false gives the folder, true the full executable path, which must begin with that folder.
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
        // While a TempModuleDir lives, GetModulePath reports its folder; leaving the scope
        // restores the real one, as checked at 309.
        TempModuleDir tmp;
        EXPECT_EQ(GetModulePath(false), tmp.Path());
        EXPECT_NE(GetModulePath(false), real);
    }
    EXPECT_EQ(GetModulePath(false), real);
}

TEST(CodePage, RoundTripsChineseAndAscii)
{
    // The empty QString checks that empty input round-trips to empty; the other samples mix CJK
    // text with shell and glob characters.
    const QString samples[] = {QStringLiteral("处理成功"), QStringLiteral("a$/tmp/x$等待"),
                               QStringLiteral("mixed 目录 name [1] *?"), QString()};
    for (const QString& s : samples)
        EXPECT_EQ(AsciiToUnicode(UnicodeToAscii(s)), s) << s.toStdString();
}

TEST(CodePage, StopsAtFirstNul)
{
    // A QString with an embedded NUL: conversion stops at the first NUL in both directions.
    QString withNul = QStringLiteral("abc");
    withNul += QChar(u'\0');
    withNul += QStringLiteral("def");
    EXPECT_EQ(UnicodeToAscii(withNul), QByteArray("abc"));
    // The explicit length 4 keeps the NUL inside the QByteArray, so the cut after "xy" is the
    // function's own.
    EXPECT_EQ(AsciiToUnicode(QByteArray("xy\0z", 4)), QStringLiteral("xy"));
    EXPECT_TRUE(UnicodeToAscii(QString()).isEmpty());
}

TEST(CodePage, GbkLocaleEncodesAsGb18030AndReplacesWhatItCannotHold)
{
    // Only where the machine has a GBK locale; the UTF-8 path is tested above.
    const char* old = setlocale(LC_CTYPE, nullptr);
    // setlocale returns static storage that the next call may overwrite, so the name is copied
    // before UseGbkLocale switches.
    const std::string saved = old ? old : "C";
    // A failed setlocale leaves the locale as it was, so a skip needs no restore.
    if (!UseGbkLocale())
        GTEST_SKIP() << "no zh_CN.GBK locale on this machine, and none could be built";
    const QByteArray gbk = UnicodeToAscii(QStringLiteral("等待"));
    EXPECT_EQ(gbk, QByteArray("\xb5\xc8\xb4\xfd"));
    EXPECT_EQ(AsciiToUnicode(gbk), QStringLiteral("等待"));
    // A character outside the BMP, two UTF-16 units, becomes a single '?' when the locale cannot
    // hold it.
    EXPECT_EQ(UnicodeToAscii(QStringLiteral("a\U0001F600b")), QByteArray("a?b"));
    setlocale(LC_CTYPE, saved.c_str());
}

// File names that are not valid UTF-8 (here GBK bytes of 中文 and 测试) must
// come back byte for byte, and two such names must stay two texts.
TEST(PathCodec, UndecodableBytesRoundTripAsEscapes)
{
    const struct {
        const char* what;
        QByteArray bytes;
        // Counted with IsEscapedByte over the decoded text: "ab" plus two bytes of a cut
        // three-byte sequence gives 2, one per byte; valid UTF-8 decodes to real characters and
        // adds none.
        int escapes; // characters that stand for single bytes
    } cases[] = {
        {"plain UTF-8", QByteArray("/tmp/\xe7\x9b\xae\xe5\xbd\x95 a"), 0},
        {"GBK name", QByteArray("/tmp/\xd6\xd0\xce\xc4"), 4},
        {"other GBK name", QByteArray("/tmp/\xb2\xe2\xca\xd4"), 4},
        {"GBK beside UTF-8 and a 4-byte character", QByteArray("\xe7\x9b\xae\xd6\xd0/\xf0\x9f\x98\x80x"), 2},
        {"overlong slash", QByteArray("a\xc0\xaf" "b"), 2},
        {"encoded surrogate", QByteArray("\xed\xa0\x80"), 3},
        {"cut sequence at the end", QByteArray("ab\xe7\x9b"), 2},
        {"lone continuation and high bytes", QByteArray("\x80\xff\xfe"), 3},
    };
    for (const auto& c : cases) {
        // Each case checks five things: exact byte round trip, the escape count, agreement of
        // AsciiToUnicode and UnicodeToAscii with the path codec in the locale the tests run in,
        // and that DisplayPath leaves no escape in the shown text.
        const QString text = DecodePath(c.bytes);
        EXPECT_EQ(EncodePath(text), c.bytes) << c.what;
        EXPECT_EQ(std::count_if(text.begin(), text.end(), IsEscapedByte), c.escapes) << c.what;
        EXPECT_EQ(AsciiToUnicode(c.bytes), text) << c.what;
        EXPECT_EQ(UnicodeToAscii(text), c.bytes) << c.what;
        const QString shown = DisplayPath(text);
        EXPECT_FALSE(std::any_of(shown.begin(), shown.end(), IsEscapedByte)) << c.what;
    }
    // Two different names of equal length must decode to different texts, so each escape keeps its
    // own byte value instead of a shared replacement.
    EXPECT_NE(DecodePath(cases[1].bytes), DecodePath(cases[2].bytes));
    // DisplayPath shows each escape as U+FFFD: four escaped bytes give four replacement
    // characters.
    EXPECT_EQ(DisplayPath(DecodePath(cases[1].bytes)), QStringLiteral("/tmp/\uFFFD\uFFFD\uFFFD\uFFFD"));
    // A real character outside the BMP is a surrogate pair, not two escapes.
    EXPECT_EQ(EncodePath(QStringLiteral("\U0001F600")), QByteArray("\xf0\x9f\x98\x80"));
}

// A relative or unclean path that is no valid text is made absolute and clean
// on its bytes, against a current folder that is itself no valid text.
TEST(PathCodec, AbsoluteCleanPathKeepsBytesThatDoNotDecode)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QByteArray gbk("\xc9\xe8");
    const QByteArray base = QFile::encodeName(temp.path()) + '/' + gbk;
    // The current folder becomes one whose last component is two bytes that are not valid UTF-8,
    // inside the temporary folder.
    ASSERT_EQ(mkdir(base.constData(), 0755), 0);
    // getcwd with a null buffer allocates the path; it is freed at 413.
    char* saved = getcwd(nullptr, 0);
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(chdir(base.constData()), 0);
    const struct {
        QByteArray given;
        QByteArray expected;
    } cases[] = {
        {"sub", base + "/sub"},
        {".", base},
        {"", ""},
        {gbk, base + '/' + gbk},
        {gbk + "/sub", base + '/' + gbk + "/sub"},
        {"./" + gbk, base + '/' + gbk},
        {gbk + "/", base + '/' + gbk},
        {gbk + "/..", base},
        {"x/../" + gbk + "//./y/", base + '/' + gbk + "/y"},
        {"..", QFile::encodeName(temp.path())},
        {"/a//b/./c/../" + gbk + "/", "/a/b/" + gbk},
        {"/../" + gbk, "/" + gbk},
        {"/", "/"},
        {"//", "/"},
    };
    for (const auto& c : cases) {
        // Decoded, cleaned as text, then encoded back and compared as bytes, so escapes must
        // survive the cleaning; a failure prints the input in hex.
        const QString result = AbsoluteCleanPath(DecodePath(c.given));
        EXPECT_EQ(EncodePath(result), c.expected) << c.given.toHex().constData();
    }
    // The saved folder is entered again before the test folder is removed.
    EXPECT_EQ(chdir(saved), 0);
    free(saved);
    rmdir(base.constData());
}

TEST(PathCodec, GbkLocaleKeepsBytesThatDoNotDecode)
{
    const char* old = setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";
    if (!UseGbkLocale())
        GTEST_SKIP() << "no zh_CN.GBK locale on this machine, and none could be built";
    // Under the GBK locale the leading bytes decode to real characters (checked at 425), while the
    // bytes after the slash still have to come back unchanged at 426 and 427.
    const QByteArray gbk("\xd6\xd0\xce\xc4/\xff\x80x");
    const QString text = DecodePath(gbk);
    EXPECT_TRUE(text.startsWith(QStringLiteral("中文/")));
    EXPECT_EQ(EncodePath(text), gbk);
    EXPECT_EQ(UnicodeToAscii(AsciiToUnicode(gbk)), gbk);
    setlocale(LC_CTYPE, saved.c_str());
}

// Double-clicking a merged file whose folder has a GBK name must open that file.
TEST(PathCodec, OpeningAFileKeepsItsBytesInTheUrl)
{
    QList<QUrl> opened;
    // The handler records each URL instead of launching anything and reports success.
    DesktopOpen::SetHandlerForTesting([&](const QUrl& url) {
        opened << url;
        return true;
    });
    const struct {
        QByteArray path;
        // Every raw byte is percent-encoded as it is, so GBK bytes are not re-encoded; a space
        // becomes %20 and '#' becomes %23, so it is not read as a fragment.
        QByteArray url;
    } cases[] = {
        {"/out/\xd6\xd0\xce\xc4.pdf", "file:///out/%D6%D0%CE%C4.pdf"},
        {"/out/\xe5\xb9\xb4 #1.pdf", "file:///out/%E5%B9%B4%20%231.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(DesktopOpen::OpenLocalFile(DecodePath(c.path)));
    // Reset before the assertions, so an ASSERT failure does not leave the handler installed.
    DesktopOpen::SetHandlerForTesting({});
    ASSERT_EQ(opened.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(opened[i].toEncoded(), cases[i].url);
        EXPECT_TRUE(opened[i].isLocalFile());
    }
}

// xdg-open is started and not waited for; when it ends with a failure (no
// handler for the type) the file or address is named in a warning then.
TEST(DesktopOpen, AFailingXdgOpenIsNamedInAWarningWhenItEnds)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString script = bin.filePath(QStringLiteral("xdg-open"));
    const QString seen = bin.filePath(QStringLiteral("seen"));
    std::vector<MessageBoxes::Request> boxes;
    MessageBoxes::SetHandlerForTesting([&](const MessageBoxes::Request& r) {
        boxes.push_back(r);
        return true;
    });
    const QByteArray savedPath = qgetenv("PATH");
    // PATH holds only the temporary folder, so the script is the only xdg-open found; the script
    // itself runs through /bin/sh by absolute path.
    qputenv("PATH", QFile::encodeName(bin.path()));
    const struct {
        const char* what;
        QByteArray body; // of the fake xdg-open, after it has noted its arguments
        bool file;
        bool warned;
    } cases[] = {
        {"no handler for a file", "exit 3", true, true},
        {"no handler for an address", "exit 4", false, true},
        {"the handler crashed", "kill -KILL $$", true, true},
        {"opened", "exit 0", true, false},
        {"address opened", "exit 0", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        QFile::remove(seen);
        // The fake writes each argument followed by '|' into `seen`, then runs the case's body;
        // "kill -KILL $$" kills its own shell, an abnormal end that must also be warned about.
        ASSERT_TRUE(WriteAll(script, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + QFile::encodeName(seen) + "'\n" + c.body + "\n"));
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString target = c.file ? QStringLiteral("/srv/out/a b.pdf") : QStringLiteral("https://vellumark.example/help");
        // Both calls return once the process is started; xdg-open's outcome is handled later on
        // the event loop.
        const bool handedOver = c.file ? DesktopOpen::OpenLocalFileOrWarn(nullptr, target)
                                       : DesktopOpen::OpenWebLinkOrWarn(nullptr, target);
        EXPECT_TRUE(handedOver);
        EXPECT_TRUE(boxes.empty()) << "the window is not held while xdg-open runs";
        // Done once xdg-open's process object is gone: its end has been handled.
        QTRY_VERIFY_WITH_TIMEOUT(QCoreApplication::instance()->findChildren<QProcess*>().isEmpty(), 60000);
        // A file goes over as a file URL with its space percent-encoded, an address as given, each
        // as a single argument.
        EXPECT_EQ(ReadAll(seen), c.file ? QByteArray("file:///srv/out/a%20b.pdf|") : QByteArray("https://vellumark.example/help|"))
            << "one argument, no shell";
        // Exactly one warning on failure, none on success; the ASSERT stops before boxes[0] is
        // read from an empty list.
        ASSERT_EQ(boxes.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Warning);
            EXPECT_TRUE(boxes[0].text.contains(target)) << boxes[0].text.toStdString();
        }
    }
    // No xdg-open at all: said at once.
    boxes.clear();
    QFile::remove(script);
    // With the script removed, PATH holds no xdg-open, so the start fails at once: false is
    // returned and the warning is shown before the call returns.
    EXPECT_FALSE(DesktopOpen::OpenLocalFileOrWarn(nullptr, QStringLiteral("/srv/out/a.pdf")));
    EXPECT_EQ(boxes.size(), 1u);
    qputenv("PATH", savedPath);
    MessageBoxes::SetHandlerForTesting({});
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

TEST(AppClock, IsASystemClockWhoseSecondsStartAtTheCurrentTimeAndAdvanceByTheWindow)
{
    const std::int64_t now = static_cast<std::int64_t>(time(nullptr));
    ASSERT_NE(dynamic_cast<SystemClock*>(g_appClock), nullptr);
    // A day is allowed because the program's clock may already have been advanced by the window.
    EXPECT_LE(std::abs(g_appClock->Seconds() - now), 24 * 3600); // set at start, advanced only by the window
    SystemClock clock;
    const std::int64_t start = clock.Seconds();
    EXPECT_LE(std::abs(start - now), 1);
    clock.AdvanceSecond();
    clock.AdvanceSecond();
    // AdvanceSecond adds exactly one each call: two calls give start + 2.
    EXPECT_EQ(clock.Seconds(), start + 2);
}

TEST(AppClock, ATestPutsItsClockInThePlaceOfTheProgramsForAWhile)
{
    Clock* const program = g_appClock;
    ManualClock manual;
    {
        // ScopedAppClock puts its clock into g_appClock for its lifetime and restores the earlier
        // one when destroyed.
        const ScopedAppClock scoped(manual);
        EXPECT_EQ(g_appClock, &manual);
    }
    EXPECT_EQ(g_appClock, program);
}

namespace {
void WaitUntil(const std::function<bool()>& done)
{
    // A limit of INT_MAX milliseconds: a condition that never comes true hangs the test instead of
    // failing it.
    PumpUntil(done, std::numeric_limits<int>::max());
}

// A sleep on its own thread whose outcome the test looks at when it ends.
class Sleeper {
public:
    Sleeper(Clock& clock, Clock::Time deadline, const ThreadFlagWord* stop = nullptr)
        : m_thread([this, &clock, deadline, stop] {
              m_reached = clock.SleepUntil(deadline, stop);
              // Set after m_reached, so a reader who sees m_done also sees the result.
              m_done = true;
          })
    {
    }
    // The sleep must end before the Sleeper goes, since the thread uses the referenced clock;
    // otherwise the destructor blocks.
    ~Sleeper() { m_thread.join(); }
    bool Done() const { return m_done; }
    // Waits for the end; true when the deadline was reached.
    bool Reached()
    {
        // Events are pumped while waiting, so timers and queued calls of this thread keep running.
        WaitUntil([this] { return m_done.load(); });
        return m_reached;
    }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_reached{false};
    std::thread m_thread;
};
} // namespace

TEST(ManualClock, HeldItsSleepersWaitUntilItIsAdvancedToTheirDeadline)
{
    using namespace std::chrono_literals;
    ManualClock clock(ManualClock::Pace::Held);
    const Clock::Time start = clock.Now();
    Sleeper sleeper(clock, start + 100ms);
    // Waiting until the sleep is registered ensures the Advance below cannot pass before it
    // begins.
    WaitUntil([&] { return clock.Sleepers() == 1; });
    clock.Advance(99ms);
    EXPECT_EQ(clock.Sleepers(), 1);
    EXPECT_FALSE(sleeper.Done());
    // 99 + 1 = 100 ms reaches the deadline exactly; time and Elapsed then stand at 100 ms.
    clock.Advance(1ms);
    EXPECT_EQ(clock.Sleepers(), 0) << "a sleeper whose deadline came no longer counts";
    EXPECT_TRUE(sleeper.Reached());
    EXPECT_EQ(clock.Now(), start + 100ms);
    EXPECT_EQ(clock.Elapsed(), 100ms);
}

TEST(ManualClock, RunningFreelyADeadlineIsReachedAtOnce)
{
    using namespace std::chrono_literals;
    ManualClock clock(ManualClock::Pace::Free);
    // On a free clock a sleep moves the clock's time to its deadline at once: Elapsed becomes 5 s.
    EXPECT_TRUE(clock.SleepFor(5s));
    EXPECT_EQ(clock.Elapsed(), 5s);
    // A deadline in the past returns true at once and does not move time backwards.
    EXPECT_TRUE(clock.SleepUntil(clock.Now() - 1s)) << "a deadline in the past";
    EXPECT_EQ(clock.Elapsed(), 5s);

    // Held sleepers go on when the clock is let run, each reaching its deadline.
    clock.Hold();
    Sleeper first(clock, clock.Now() + 2s);
    Sleeper second(clock, clock.Now() + 3s);
    WaitUntil([&] { return clock.Sleepers() == 2; });
    clock.RunFreely();
    EXPECT_TRUE(first.Reached());
    EXPECT_TRUE(second.Reached());
    // Both deadlines are counted from the same moment, 2 s and 3 s after the 5 s already gone;
    // time ends at the later one, 5 + 3 = 8 s, the earlier adding nothing.
    EXPECT_EQ(clock.Elapsed(), 8s);
}

TEST(ManualClock, AWaitForSomethingOutsideTheClockDoesNotMoveItsTime)
{
    using namespace std::chrono_literals;
    ManualClock clock(ManualClock::Pace::Free);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        const int fds[] = {pipeFds[0]};
        // A wait on a descriptor, unlike a sleep, does not jump the free clock to its deadline.
        clock.WaitUntil(clock.Now() + 1s, nullptr, fds);
        returned = true;
    });
    WaitUntil([&] { return clock.Sleepers() == 1; });
    EXPECT_FALSE(returned);
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    WaitUntil([&] { return returned.load(); });
    waiter.join();
    // Ended by the readable pipe alone, the wait left the clock's time untouched.
    EXPECT_EQ(clock.Elapsed(), Clock::Duration::zero());

    // Without anything to read, its deadline ends it once others moved the time.
    char drained;
    // Drained, so the pipe has nothing to read during the second wait.
    ASSERT_EQ(read(pipeFds[0], &drained, 1), 1);
    returned = false;
    std::thread timed([&] {
        const int fds[] = {pipeFds[0]};
        clock.WaitUntil(clock.Now() + 1s, nullptr, fds);
        returned = true;
    });
    WaitUntil([&] { return clock.Sleepers() == 1; });
    // Another caller's sleep moves the free clock 1 s, onto the waiter's deadline, which ends it.
    clock.SleepFor(1s);
    WaitUntil([&] { return returned.load(); });
    timed.join();
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// A stop asked in the sleeper's flag word ends its sleep or wait before its
// deadline, on either clock.
TEST(Clock, AStopEndsASleepOrAWaitEarly)
{
    ManualClock manual(ManualClock::Pace::Held);
    SystemClock system;
    for (Clock* clock : {static_cast<Clock*>(&manual), static_cast<Clock*>(&system)}) {
        ThreadFlagWord sleeping{THREAD_RUNNING};
        ThreadFlagWord waiting{THREAD_RUNNING};
        // kNever leaves only the stop to end the sleep and the wait.
        Sleeper sleeper(*clock, Clock::kNever, &sleeping);
        std::atomic<bool> waited{false};
        std::thread waiter([&] {
            clock->WaitUntil(Clock::kNever, &waiting, {});
            waited = true;
        });
        // fetch_or adds the stop bit and keeps THREAD_RUNNING.
        sleeping.fetch_or(THREAD_STOP);
        waiting.fetch_or(THREAD_STOP);
        EXPECT_FALSE(sleeper.Reached());
        WaitUntil([&] { return waited.load(); });
        waiter.join();
        // Asked before, the stop comes before the deadline also when it has come.
        EXPECT_FALSE(clock->SleepUntil(clock->Now(), &sleeping));
    }
    // Neither stop moved the held manual clock's time.
    EXPECT_EQ(manual.Elapsed(), Clock::Duration::zero());
}

TEST(ManualClock, ItsSecondsFollowItsTimeAndNotTheWindowsTicks)
{
    using namespace std::chrono_literals;
    ManualClock clock;
    const std::int64_t start = clock.Seconds();
    EXPECT_LE(std::abs(start - static_cast<std::int64_t>(time(nullptr))), 1);
    clock.AdvanceSecond();
    // Seconds follow the manual clock's time, so AdvanceSecond changes nothing; 999 ms stay below
    // a second, 1 ms more gives start + 1, and 10 s more gives start + 11.
    EXPECT_EQ(clock.Seconds(), start);
    clock.Advance(999ms);
    EXPECT_EQ(clock.Seconds(), start);
    clock.Advance(1ms);
    EXPECT_EQ(clock.Seconds(), start + 1);
    clock.Advance(10s);
    EXPECT_EQ(clock.Seconds(), start + 11);
}

// Timers of the window's thread on a manual clock: they fire when its time
// reaches them, once each period, and not after they were stopped.
TEST(ClockTimer, FiresWhenTheClockReachesItsTime)
{
    using namespace std::chrono_literals;
    ManualClock clock(ManualClock::Pace::Held);
    ClockTimer once(clock);
    once.SetSingleShot(true);
    // Not set single-shot, so this timer repeats with its interval.
    ClockTimer periodic(clock);
    int onceFired = 0, periodicFired = 0;
    QObject::connect(&once, &ClockTimer::Timeout, [&] { ++onceFired; });
    QObject::connect(&periodic, &ClockTimer::Timeout, [&] { ++periodicFired; });
    once.Start(100ms);
    periodic.Start(1000ms);
    EXPECT_TRUE(once.IsActive());
    EXPECT_EQ(periodic.Interval(), 1000ms);

    clock.Advance(99ms);
    // One pass of events: 99 ms is short of the 100 ms timer, so nothing fires.
    QCoreApplication::processEvents();
    EXPECT_EQ(onceFired, 0);
    clock.Advance(1ms);
    // Firing is delivered through the event loop, hence the pump.
    WaitUntil([&] { return onceFired == 1; });
    EXPECT_FALSE(once.IsActive());

    // The periodic timer, started at 0 with a 1000 ms period, has 100 + 2900 = 3000 ms behind it:
    // three periods, each firing once.
    clock.Advance(2900ms); // three periods have come
    WaitUntil([&] { return periodicFired == 3; });
    EXPECT_TRUE(periodic.IsActive());
    periodic.Stop();
    // After Stop, even 5 s more fires nothing.
    clock.Advance(5s);
    QCoreApplication::processEvents();
    EXPECT_EQ(periodicFired, 3);
    EXPECT_EQ(onceFired, 1);

    // Running freely, a timer's time comes at once; one stopped before its
    // call arrives is not called.
    clock.RunFreely();
    once.Start(100ms);
    once.Stop();
    // Running freely, the timer's time comes at once but its call is queued; the Stop before the
    // pump cancels it.
    QCoreApplication::processEvents();
    EXPECT_EQ(onceFired, 1) << "stopped before its call arrived";
    once.Start(100ms);
    WaitUntil([&] { return onceFired == 2; });
}

TEST(ClockTimer, OnTheSystemClockItIsATimerOfTheEventLoop)
{
    using namespace std::chrono_literals;
    SystemClock clock;
    ClockTimer timer(clock);
    timer.SetSingleShot(true);
    int fired = 0;
    QObject::connect(&timer, &ClockTimer::Timeout, [&] { ++fired; });
    // On the system clock this waits on real time, here 1 ms.
    timer.Start(1ms);
    WaitUntil([&] { return fired == 1; });
    EXPECT_FALSE(timer.IsActive());
}

TEST(BackgroundTask, RunsTheBodyThenCollectsItOnTheOwnersThread)
{
    BackgroundTask task;
    std::atomic<std::uint32_t> seenFlags{0};
    std::binary_semaphore release{0};
    QThread* finishedOn = nullptr;
    int finishedCount = 0;
    // Start takes the body, which gets the task's flag word, and a finish call for the owner's
    // thread.
    ASSERT_TRUE(task.Start(
        [&](const ThreadFlagWord& flags) {
            seenFlags = flags.load();
            // The body blocks here, so the task is still running during the checks at 778 and 779.
            release.acquire();
        },
        [&] {
            finishedOn = QThread::currentThread();
            ++finishedCount;
        }));
    EXPECT_TRUE(task.IsRunning());
    EXPECT_FALSE(task.Start([](const ThreadFlagWord&) {})) << "one body at a time";
    release.release();
    WaitUntil([&] { return !task.IsRunning(); });
    EXPECT_EQ(seenFlags.load(), THREAD_RUNNING);
    EXPECT_EQ(finishedCount, 1);
    EXPECT_EQ(finishedOn, QThread::currentThread());
    // After a normal end the flag word is back to 0.
    EXPECT_EQ(task.Flags().load(), 0u);
    // A second run on the same task.
    ASSERT_TRUE(task.Start([](const ThreadFlagWord&) {}, [&] { ++finishedCount; }));
    // Join(-1) waits without a limit and runs the finish call before returning, so the count is 2
    // at once.
    EXPECT_TRUE(task.Join(-1));
    EXPECT_EQ(finishedCount, 2);
}

TEST(BackgroundTask, StopAndJoinEndsABodyThatWatchesItsWord)
{
    BackgroundTask task;
    ManualClock clock(ManualClock::Pace::Held);
    bool finished = false;
    // On a held clock with kNever, only a stop in `flags` ends this body.
    ASSERT_TRUE(task.Start([&](const ThreadFlagWord& flags) { clock.SleepUntil(Clock::kNever, &flags); },
                           [&] { finished = true; }));
    // StopAndJoin sets the stop, waits without a limit and runs the finish call.
    EXPECT_TRUE(task.StopAndJoin(-1));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(task.IsRunning());
    EXPECT_EQ(task.Flags().load(), THREAD_STOP) << "the stop mark stays until the next start";
}

TEST(BackgroundTask, ABodyThatDoesNotStopCanBeLeftBehind)
{
    struct Body {
        std::binary_semaphore release{0};
        std::atomic<bool> ended{false};
    };
    // Shared, so the body's thread keeps the semaphore and flag alive after the task is destroyed.
    auto body = std::make_shared<Body>();
    bool finished = false;
    {
        BackgroundTask task;
        ASSERT_TRUE(task.Start(
            [body](const ThreadFlagWord&) {
                body->release.acquire(); // deaf to the stop
                body->ended = true;
            },
            [&] { finished = true; }));
        // The body ignores the stop, so the 50 ms wait ends with false.
        EXPECT_FALSE(task.StopAndJoin(50));
        // After Abandon the task no longer counts the body as running, and its finish call is
        // never made.
        task.Abandon();
        EXPECT_FALSE(task.IsRunning());
    } // an abandoned body is not waited for: it is released only after this
    EXPECT_FALSE(body->ended);
    body->release.release();
    WaitUntil([&] { return body->ended.load(); });
    QCoreApplication::processEvents();
    // Even after events are pumped, the abandoned body's end leaves `finished` false.
    EXPECT_FALSE(finished);
}

TEST(BackgroundTask, DestroyingTheTaskWaitsForItsBodyWithoutFinishing)
{
    ManualClock clock(ManualClock::Pace::Held);
    std::atomic<bool> bodyEnded{false};
    bool finished = false;
    {
        // Only a stop ends this body, so destroying the task must ask for one and then wait for
        // the body, as 846 shows.
        BackgroundTask task;
        ASSERT_TRUE(task.Start(
            [&](const ThreadFlagWord& flags) {
                clock.SleepUntil(Clock::kNever, &flags);
                bodyEnded = true;
            },
            [&] { finished = true; }));
    }
    EXPECT_TRUE(bodyEnded);
    QCoreApplication::processEvents();
    // The finish call is dropped on destruction, even after a pump.
    EXPECT_FALSE(finished);
}
