/*
 * Tests the activity log together with the status line that feeds it. Each logged text becomes a
 * five-line CR LF record in run.log inside a temporary module folder, and Flush waits until the
 * queued records have been written. The helpers split the file back into record texts and check
 * each record's shape. The tests cover the size limit, concurrent callers, another descriptor's
 * flock on the file, a log moved or emptied between records, escaped control characters, writes
 * that fail and go to the kept file, the bounded queue, and the writer thread ending with its
 * owner.
 */
#include "app/ActivityLog.h"
#include "app/StatusLine.h"
#include "support/Pump.h"
#include "support/TestDirs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <barrier>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// The separator line that opens each record is 84 hyphens, followed by CR LF.
const QByteArray kSeparator(84, '-');

// The log's bytes once every record queued so far has reached the file.
QByteArray FlushedLog(const QString& path)
{
    // A failed Flush fails the test, but the file is still read, so the later expectations show
    // what did arrive.
    EXPECT_TRUE(ActivityLog::Flush());
    return ReadAll(path);
}

// Splits run.log into records, checking each one's five-line shape.
QList<QByteArray> Records(const QByteArray& log)
{
    QList<QByteArray> texts;
    const QList<QByteArray> lines = log.split('\n');
    // every line ends in CR LF, so the split leaves a trailing empty piece
    EXPECT_TRUE(log.isEmpty() || log.endsWith("\r\n"));
    int i = 0;
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\r$"));
    // The bound lines.size() - 1 skips the empty piece after the final LF, and each record needs
    // five whole lines. For example, two records split into 11 pieces, and the loop runs at i = 0
    // and i = 5 and ends at 10 = 11 - 1. A partial record stops the loop early, and the check
    // after the loop catches it.
    while (i + 5 <= lines.size() - 1) {
        EXPECT_EQ(lines[i], kSeparator + "\r");
        EXPECT_TRUE(stamp.match(QString::fromUtf8(lines[i + 1])).hasMatch()) << lines[i + 1].toStdString();
        EXPECT_EQ(lines[i + 2], QByteArray("信息\r"));
        EXPECT_TRUE(lines[i + 3].endsWith('\r'));
        EXPECT_EQ(lines[i + 4], QByteArray("\r"));
        // The text line without its CR is what the tests compare.
        texts.push_back(lines[i + 3].chopped(1));
        i += 5;
    }
    EXPECT_EQ(i, lines.size() - 1) << "trailing bytes after the last record";
    return texts;
}
} // namespace

TEST(ActivityLog, RecordIsFiveCrLfLinesExactly)
{
    const QByteArray record = ActivityLog::FormatRecord(QStringLiteral("2015-01-13 08:05:09"), QStringLiteral("信息"),
                                                        QStringLiteral("a  "));
    // The text keeps its trailing spaces byte for byte, and the record ends with an empty CR LF
    // line.
    EXPECT_EQ(record, kSeparator + "\r\n2015-01-13 08:05:09\r\n信息\r\na  \r\n\r\n");
}

TEST(StatusLine, ShowsJoinedTextAndLogsOnlyWhenAsked)
{
    TempModuleDir dir;
    StatusLine line;
    QStringList shown;
    QObject::connect(&line, &StatusLine::TextChanged, [&](const QString& t) { shown << t; });

    // ShowStatus joins its three parts with single spaces, so empty parts still leave their
    // spaces: this call gives one trailing space, and "处理结束" with two empty parts gives two.
    line.ShowStatus(QStringLiteral("执行间隔："), QStringLiteral("(12)秒"), QString(), false);
    EXPECT_EQ(line.Text(), QStringLiteral("执行间隔： (12)秒 "));
    ASSERT_TRUE(ActivityLog::Flush());
    // A false last argument shows the text without logging it.
    EXPECT_FALSE(QFile::exists(dir.File("run.log"))) << "a countdown tick must not create the log";

    line.ShowStatus(QStringLiteral("处理结束"), QString(), QString(), true);
    EXPECT_EQ(line.Text(), QStringLiteral("处理结束  "));
    const QList<QByteArray> texts = Records(FlushedLog(dir.File("run.log")));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0], QByteArray("处理结束  "));

    // SetText only updates the display. The log still holds one record, while TextChanged has seen
    // all three texts.
    line.SetText(QStringLiteral("导出完成"));
    EXPECT_EQ(Records(FlushedLog(dir.File("run.log"))).size(), 1);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("执行间隔： (12)秒 "), QStringLiteral("处理结束  "),
                                  QStringLiteral("导出完成")}));
}

TEST(ActivityLog, DropsTheWholeFileOnlyWhenPastFourMiB)
{
    TempModuleDir dir;
    const QString path = dir.File("run.log");
    // This is the size of a record whose text is "x". The first case's prefill leaves room for
    // exactly one such record, ending at kMaxLogBytes.
    const qsizetype recordSize = ActivityLog::FormatRecord(QStringLiteral("2000-01-01 00:00:00"),
                                                           QStringLiteral("信息"), QStringLiteral("x"))
                                     .size();
    struct Case {
        qsizetype prefill;
        bool kept;
    } cases[] = {{ActivityLog::kMaxLogBytes - recordSize, true}, {ActivityLog::kMaxLogBytes - recordSize + 1, false}};
    for (const Case& c : cases) {
        // WriteAll replaces the file each round, so each case starts from its own prefill.
        ASSERT_TRUE(WriteAll(path, QByteArray(c.prefill, 'a')));
        ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("x"));
        ASSERT_TRUE(ActivityLog::Flush());
        EXPECT_EQ(QFile::exists(path), c.kept) << c.prefill;
        if (c.kept) {
            EXPECT_EQ(QFileInfo(path).size(), ActivityLog::kMaxLogBytes);
        }
    }
    ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("next"));
    EXPECT_EQ(Records(FlushedLog(path)), QList<QByteArray>{"next"});
}

TEST(ActivityLog, ConcurrentWorkersLoseNoRecordAndNeverInterleave)
{
    TempModuleDir dir;
    // The status line owns the writer thread, so it must exist before the workers log through it.
    StatusLine line;
    // 24 threads of 40 records make 960 distinct texts, each named by worker and row.
    constexpr int kThreads = 24, kEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                line.ShowStatus(QStringLiteral("worker%1").arg(t), QStringLiteral("row%1").arg(i),
                                QStringLiteral("处理成功"), true);
        });
    for (auto& th : threads)
        th.join();
    const QList<QByteArray> texts = Records(FlushedLog(dir.File("run.log")));
    EXPECT_EQ(texts.size(), kThreads * kEach);
    // The set size rules out duplicated or merged records. Records has already checked every
    // record's five-line shape, which an interleaved write would break.
    QSet<QByteArray> unique(texts.begin(), texts.end());
    EXPECT_EQ(unique.size(), kThreads * kEach);
}

TEST(ActivityLog, WaitsBrieflyForAnotherProcessesLock)
{
    TempModuleDir dir;
    const QByteArray path = QFile::encodeName(dir.File("run.log"));
    // This descriptor stands for another process. flock locks belong to the open file, so the
    // log's own open of run.log conflicts with this lock even within one process.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // The holder releases the lock after 100 ms. The record is expected in run.log, not beside it,
    // so a wait this long must end in a write.
    std::thread holder([fd] {
        usleep(100 * 1000);
        flock(fd, LOCK_UN);
    });
    ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("after wait"));
    holder.join();
    ::close(fd);
    EXPECT_EQ(Records(FlushedLog(dir.File("run.log"))), QList<QByteArray>{"after wait"});
}

TEST(ActivityLog, UnwritableFolderDropsRecordSilently)
{
    TempModuleDir dir;
    // The module folder points at subfolders that do not exist. The record is dropped, nothing is
    // created, and Flush still reports success.
    SetModuleDirForTesting(dir.Path() + "missing/sub/");
    ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("lost"));
    ASSERT_TRUE(ActivityLog::Flush());
    EXPECT_FALSE(QFile::exists(dir.Path() + "missing/sub/run.log"));
}

TEST(ActivityLog, ALogMovedOrDeletedBetweenRecordsStartsAnewAtItsPath)
{
    TempModuleDir dir;
    const QString path = dir.File("run.log");
    ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("first"));
    ASSERT_TRUE(ActivityLog::Flush());
    // After a rename, the next record goes to a new file at run.log, and the renamed file keeps
    // only the first record.
    ASSERT_TRUE(QFile::rename(path, dir.File("archived.log")));
    ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("second"));
    EXPECT_EQ(Records(FlushedLog(path)), QList<QByteArray>{"second"});
    EXPECT_EQ(Records(FlushedLog(dir.File("archived.log"))), QList<QByteArray>{"first"});
    // Deleting the file has the same effect: "third" starts a fresh file.
    ASSERT_TRUE(QFile::remove(path));
    ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("third"));
    EXPECT_EQ(Records(FlushedLog(path)), QList<QByteArray>{"third"});
    // Emptied in place by another program: the next record follows at the new end.
    ASSERT_TRUE(ActivityLog::Flush());
    // This truncates the file to zero bytes in place. Records would fail on any bytes left in
    // front of the next record.
    ASSERT_TRUE(WriteAll(path, QByteArray()));
    ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("fourth"));
    EXPECT_EQ(Records(FlushedLog(path)), QList<QByteArray>{"fourth"});
}

TEST(ActivityLog, LineBreaksInATextCannotForgeRecords)
{
    // The forged text rebuilds a whole record header with LF breaks. Each CR or LF in a logged
    // text is written as ↵, so everything stays on the one text line, and CR LF becomes two ↵.
    const QString forged = QString(84, QLatin1Char('-')) + QStringLiteral("\n2015-01-13 08:05:09\n信息\nforged");
    const struct {
        QString text;
        QByteArray logged;
    } cases[] = {
        {QStringLiteral("x\n") + forged, "x↵" + kSeparator + "↵2015-01-13 08:05:09↵信息↵forged"},
        {QStringLiteral("a\rb"), "a↵b"},
        {QStringLiteral("a\r\nb "), "a↵↵b "},
        {QStringLiteral("\n"), "↵"},
    };
    for (const auto& c : cases) {
        TempModuleDir dir;
        StatusLine line;
        line.ShowStatus(c.text, QStringLiteral("处理成功"), QString(), true);
        // The record holds the joined status line, hence the added " 处理成功 ".
        EXPECT_EQ(Records(FlushedLog(dir.File("run.log"))), QList<QByteArray>{c.logged + " 处理成功 "});
    }
}

TEST(ActivityLog, NoCallerWaitsWhileAnotherProcessHoldsTheFileLock)
{
    TempModuleDir dir;
    const QByteArray path = QFile::encodeName(dir.File("run.log"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    StatusLine line;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    // Four workers log 20 records, and the calling thread then logs 5 more, all while the lock is
    // held.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                line.ShowStatus(QStringLiteral("w%1").arg(t), QString::number(i), QString(), true);
        });
    for (auto& th : threads)
        th.join();
    // The calling thread must not wait either, so the time limit covers both kinds of caller.
    for (int i = 0; i < 5; ++i)
        line.ShowStatus(QStringLiteral("window"), QString::number(i), QString(), true);
    // Each record waiting for the lock in the caller would cost half a second.
    EXPECT_LT(clock.elapsed(), 400);

    // Held well past one lock wait: the records wait for the lock, none is lost.
    usleep(1200 * 1000);
    flock(fd, LOCK_UN);
    ::close(fd);
    ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("after release"));
    const QList<QByteArray> texts = Records(FlushedLog(dir.File("run.log")));
    // 26 = 4 × 5 worker records + 5 window records + the record after release. The workers are
    // joined first, so the window records sit in order at positions 20 to 24.
    ASSERT_EQ(texts.size(), 26);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(texts[20 + i], QStringLiteral("window %1 ").arg(i).toUtf8());
    EXPECT_EQ(texts.back(), QByteArray("after release"));
}

TEST(StatusLine, DisplayEndsOnTheLatestTextWhenTwoThreadsReportAtOnce)
{
    StatusLine line;
    QObject context;
    QString shown;
    // Widens the moment between storing a text and announcing it, where the
    // other thread's text can overtake it.
    QObject::connect(&line, &StatusLine::TextChanged, &line, [](const QString& text) {
        if (text.startsWith(QLatin1Char('a')))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }, Qt::DirectConnection);
    // The display callback runs through events posted to context, which the loop below delivers
    // with sendPostedEvents.
    line.ConnectDisplay(&context, [&](const QString& text) { shown = text; }, 0);

    constexpr int kRounds = 300;
    // There are three parties: two reporters and this thread. Between the two waits, both
    // reporters store a text at once. After the second wait, this thread delivers the pending
    // updates and requires the display to match the text finally stored.
    std::barrier sync(3);
    auto reporter = [&](const QString& text) {
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();
            line.SetText(text + QString::number(round));
            sync.arrive_and_wait();
        }
    };
    std::thread a(reporter, QStringLiteral("a"));
    std::thread b(reporter, QStringLiteral("b"));
    int stale = 0;
    for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        QCoreApplication::sendPostedEvents(&context);
        // A display left on the overtaken text counts as stale.
        if (shown != line.Text())
            ++stale;
    }
    a.join();
    b.join();
    EXPECT_EQ(stale, 0);
}

TEST(StatusLine, DisplayTakesABurstAsOneUpdateAndTheLastText)
{
    StatusLine line;
    QObject context;
    QStringList shown;
    // With 50 given, a burst of 1000 texts from a worker must reach the display at most twice and
    // end on the last text.
    line.ConnectDisplay(&context, [&](const QString& text) { shown << text; }, 50);
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            line.ShowStatus(QStringLiteral("row%1").arg(i), QString(), QString(), false);
    });
    worker.join();
    // PumpUntil runs the event loop until the display shows the current text, or until 2000 is
    // reached.
    ASSERT_TRUE(PumpUntil([&] { return !shown.isEmpty() && shown.back() == line.Text(); }, 2000));
    EXPECT_EQ(shown.back(), QStringLiteral("row999  "));
    EXPECT_LE(shown.size(), 2);

    // On the display's own thread, after a quiet spell, a change shows at once.
    QTest::qWait(80);
    // After the 80 wait, which is longer than the 50 given to ConnectDisplay, a change made on the
    // display's thread shows synchronously.
    line.SetText(QStringLiteral("导出完成"));
    EXPECT_EQ(shown.back(), QStringLiteral("导出完成"));
}

TEST(ActivityLog, ControlCharactersInANameAreShownAsPicturesInTheRecord)
{
    // C0 controls and DEL become their control-picture symbols, and line breaks become ↵. The C1
    // control U+009B leaves nothing behind. The lone surrogate U+DCFF is written as the raw byte
    // 0xFF.
    const struct {
        QString text;
        QByteArray logged;
    } cases[] = {
        {QStringLiteral("a\x1b[2Jb"), "a␛[2Jb"},
        {QStringLiteral("\x07x\x7fy\tz"), "␇x␡y␉z"},
        {QStringLiteral("x") + QChar(u'\0') + QStringLiteral("y"), "x␀y"},
        {QStringLiteral("c1") + QChar(0x9B) + QStringLiteral("31m"), "c131m"},
        {QStringLiteral("中文\n目录"), "中文↵目录"},
        {QStringLiteral("raw") + QChar(0xDCFF), "raw\xff"},
    };
    for (const auto& c : cases) {
        TempModuleDir dir;
        StatusLine line;
        line.ShowStatus(c.text, QStringLiteral("处理成功"), QString(), true);
        EXPECT_EQ(line.Text(), c.text + QStringLiteral(" 处理成功 ")) << "the status line keeps the text";
        EXPECT_EQ(Records(FlushedLog(dir.File("run.log"))), QList<QByteArray>{c.logged + " 处理成功 "})
            << c.text.toStdString();
    }
}

namespace {
// How the write seam treats writes to run.log; the kept file is written for
// real unless the disk is full everywhere.
enum class DiskMode { Short, Full, NoProgress, Interrupted, FullEverywhere };
// Each case sets the mode before installing the seam. It is atomic because the log's writer thread
// reads it while the test thread writes it.
std::atomic<DiskMode> g_diskMode{DiskMode::Full};
// Only writes aimed at run.log are counted, so call 0 is the first attempt on it.
std::atomic<int> g_logWrites{0};

bool NamesRunLog(int fd)
{
    char target[4096];
    // The descriptor's path is read through /proc. readlink does not terminate the string, which
    // is why the length n is passed to QByteArray.
    const ssize_t n = readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target,
                               sizeof target - 1);
    return n > 0 && QByteArray(target, n).endsWith("/run.log");
}

ssize_t FailingWrite(int fd, const void* data, size_t size)
{
    // Writes to any other file, such as the kept file, go through unless the disk is full
    // everywhere.
    if (!NamesRunLog(fd)) {
        if (g_diskMode == DiskMode::FullEverywhere) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    }
    const int call = g_logWrites++;
    // Short writes half of the first chunk and then fails. NoProgress keeps returning 0.
    // Interrupted fails once with EINTR and then writes. Every other case ends in ENOSPC.
    switch (g_diskMode.load()) {
    case DiskMode::Short:
        if (call == 0)
            return ::write(fd, data, size / 2);
        break;
    case DiskMode::NoProgress:
        return 0;
    case DiskMode::Interrupted:
        if (call == 0) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, size);
    default:
        break;
    }
    errno = ENOSPC;
    return -1;
}

QStringList Notices(const QStringList& shown)
{
    QStringList notices;
    for (const QString& text : shown)
        if (text.startsWith(QStringLiteral("运行日志")))
            notices << text;
    return notices;
}
} // namespace

TEST(ActivityLog, ARecordTheDiskCannotTakeIsCutBackAndKeptBeside)
{
    // Only the interrupted write ends up in run.log. A short write, a full disk and no progress
    // send both records to the kept file, and with every file full they are lost.
    const struct {
        DiskMode mode;
        bool written; // into run.log after all
        bool kept;    // else into the kept file, or lost
    } cases[] = {
        {DiskMode::Short, false, true},        {DiskMode::Full, false, true},
        {DiskMode::NoProgress, false, true},   {DiskMode::Interrupted, true, false},
        {DiskMode::FullEverywhere, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        TempModuleDir dir;
        const QString log = dir.File("run.log");
        StatusLine line;
        QStringList shown;
        QObject::connect(&line, &StatusLine::TextChanged, [&](const QString& t) { shown << t; });
        ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("before"));
        ASSERT_TRUE(ActivityLog::Flush());

        // stderr is captured so that the one-line warning can be counted and its path checked.
        testing::internal::CaptureStderr();
        g_diskMode = c.mode;
        g_logWrites = 0;
        // The seam is in place only between the two flushes, so "before" and "after" go through
        // plain writes.
        ActivityLog::SetWriteForTesting(&FailingWrite);
        ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("failing1"));
        ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("failing2"));
        const bool flushed = ActivityLog::Flush();
        ActivityLog::SetWriteForTesting(nullptr);
        const QString err = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
        ASSERT_TRUE(flushed);
        ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("after"));

        const QList<QByteArray> failing{"failing1", "failing2"};
        const QList<QByteArray> expectedLog =
            c.written ? QList<QByteArray>{"before", "failing1", "failing2", "after"} : QList<QByteArray>{"before", "after"};
        // "after" must follow in run.log in every mode: a failure does not stop later records from
        // reaching the log.
        EXPECT_EQ(Records(FlushedLog(log)), expectedLog);
        EXPECT_EQ(Records(ReadAll(ActivityLog::KeptPath(log))), c.kept ? failing : QList<QByteArray>{});

        // Told once, whatever the number of records.
        if (c.written) {
            EXPECT_TRUE(Notices(shown).isEmpty());
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        } else {
            EXPECT_EQ(Notices(shown), QStringList{ActivityLog::NoticeText(log, c.kept)});
            EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
            EXPECT_TRUE(err.contains(c.kept ? ActivityLog::KeptPath(log) : QStringLiteral("lost")))
                << err.toStdString();
        }
    }
}

TEST(ActivityLog, ALogLockedUntilAfterTheExitKeepsEveryRecordBeside)
{
    TempModuleDir dir;
    const QString log = dir.File("run.log");
    const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    StatusLine line;
    QStringList shown;
    QObject::connect(&line, &StatusLine::TextChanged, [&](const QString& t) { shown << t; });
    testing::internal::CaptureStderr();
    QList<QByteArray> expected;
    // Thirty records are logged while another descriptor holds the lock. Finish must still return
    // and put all of them in the kept file.
    for (int i = 0; i < 30; ++i) {
        line.ShowStatus(QStringLiteral("job%1").arg(i), QStringLiteral("处理成功"), QString(), true);
        expected << QStringLiteral("job%1 处理成功 ").arg(i).toUtf8();
    }
    const bool finished = ActivityLog::Finish();
    const QString err = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(finished);

    EXPECT_EQ(Records(ReadAll(ActivityLog::KeptPath(log))), expected);
    // run.log stays as the test's open left it, empty.
    EXPECT_EQ(QFileInfo(log).size(), 0);
    EXPECT_EQ(Notices(shown), QStringList{ActivityLog::NoticeText(log, true)});
    EXPECT_EQ(ActivityLog::NoticeText(log, true), QStringLiteral("运行日志无法写入，记录保存在 ") + log + ".kept");
    // The status notice and the stderr line both name the kept file, which is the log path plus
    // .kept.
    EXPECT_EQ(err, QStringLiteral("vellumark: cannot write %1; its records are kept in %1.kept\n").arg(log));

    // Once the lock is free the log takes records again.
    flock(fd, LOCK_UN);
    ::close(fd);
    ActivityLog::AppendLog(QStringLiteral("信息"), QStringLiteral("after release"));
    EXPECT_EQ(Records(FlushedLog(log)), QList<QByteArray>{"after release"});
    // The kept file is left untouched: its 30 records stay, and new records go only to run.log.
    EXPECT_EQ(Records(ReadAll(ActivityLog::KeptPath(log))).size(), 30);
}

TEST(ActivityLog, ALockedLogHoldsOnlyABoundedQueueInMemory)
{
    TempModuleDir dir;
    const ActivityLog::Owner owner; // the records queue for the writer thread
    const QString log = dir.File("run.log");
    const QString kept = ActivityLog::KeptPath(log);
    const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    // Twice the queue bound plus five records, so the queue must overflow at least once while the
    // lock is held.
    const int total = 2 * static_cast<int>(ActivityLog::kMaxQueuedRecords) + 5;
    QList<QByteArray> expected;
    for (int i = 0; i < total; ++i) {
        ActivityLog::AppendLog(QStringLiteral("信息"), QString::number(i));
        expected << QByteArray::number(i);
    }
    // With the lock held throughout, a full queue must empty itself into the
    // kept file rather than wait for the lock.
    const bool spilled = PumpUntil([&] {
        // Counting separators counts the records already spilled into the kept file.
        return ReadAll(kept).count(kSeparator) >= static_cast<qsizetype>(ActivityLog::kMaxQueuedRecords);
    });
    flock(fd, LOCK_UN);
    ::close(fd);
    ASSERT_TRUE(spilled);

    // The oldest records are in the kept file, the rest follow in the log.
    const QList<QByteArray> keptRecords = Records(FlushedLog(kept));
    EXPECT_GE(keptRecords.size(), static_cast<qsizetype>(ActivityLog::kMaxQueuedRecords));
    // Together the two files hold every record exactly once and in order: the spilled oldest
    // records first, then the rest.
    EXPECT_EQ(keptRecords + Records(ReadAll(log)), expected);
}

namespace {
// The log writer threads of this process.
int WriterThreads()
{
    int count = 0;
    // Each task's comm holds the thread name followed by a newline; the writer thread is named
    // activity-log.
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (ReadAll(QStringLiteral("/proc/self/task/%1/comm").arg(task)) == "activity-log\n")
            ++count;
    return count;
}
} // namespace

// The status line owns the log's writer: the records it logged just before it
// went are all in the file once it has gone (beside it, when another process
// keeps the log locked), and its writer thread has ended.
TEST(ActivityLog, RecordsLoggedAsTheOwnerGoesAreAllWrittenAndItsThreadEnds)
{
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "log locked" : "log free");
        TempModuleDir dir;
        const QString log = dir.File("run.log");
        const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        if (locked) {
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
        }
        testing::internal::CaptureStderr(); // the notice of the kept file
        QList<QByteArray> expected;
        {
            StatusLine line;
            // Constructing the status line starts exactly one writer thread.
            EXPECT_EQ(WriterThreads(), 1);
            for (int i = 0; i < 200; ++i) {
                line.ShowStatus(QStringLiteral("job%1").arg(i), QStringLiteral("处理成功"), QString(), true);
                expected << QStringLiteral("job%1 处理成功 ").arg(i).toUtf8();
            }
        }
        testing::internal::GetCapturedStderr();
        // Destroying the status line has ended its writer. No writer thread remains, and all 200
        // records are in run.log, or in the kept file when the log was locked.
        EXPECT_EQ(WriterThreads(), 0);
        EXPECT_EQ(Records(ReadAll(locked ? ActivityLog::KeptPath(log) : log)), expected);
        ::close(fd);
    }
}
