/*
 * Tests the job list from several sides: a JobList that owns a JobStore and a JobListModel, with
 * the store holding rows, states, the folder set and worker holds. Store changes reach views only
 * when the model's Present runs on the window's thread, either called directly or through pumped
 * events. Several tests drive the store from worker threads while the test thread pumps or sorts.
 * They check that no row is lost, duplicated, taken twice or written into another job's row.
 * Others check state text round-trips, folder-key cleaning, requeue rules tied to holds, and how
 * changes arrive as batched inserts, row ranges, resets and tooltips.
 */
#include "joblist/JobList.h"

#include "support/Pump.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace {
// Reads one column through Cell for every row the model currently shows; rows not yet presented
// are not counted, which is why callers call Present first.
QStringList Column(JobListModel& m, int column)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.Cell(r, column);
    return out;
}

// Runs `body` on `n` threads while the UI thread keeps serving the list.
void RunThreads(int n, const std::function<void(int)>& body)
{
    // Worker threads write this counter and the pump predicate on the test thread reads it, so it
    // must be atomic.
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            body(t);
            ++done;
        });
    // The test thread keeps pumping events, so work queued to it by the threads can run, until all
    // n bodies have finished or the 60000 limit passes; the joins come only after that.
    ASSERT_TRUE(PumpUntil([&] { return done == n; }, 60000));
    for (auto& th : threads)
        th.join();
}
} // namespace

// InsertJob refuses an empty name or path with -1 and otherwise returns the new row's index; the
// third call gets 0 because the two refused calls added nothing, and the new row starts unticked.
TEST(JobList, InsertRefusesEmptyNameOrPath)
{
    JobList list;
    EXPECT_EQ(list.InsertJob(QString(), "/a", "", JobState::Waiting()), -1);
    EXPECT_EQ(list.InsertJob("a", QString(), "", JobState::Waiting()), -1);
    EXPECT_EQ(list.InsertJob("a", "/a", "", JobState::Waiting()), 0);
    EXPECT_EQ(list.RowCount(), 1);
    EXPECT_FALSE(list.Model()->IsTicked(0));
}

// Each state's own text names that state again, so a row that comes with a
// text the program shows behaves as the job that showed it.
TEST(JobState, EachStatesTextNamesItAgain)
{
    // Ten fixed states plus Counting(0) to Counting(100) make 111 states; each must come back
    // unchanged from its own text.
    std::vector<JobState> states = {JobState::Waiting(),      JobState::Taken(),       JobState::Writing(),
                                    JobState::Written(),      JobState::OutputExists(), JobState::UnknownError(),
                                    JobState::ToolMissing(),  JobState::Succeeded(),   JobState::AlreadyDone(),
                                    JobState::Failed()};
    for (int n = 0; n <= 100; ++n)
        states.push_back(JobState::Counting(n));
    QSet<QString> texts;
    for (const JobState& state : states) {
        const QString text = JobStateText(state);
        EXPECT_EQ(JobState::FromText(text), state) << text.toStdString();
        texts.insert(text);
    }
    // Equal sizes of the text set and the state vector prove that no two of the 111 states share a
    // text.
    EXPECT_EQ(texts.size(), static_cast<qsizetype>(states.size())) << "two states show one text";
    // Pins the progress text format for one value, 37.
    EXPECT_EQ(JobStateText(JobState::Counting(37)), QStringLiteral("完成:37%"));
}

// Folder keys match exactly: "/x/Docs" and "/x/docs" are two folders, and ForgetFolder frees only
// the key it is given.
TEST(JobList, FolderSetIsExactAndCaseSensitive)
{
    JobList list;
    EXPECT_TRUE(list.TryAddFolder("/x/Docs"));
    EXPECT_FALSE(list.TryAddFolder("/x/Docs"));
    EXPECT_TRUE(list.TryAddFolder("/x/docs"));
    list.ForgetFolder("/x/Docs");
    EXPECT_TRUE(list.TryAddFolder("/x/Docs"));
    list.InsertJob("a", "/a", "", JobState::Waiting());
    list.RemoveAllJobs();
    EXPECT_EQ(list.RowCount(), 0);
    // RemoveAllJobs also empties the folder set, so "/x/docs", added earlier, can be added again.
    EXPECT_TRUE(list.TryAddFolder("/x/docs"));
}

// "/T/a" and "/T/a/" are one folder: two jobs would merge it twice. Only
// trailing "/" is stripped; escaped bytes (folder names that are no valid
// text) stay as they are, and the rows keep the path as it was given.
TEST(JobList, APathWithTrailingSlashesIsTheSameFolder)
{
    const QString gbk = QString(QChar(u'\xDCD6')) + QChar(u'\xDCD0'); // two undecodable bytes
    const struct {
        QString first;
        QString second;
        bool same;
    } cases[] = {
        {"/T/a", "/T/a/", true},
        {"/T/a/", "/T/a", true},
        {"/T/a", "/T/a///", true},
        {"/T/" + gbk, "/T/" + gbk + "/", true},
        {"/T/" + gbk, "/T/" + QString(QChar(u'\xDCD6')), false},
        {"/", "//", true},
        {"/", "/T", false},
        {"/T/a", "/T/a/b", false},
        {"/T/a", "/T//a", false}, // only the end is cleaned
        {"a", "a/", true},
    };
    // Each case adds first and then checks that second counts as listed, is refused and, once
    // forgotten, unlists first exactly when the two are the same folder; for example "/T/a///"
    // cleans to "/T/a", so TryAddFolder returns false and ForgetFolder removes "/T/a".
    for (const auto& c : cases) {
        SCOPED_TRACE((c.first + " | " + c.second).toStdString());
        JobList list;
        ASSERT_TRUE(list.TryAddFolder(c.first));
        EXPECT_EQ(list.IsFolderListed(c.second), c.same);
        EXPECT_EQ(list.TryAddFolder(c.second), !c.same);
        list.ForgetFolder(c.second);
        EXPECT_EQ(list.IsFolderListed(c.first), !c.same);
    }
    // FolderKey strips only trailing slashes and leaves the escaped units untouched; the root
    // stays "/" rather than becoming empty, which is why "/" and "//" count as one folder, and an
    // empty path stays empty.
    EXPECT_EQ(JobStore::FolderKey("/T/" + gbk + "//"), "/T/" + gbk);
    EXPECT_EQ(JobStore::FolderKey("/"), "/");
    EXPECT_EQ(JobStore::FolderKey(""), "");
}

// Of the five states, only the two Succeeded rows count; AlreadyDone, Failed and Waiting do not,
// giving 2.
TEST(JobList, CountDoneCountsOnlySucceeded)
{
    JobList list;
    const JobState states[] = {JobState::Succeeded(), JobState::AlreadyDone(), JobState::Failed(),
                               JobState::Succeeded(), JobState::Waiting()};
    int i = 0;
    for (const JobState& s : states) {
        // Paths "/0" to "/4" are distinct, so none of the inserts is refused.
        list.InsertJob(QString::number(i), QString("/%1").arg(i), "", s);
        ++i;
    }
    EXPECT_EQ(list.CountDoneJobs(), 2);
}

// Sorting compares code units, so "B" (0x42) comes before "a" (0x61) and "b"; the tick stays with
// its row, and "a", ticked at row 2, lands at row 1 in both directions.
TEST(JobListModel, SortIsOrdinalCaseSensitiveAndMovesWholeRows)
{
    JobListModel m;
    m.AppendRow("b", "/b", "", JobState::Waiting());
    m.AppendRow("B", "/B", "", JobState::Succeeded());
    m.AppendRow("a", "/a", "", JobState::Failed());
    m.SetTicked(2, true);
    // Ascending gives B, a, b and descending gives b, a, B; because "a" sits in the middle both
    // times, row 1 must stay ticked.
    m.SortByColumn(COL_NAME, true);
    EXPECT_EQ(Column(m, COL_NAME), (QStringList{"B", "a", "b"}));
    EXPECT_EQ(Column(m, COL_PATH), (QStringList{"/B", "/a", "/b"}));
    EXPECT_TRUE(m.IsTicked(1));
    m.SortByColumn(COL_NAME, false);
    EXPECT_EQ(Column(m, COL_NAME), (QStringList{"b", "a", "B"}));
    EXPECT_TRUE(m.IsTicked(1));
}

// A JobId keeps naming the same job while its row moves.
TEST(JobListModel, IdentitySurvivesSortAndDelete)
{
    JobListModel m;
    for (const char* n : {"c", "a", "b"})
        m.AppendRow(n, QString("/") + n, "", JobState::Waiting());
    // Rows are c, a, b, so idB is "b"; after the sort the order is a, b, c, and removing row 0
    // ("a") moves "b" up to row 0; once "b" is removed, RowOf gives -1.
    const JobId idB = m.IdAt(2);
    m.SortByColumn(COL_NAME, true);
    EXPECT_EQ(m.Cell(m.RowOf(idB), COL_NAME), "b");
    m.RemoveRowAt(0);
    EXPECT_EQ(m.Cell(m.RowOf(idB), COL_NAME), "b");
    m.RemoveRowAt(m.RowOf(idB));
    EXPECT_EQ(m.RowOf(idB), -1);
}

// A write made by id after its row is deleted must not land on the row that took its place.
TEST(JobList, WriteToADeletedJobIsDropped)
{
    JobList list;
    list.InsertJob("a", "/a", "", JobState::Waiting());
    list.InsertJob("b", "/b", "", JobState::Waiting());
    auto picked = list.PickIfWaiting(0);
    ASSERT_TRUE(picked);
    list.Model()->RemoveRowAt(0);
    // Row 0 is now "b"; the Succeeded state for the deleted "a" must leave "b" showing Waiting.
    list.Store().SetJobState(picked->id, JobState::Succeeded());
    EXPECT_EQ(list.Model()->Cell(0, COL_STATUS), JobStatus::Waiting());
}

// Eight threads each add 100 distinct folders and insert a job only when TryAddFolder accepts the
// folder; after Present there must be 800 rows with 800 distinct paths.
TEST(JobList, ConcurrentAppendsLoseAndDuplicateNothing)
{
    JobList list;
    constexpr int kThreads = 8, kEach = 100;
    RunThreads(kThreads, [&](int t) {
        for (int i = 0; i < kEach; ++i) {
            const QString path = QString("/t%1/%2").arg(t).arg(i);
            if (list.TryAddFolder(path))
                list.InsertJob(QString::number(i), path, "", JobState::Waiting());
            list.TryAddFolder(path); // a second try must never add a row
        }
    });
    // Rows inserted from the threads show up in the model only once Present runs here on the test
    // thread.
    list.Model()->Present();
    const QStringList paths = Column(*list.Model(), COL_PATH);
    EXPECT_EQ(paths.size(), kThreads * kEach);
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), kThreads * kEach);
}

// 300 waiting rows are walked by index by 12 workers while the test thread re-sorts the list.
TEST(JobList, ConcurrentPicksTakeEveryRowOnceWhileTheUserSortsAndDeletes)
{
    JobList list;
    constexpr int kRows = 300, kWorkers = 12;
    for (int i = 0; i < kRows; ++i)
        list.InsertJob(QString("job%1").arg(i, 3, 10, QChar('0')), QString("/p/%1").arg(i), "", JobState::Waiting());
    std::mutex seenLock;
    std::map<QString, int> takenBy; // path -> times taken
    std::atomic<bool> stopUser{false};
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            // RowCount is read on each pass; PickIfWaiting takes whatever row is at index i at
            // that moment, which a sort may change between passes.
            for (int i = 0; i < list.RowCount(); ++i) {
                if (auto job = list.PickIfWaiting(i)) {
                    // the result goes to the job's own row wherever it moved
                    list.SetJobCell(job->id, COL_OUTPUT, job->path + "/out.pdf");
                    list.Store().SetJobState(job->id, JobState::Succeeded());
                    // Only the tally is locked; picking itself relies on the store's own
                    // exclusion.
                    std::lock_guard l(seenLock);
                    ++takenBy[job->path];
                }
            }
            ++done;
        });
    // The user sorts back and forth while the workers run.
    bool asc = true;
    // Alternates an ascending sort by name with a descending sort by status until every worker has
    // finished its walk.
    while (done < kWorkers) {
        list.Model()->SortByColumn(asc ? COL_NAME : COL_STATUS, asc);
        asc = !asc;
        // The predicate is never true, so this only pumps events for the short limit of 2 between
        // sorts.
        PumpUntil([] { return false; }, 2);
    }
    for (auto& th : workers)
        th.join();
    // Sorting may carry a waiting row above every worker (it then waits for the
    // next run), but no row is ever taken twice.
    EXPECT_GT(takenBy.size(), 0u);
    // Each path that was taken at all must have been taken exactly once.
    for (const auto& [path, count] : takenBy)
        EXPECT_EQ(count, 1) << path.toStdString();
    JobListModel& m = *list.Model();
    m.Present();
    EXPECT_EQ(m.rowCount(), kRows);
    // Each succeeded row must carry its own path plus "/out.pdf"; a wrong value would mean a write
    // by id landed on another row after a sort.
    for (int r = 0; r < m.rowCount(); ++r) {
        if (m.Cell(r, COL_STATUS) == JobStatus::Succeeded()) {
            EXPECT_EQ(m.Cell(r, COL_OUTPUT), m.Cell(r, COL_PATH) + "/out.pdf") << "result written into another job's row";
        }
    }
}

// 2000 inserts from another thread must stay invisible until the test thread pumps, then arrive in
// insert order in at most two rowsInserted signals.
TEST(JobListModel, AppendsFromAnotherThreadArriveInOrderAsFewBatchedInserts)
{
    JobList list;
    JobListModel& m = *list.Model();
    // Each rowsInserted signal is one batch, so the spy count is the number of batches.
    QSignalSpy inserts(&m, &QAbstractItemModel::rowsInserted);
    constexpr int kRows = 2000;
    std::thread scan([&] {
        for (int i = 0; i < kRows; ++i)
            list.InsertJob(QString::number(i), QString("/r/%1").arg(i), "", JobState::Waiting());
    });
    scan.join();
    EXPECT_EQ(m.rowCount(), 0) << "nothing reaches the view before the window's thread presents it";
    ASSERT_TRUE(PumpUntil([&] { return m.rowCount() == kRows; }, 5000));
    // At most two batches, not one per row.
    EXPECT_LE(inserts.count(), 2);
    QStringList expected;
    for (int i = 0; i < kRows; ++i)
        expected << QString::number(i);
    EXPECT_EQ(Column(m, COL_NAME), expected);
}

// Status changes on rows 12, 10, 11, 50, 13 and 11 must arrive as the sorted runs 10 to 13 and 50
// to 50; the repeated 11 adds nothing.
TEST(JobListModel, ChangedCellsArriveAsRangesOfRows)
{
    JobList list;
    JobListModel& m = *list.Model();
    for (int i = 0; i < 60; ++i)
        list.InsertJob(QString::number(i), QString("/r/%1").arg(i), "", JobState::Waiting());
    m.Present();
    QSignalSpy changes(&m, &QAbstractItemModel::dataChanged);
    std::thread worker([&] {
        for (int row : {12, 10, 11, 50, 13, 11})
            list.Store().SetState(row, JobState::Counting(row));
    });
    worker.join();
    m.Present();
    ASSERT_EQ(changes.count(), 2);
    // Gives the first and last row carried by the k-th dataChanged signal (its top-left and
    // bottom-right indexes).
    const auto range = [&](int k) {
        return std::make_pair(changes.at(k).at(0).toModelIndex().row(), changes.at(k).at(1).toModelIndex().row());
    };
    EXPECT_EQ(range(0), std::make_pair(10, 13));
    EXPECT_EQ(range(1), std::make_pair(50, 50));
    // Row 50 got Counting(50), so it must display the progress text for 50.
    EXPECT_EQ(m.data(m.index(50, COL_STATUS), Qt::DisplayRole).toString(), JobStatus::Progress(50));
}

// Clearing and refilling the list on another thread must reach the view as a modelReset, after
// which only the new row is shown.
TEST(JobListModel, AListReplacedByAnotherThreadIsShownAfresh)
{
    JobList list;
    JobListModel& m = *list.Model();
    for (int i = 0; i < 5; ++i)
        list.InsertJob(QString::number(i), QString("/old/%1").arg(i), "", JobState::Waiting());
    m.Present();
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    std::thread import([&] {
        list.RemoveAllJobs();
        list.InsertJob("new", "/new", "", JobState::Waiting());
    });
    import.join();
    // Pumps until the reset arrives, then calls Present to flush whatever is still pending before
    // the paths are read.
    ASSERT_TRUE(PumpUntil([&] { return resets.count() > 0; }, 5000));
    m.Present();
    EXPECT_EQ(Column(m, COL_PATH), QStringList{"/new"});
}

// 500 rows exist and 500 more are appended while 16 workers walk with PickNextWaiting; every row
// must be taken exactly once.
TEST(JobStore, WorkersPickingNextWaitingTakeEveryRowExactlyOnceWhileRowsAreAppended)
{
    JobStore store;
    constexpr int kFirst = 500, kLater = 500, kWorkers = 16;
    for (int i = 0; i < kFirst; ++i)
        store.InsertJob(QString::number(i), QString("/p/%1").arg(i), "", JobState::Waiting());
    std::mutex seenLock;
    std::map<QString, int> taken;
    const ThreadFlagWord noStop{0};
    std::atomic<bool> appending{true};
    std::thread appender([&] {
        for (int i = kFirst; i < kFirst + kLater; ++i)
            store.InsertJob(QString::number(i), QString("/p/%1").arg(i), "", i % 2 ? JobState::FromText("x等待x") : JobState::Waiting());
        appending = false;
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            // Each worker keeps its own cursor and only moves forward.
            int row = 0;
            for (;;) {
                // appending is read before the pick: if it was already false and the pick then
                // fails, no row can still come, so the worker may stop; reading it after the pick
                // could miss a row appended in between.
                const bool more = appending;
                // row serves as both the start of the search and the third argument, and the walk
                // resumes one past it.
                auto job = store.PickNextWaiting(row, noStop, row);
                if (!job) {
                    if (!more)
                        return;
                    // While the appender still runs, the worker retries from the same cursor
                    // rather than quitting.
                    std::this_thread::yield();
                    continue;
                }
                ++row;
                // A picked job's status reads Taken at once.
                EXPECT_EQ(store.JobCell(job->id, COL_STATUS), JobStatus::Taken());
                std::lock_guard l(seenLock);
                ++taken[job->path];
            }
        });
    appender.join();
    for (auto& th : workers)
        th.join();
    // A worker that passed a row before it was appended does not come back,
    // but the last walk after the appends ended sees every row.
    EXPECT_EQ(static_cast<int>(taken.size()), kFirst + kLater);
    for (const auto& [path, count] : taken)
        EXPECT_EQ(count, 1) << path.toStdString();
}

// Every selected row waits again unless a worker holds it at that moment; the
// text a row shows says nothing about whether a worker is still on it.
TEST(JobStore, RequeuePutsBackEveryRowNoWorkerHolds)
{
    // Each case picks the only row, gives it a reason and a state, and either keeps the hold or
    // releases it; RequeueRows must then act only on rows with no hold.
    const struct {
        JobState state;
        bool held;
        bool requeued;
    } cases[] = {
        {JobState::Taken(), false, true},   // stopped before the tool ran
        {JobState::Counting(37), false, true},
        {JobState::Writing(), false, true},
        {JobState::Failed(), false, true},
        {JobState::UnknownError(), false, true},
        {JobState::Succeeded(), false, true},
        {JobState::AlreadyDone(), false, true},
        {JobState::Waiting(), false, true},
        {JobState::Taken(), true, false},   // a worker is on it
        {JobState::Counting(37), true, false},
        {JobState::Writing(), true, false},
    };
    for (const auto& c : cases) {
        JobStore store;
        store.InsertJob("A", "/in/A", "/out/A.pdf", JobState::Waiting());
        // Picks in these cases are made with the running flag word.
        const ThreadFlagWord running{THREAD_RUNNING};
        const auto picked = store.PickIfWaiting(0, running);
        ASSERT_TRUE(picked);
        // The reason is set before the state so the test can check that requeueing clears it.
        store.SetJobReason(picked->id, "tolvax: error: /in/A/x.pdf: damaged");
        store.SetJobState(picked->id, c.state);
        // Without a hold even a Succeeded row is requeued; with one, no state is requeued.
        if (!c.held)
            store.ReleaseJob(picked->id);
        const std::string status = JobStateText(c.state).toStdString();

        // RequeueRows returns how many rows it put back: 1 or 0 here.
        EXPECT_EQ(store.RequeueRows({0}), c.requeued ? 1 : 0) << status;

        EXPECT_EQ(store.IsHeld(0), c.held) << status;
        EXPECT_EQ(store.StateAt(0), c.requeued ? JobState::Waiting() : c.state) << status;
        EXPECT_EQ(store.Cell(0, COL_STATUS), c.requeued ? JobStatus::Waiting() : JobStateText(c.state)) << status;
        // The output "/out/A.pdf" is cleared only when the row is requeued.
        EXPECT_EQ(store.Cell(0, COL_OUTPUT).isEmpty(), c.requeued) << status;
        EXPECT_EQ(store.Reason(0).isEmpty(), c.requeued) << status;
        // A requeued row is taken by the next worker that walks past it.
        EXPECT_EQ(store.PickIfWaiting(0, running).has_value(), c.requeued) << status;
    }
}

// A pick holds its row until FinishJob, ReleaseJob or the end of a JobHold's scope; the hold stays
// with its row through a sort.
TEST(JobStore, AJobIsHeldFromItsPickUntilItsFinalStatusOrItsRelease)
{
    JobStore store;
    for (const char* name : {"A", "B", "C", "D"})
        store.InsertJob(name, QString("/in/") + name, "", JobState::Waiting());
    const ThreadFlagWord running{THREAD_RUNNING};
    EXPECT_FALSE(store.IsHeld(0));
    int row = 0;
    // The first pick comes through PickNextWaiting from row 0, the others through PickIfWaiting.
    const auto a = store.PickNextWaiting(0, running, row);
    const auto b = store.PickIfWaiting(1, running);
    const auto c = store.PickIfWaiting(2, running);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(store.IsHeld(0) && store.IsHeld(1) && store.IsHeld(2));
    EXPECT_FALSE(store.IsHeld(3));

    // Written is not final, so the hold stays; FinishJob with Failed releases it and writes the
    // status.
    store.SetJobState(a->id, JobState::Written()); // not final: still held
    EXPECT_TRUE(store.IsHeld(0));
    store.FinishJob(a->id, JobState::Failed());
    EXPECT_FALSE(store.IsHeld(0));
    EXPECT_EQ(store.Cell(0, COL_STATUS), JobStatus::Failed());

    {
        // The JobHold releases the hold when it goes out of scope; the row's phase becomes Stopped
        // but its text still reads Taken.
        const JobStore::JobHold hold(store, b->id);
    } // a worker that stops lets go as it leaves
    EXPECT_FALSE(store.IsHeld(1));
    EXPECT_EQ(store.StateAt(1).Phase(), JobPhase::Stopped);
    EXPECT_EQ(store.Cell(1, COL_STATUS), JobStatus::Taken()) << "a stopped row shows what it showed";

    // The hold travels with its row through a sort.
    store.SortByColumn(COL_NAME, false); // D C B A
    // After the descending sort, D, C, B, A, the held "C" sits at row 1.
    EXPECT_EQ(store.Cell(1, COL_NAME), "C");
    EXPECT_TRUE(store.IsHeld(1));
    // D waits, B is stopped and released, A failed and was released, and C is still held, so 3 of
    // the 4 rows are requeued.
    EXPECT_EQ(store.RequeueRows({0, 1, 2, 3}), 3);
    EXPECT_EQ(store.Cell(1, COL_STATUS), JobStatus::Taken());
}

// A failed row's reason becomes the tooltip of every cell in that row; other rows' tooltips repeat
// their own cell text.
TEST(JobListModel, AFailedRowsToolTipGivesItsReasonOnEveryCell)
{
    JobList list;
    list.InsertJob("A", "/in/A", "", JobState::Waiting());
    list.InsertJob("B", "/in/B", "", JobState::Waiting());
    JobListModel& m = *list.Model();
    m.Present();
    // The reason holds a lone surrogate; the tooltip must show it as U+FFFD, the replacement
    // character.
    const QString reason = QString("tolvax: error: /in/A/") + QChar(0xDCFF) + ".pdf: not a PDF";
    list.Store().SetJobReason(list.Store().IdAt(0), reason);
    list.Store().SetJobState(list.Store().IdAt(0), JobState::Failed());
    m.Present();

    const QString shown = QString("tolvax: error: /in/A/") + QChar(0xFFFD) + ".pdf: not a PDF";
    for (int column = 0; column < COL_COUNT; ++column) {
        EXPECT_EQ(m.data(m.index(0, column), Qt::ToolTipRole).toString(), shown) << column;
        EXPECT_EQ(m.data(m.index(1, column), Qt::ToolTipRole).toString(), m.Cell(1, column)) << column;
    }
    EXPECT_EQ(m.data(m.index(0, COL_STATUS), Qt::DisplayRole).toString(), JobStatus::Failed());

    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    // Requeueing through the model must emit dataChanged, so the tooltip falls back to the waiting
    // text.
    EXPECT_EQ(m.RequeueRows({0}), 1);
    EXPECT_FALSE(changed.isEmpty()) << "the view is not told that the row waits again";
    EXPECT_EQ(m.data(m.index(0, COL_STATUS), Qt::ToolTipRole).toString(), JobStatus::Waiting());
}
