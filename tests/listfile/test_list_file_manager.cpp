// The current list file: export, import on its thread, autosave and its guards.
#include "app/ActivityLog.h"
#include "app/StatusLine.h"
#include "joblist/JobList.h"
#include "joblist/ListFileManager.h"
#include "support/Pump.h"
#include "support/TestDirs.h"

#include <QDir>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>

namespace {

// Builds `count` lines of the form "jN$/x/N$处理成功\r\n"; for example, 2 gives
// "j0$/x/0$处理成功\r\nj1$/x/1$处理成功\r\n". Each path differs, so none is dropped as a repeated folder,
// and large counts keep an import running long enough for a test to act while it is still going.
QByteArray ManyLines(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "j" + QByteArray::number(i) + "$/x/" + QByteArray::number(i) + "$处理成功\r\n";
    return out;
}

// Each test gets its own module folder, temporary folder, job list, status line and manager. The
// manager is held by pointer so a test can destroy it mid-import, and it is declared last so it is
// destroyed before the job list and status line it was given.
class ListFiles : public ::testing::Test {
protected:
    // Only builds a path inside the test's temporary folder; the file need not exist.
    QString File(const QString& name) const { return dir.filePath(name); }
    int Rows() { return jobs.Store().RowCount(); }
    // Waits for the import thread to list `n` rows without serving events, so
    // the end of the import cannot be handled meanwhile.
    bool ImportReached(int n)
    {
        // Gives up after 30 seconds and returns false, so a stuck import fails the assertion
        // instead of hanging the test.
        QElapsedTimer clock;
        clock.start();
        while (Rows() < n && clock.elapsed() < 30000)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return Rows() >= n;
    }
    // Rows are named r0, r1, … with paths /r/0, /r/1, …, all waiting; one such row is exported as
    // "r0$/r/0$等待\r\n".
    void AddRows(int n)
    {
        for (int i = 0; i < n; ++i)
            jobs.InsertJob(QString("r%1").arg(i), QString("/r/%1").arg(i), "", JobState::Waiting());
    }

    // Its run.log is where the tests look for logged status texts after ActivityLog::Flush.
    TempModuleDir module;
    QTemporaryDir dir;
    JobList jobs;
    StatusLine status;
    std::unique_ptr<ListFileManager> lists = std::make_unique<ListFileManager>(jobs, status);
};

// Every import ends with this status text, whether it completes, is stopped or finds no file. The
// two trailing spaces are part of it, so comparisons must keep them.
const QString kImportEnd = QStringLiteral("导入文档线程结束！  ");

} // namespace

// A chosen name without an extension gets ".list" added; a name with any extension, including
// ".list", is used as it stands.
TEST_F(ListFiles, ExportAppendsListOnlyToANameWithoutExtension)
{
    AddRows(1);
    const struct {
        const char* chosen;
        const char* used;
    } cases[] = {{"jobs", "jobs.list"}, {"jobs.txt", "jobs.txt"}, {"jobs.list", "jobs.list"}};
    for (const auto& c : cases) {
        // The spy is made anew for each case, so a count of 1 means exactly one title change per
        // export.
        QSignalSpy titles(lists.get(), &ListFileManager::BoundListFileChanged);
        // Setting "x" first shows that the status text checked below came from this export.
        status.SetText("x");
        EXPECT_EQ(lists->ExportTo(File(c.chosen)), File(c.used));
        ASSERT_TRUE(lists->FinishExport(10000));
        EXPECT_EQ(ReadAll(File(c.used)), QByteArray("r0$/r/0$等待\r\n"));
        EXPECT_EQ(lists->LastList(), File(c.used));
        EXPECT_TRUE(lists->IsBound());
        EXPECT_EQ(lists->BoundListFile(), File(c.used));
        ASSERT_EQ(titles.count(), 1);
        EXPECT_EQ(titles.at(0).at(0).toString(), File(c.used));
        EXPECT_EQ(status.Text(), QStringLiteral("导出完成"));
    }
    // Flushing first means run.log would exist if the export had logged anything.
    ASSERT_TRUE(ActivityLog::Flush());
    EXPECT_FALSE(QFile::exists(module.File("run.log"))) << "the export's status text is not logged";
}

TEST_F(ListFiles, ExportWritesTheRowsOfTheMomentAndReportsOnlyAfterTheWrite)
{
    AddRows(2);
    const QString path = File("jobs.list");
    status.SetText("x");
    ASSERT_EQ(lists->ExportTo(path), path);
    // The window goes on at once: the rows change and an autosave follows.
    jobs.Store().SetState(0, JobState::Succeeded());
    EXPECT_EQ(status.Text(), QStringLiteral("x")) << "done is shown once the file is written";
    ASSERT_TRUE(lists->FinishExport(10000));
    EXPECT_EQ(status.Text(), QStringLiteral("导出完成"));
    EXPECT_EQ(ReadAll(path), QByteArray("r0$/r/0$等待\r\nr1$/r/1$等待\r\n"));

    // This second export and the autosave after it both see row 0 succeeded and row 1 failed; the
    // file must hold those states once Autosave returns.
    jobs.Store().SetState(1, JobState::Failed());
    ASSERT_EQ(lists->ExportTo(path), path);
    ASSERT_TRUE(lists->Autosave()) << "the autosave waits for the export and writes after it";
    EXPECT_FALSE(lists->IsExporting());
    EXPECT_EQ(ReadAll(path), QByteArray("r0$/r/0$处理成功\r\nr1$/r/1$处理失败\r\n"));
}

TEST_F(ListFiles, RowsLeftOutOfTheFileAreReportedAndLogged)
{
    AddRows(1);
    jobs.InsertJob("evil\nforged", "/x/evil", "", JobState::Waiting());
    // In the reported text, the line feed in the name appears as U+FFFD, and the message ends with
    // a space.
    const QString expected = QStringLiteral("evil\uFFFDforged 含有换行符，未写入列表文件 ");
    // The log count below is cumulative over the loop: after the export pass the message has been
    // logged once, after the autosave pass twice.
    for (const bool autosave : {false, true}) {
        status.SetText("x");
        if (autosave) {
            ASSERT_TRUE(lists->Autosave());
        } else {
            lists->ExportTo(File("jobs.list"));
            ASSERT_TRUE(lists->FinishExport(10000));
        }
        EXPECT_EQ(ReadAll(File("jobs.list")), QByteArray("r0$/r/0$等待\r\n"));
        EXPECT_EQ(status.Text(), expected) << autosave;
        ASSERT_TRUE(ActivityLog::Flush());
        EXPECT_EQ(QString::fromUtf8(ReadAll(module.File("run.log"))).count(expected + "\r\n"), autosave ? 2 : 1);
    }
}

TEST_F(ListFiles, AFailedExportStillBecomesTheCurrentListFile)
{
    AddRows(1);
    // The folder does not exist, so the write fails. The path is still bound and "导出完成" is still
    // shown.
    const QString path = File("no/such/folder/out.list");
    EXPECT_EQ(lists->ExportTo(path), path);
    ASSERT_TRUE(lists->FinishExport(10000));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(lists->IsBound());
    EXPECT_EQ(status.Text(), QStringLiteral("导出完成"));
}

TEST_F(ListFiles, TheStoredListIsNotOverwrittenAfterARestart)
{
    const QString stored = File("stored.list");
    ASSERT_TRUE(WriteAll(stored, "kept$/k$处理成功\r\n"));
    // Restoring the last list from settings only records its path. It neither binds it nor loads
    // its rows, so a later autosave cannot overwrite it with a different list.
    lists->SetLastListFromSettings(stored);
    EXPECT_EQ(lists->LastList(), stored);
    EXPECT_FALSE(lists->IsBound());
    EXPECT_EQ(lists->BoundListFile(), QString());
    EXPECT_EQ(Rows(), 0) << "the list is not reloaded at start";

    AddRows(2); // a new list built in this run
    EXPECT_FALSE(lists->Autosave());
    // There are rows but no bound file, so the user must be asked to export before they are kept.
    EXPECT_TRUE(lists->NeedsExportQuestion());
    EXPECT_EQ(ReadAll(stored), QByteArray("kept$/k$处理成功\r\n"));

    lists->ExportTo(File("new.list"));
    // ExportTo binds the new file at once, before its write ends, so the question goes away
    // immediately.
    EXPECT_FALSE(lists->NeedsExportQuestion());
    ASSERT_TRUE(lists->FinishExport(10000));
    AddRows(3);
    EXPECT_TRUE(lists->Autosave());
    // Two rows from the export plus three added since give 5 lines.
    EXPECT_EQ(ReadAll(File("new.list")).count("\r\n"), 5);
    // Only these two files remain: no temporary files are left behind, and stored.list is
    // untouched.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"new.list", "stored.list"}));
}

TEST_F(ListFiles, ClearingTheListForgetsTheCurrentFile)
{
    AddRows(1);
    lists->ExportTo(File("a.list"));
    QSignalSpy titles(lists.get(), &ListFileManager::BoundListFileChanged);
    // Clearing unbinds the file and reports an empty path as the new title.
    lists->OnListCleared();
    EXPECT_EQ(lists->LastList(), QString());
    EXPECT_FALSE(lists->IsBound());
    ASSERT_EQ(titles.count(), 1);
    EXPECT_EQ(titles.at(0).at(0).toString(), QString());
    EXPECT_FALSE(lists->Autosave());
}

TEST_F(ListFiles, ImportReplacesTheListOnItsThread)
{
    const QString path = File("in.list");
    ASSERT_TRUE(WriteAll(path, "a$/x/a$处理成功\r\nb$/x/b$等待\r\n"));
    AddRows(3);
    QSignalSpy done(lists.get(), &ListFileManager::ImportDone);
    // ImportFrom binds the file as soon as the thread starts, before any line is read.
    ASSERT_EQ(lists->ImportFrom(path), ListFileManager::ImportResult::Started);
    EXPECT_EQ(lists->BoundListFile(), path);
    ASSERT_TRUE(lists->WaitForImportIdle(30000));
    EXPECT_EQ(done.count(), 1);
    ASSERT_EQ(Rows(), 2);
    // The file's status text lands in the output column, and every imported row starts out
    // waiting.
    EXPECT_EQ(jobs.Model()->Cell(0, COL_OUTPUT), QStringLiteral("处理成功"));
    EXPECT_EQ(jobs.Model()->Cell(1, COL_STATUS), QStringLiteral("等待"));
    EXPECT_EQ(status.Text(), kImportEnd);
    ASSERT_TRUE(ActivityLog::Flush());
    EXPECT_TRUE(QString::fromUtf8(ReadAll(module.File("run.log"))).contains(kImportEnd + "\r\n"));
    EXPECT_TRUE(lists->IsBound());
    // A completed import leaves no stop or running mark in the flags.
    EXPECT_EQ(lists->ImportFlags().load(), 0u);
    // Once the import has read the whole file, it may be written back; the statuses now read 等待
    // because every row was reset to waiting.
    EXPECT_TRUE(lists->Autosave()) << "a list read to its end is written back";
    EXPECT_EQ(ReadAll(path), QByteArray("a$/x/a$等待\r\nb$/x/b$等待\r\n"));
}

TEST_F(ListFiles, ASecondImportWhileOneRunsIsRefused)
{
    const QString path = File("in.list");
    ASSERT_TRUE(WriteAll(path, ManyLines(50)));
    ASSERT_EQ(lists->ImportFrom(path), ListFileManager::ImportResult::Started);
    // While the first import runs, the second is refused and the current list file stays the first
    // path.
    EXPECT_EQ(lists->ImportFrom(File("other.list")), ListFileManager::ImportResult::Busy);
    EXPECT_EQ(lists->LastList(), path);
    ASSERT_TRUE(lists->WaitForImportIdle(30000));
    EXPECT_EQ(Rows(), 50);
    EXPECT_EQ(lists->ImportFrom(path), ListFileManager::ImportResult::Started);
    ASSERT_TRUE(lists->WaitForImportIdle(30000));
}

TEST_F(ListFiles, AutosaveNeverWritesIntoTheFileBeingImported)
{
    const QString path = File("in.list");
    // 2000 lines keep the import busy long enough for an autosave to be tried part-way through.
    const QByteArray stored = ManyLines(2000);
    ASSERT_TRUE(WriteAll(path, stored));
    AddRows(5); // what an autosave right after the button would write
    ASSERT_EQ(lists->ImportFrom(path), ListFileManager::ImportResult::Started);
    // Autosave is refused as soon as ImportFrom returns, even before the thread has opened the
    // file. Otherwise the five rows added above would overwrite the stored list.
    EXPECT_FALSE(lists->Autosave()) << "before the thread opened the file";
    ASSERT_TRUE(ImportReached(100));
    EXPECT_FALSE(lists->Autosave()) << "half-way through the import";
    EXPECT_EQ(ReadAll(path), stored);
    ASSERT_TRUE(lists->WaitForImportIdle(30000));
    EXPECT_EQ(Rows(), 2000);
    EXPECT_TRUE(lists->Autosave());
}

TEST_F(ListFiles, AStoppedImportKeepsItsRowsAndUnbindsTheFile)
{
    const QString path = File("in.list");
    // 200000 lines make sure the stop arrives well before the end of the file.
    constexpr int kLines = 200000;
    const QByteArray stored = ManyLines(kLines);
    ASSERT_TRUE(WriteAll(path, stored));
    ASSERT_EQ(lists->ImportFrom(path), ListFileManager::ImportResult::Started);
    ASSERT_TRUE(ImportReached(100));
    // Setting THREAD_STOP in the shared flags is how the stop button ends the import.
    lists->ImportFlags().fetch_or(THREAD_STOP); // the stop button
    ASSERT_TRUE(lists->WaitForImportIdle(30000));
    // Rows read before the stop are kept in the list; the import is not undone.
    EXPECT_GE(Rows(), 100);
    EXPECT_LT(Rows(), kLines);
    EXPECT_EQ(jobs.Model()->Cell(0, COL_NAME), QStringLiteral("j0"));
    EXPECT_EQ(status.Text(), kImportEnd);
    EXPECT_EQ(lists->LastList(), path);
    EXPECT_FALSE(lists->IsBound()) << "a half-read list must not replace the file later";
    EXPECT_EQ(lists->BoundListFile(), QString());
    EXPECT_FALSE(lists->Autosave());
    EXPECT_TRUE(lists->NeedsExportQuestion());
    EXPECT_EQ(ReadAll(path), stored);
    EXPECT_EQ(lists->ImportFlags().load(), THREAD_STOP) << "the stop mark stays until the next import";
}

TEST_F(ListFiles, AnImportOfAMissingFileKeepsTheListAndReportsItsEnd)
{
    AddRows(2);
    // A missing file still starts the thread; the failure only shows as an unchanged list once the
    // thread ends.
    ASSERT_EQ(lists->ImportFrom(File("missing.list")), ListFileManager::ImportResult::Started);
    ASSERT_TRUE(lists->WaitForImportIdle(30000));
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(status.Text(), kImportEnd);
    EXPECT_EQ(lists->LastList(), File("missing.list"));
    EXPECT_FALSE(lists->Autosave());
    EXPECT_FALSE(QFile::exists(File("missing.list")));
}

// Importing a file that is no list (a PDF chosen by mistake) keeps the list,
// keeps the list file that was current, says so, and never writes the file.
TEST_F(ListFiles, AFileThatIsNoListIsRefusedAndNeverWritten)
{
    // The "x$y$z" line would parse as a job on its own; the NUL bytes and other lines are what
    // make the file count as no list.
    const QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\nstream\nx$y$z\n" + QByteArray(64, '\0') + "\n%%EOF\n";
    const QString pdfPath = File("book.pdf");
    ASSERT_TRUE(WriteAll(pdfPath, pdf));
    const QString listPath = File("jobs.list");
    AddRows(2);
    // Exporting first binds listPath; the refused import must leave that binding in place.
    ASSERT_EQ(lists->ExportTo(listPath), listPath);
    ASSERT_TRUE(lists->FinishExport(10000));
    const QByteArray stored = ReadAll(listPath);

    QSignalSpy refused(lists.get(), &ListFileManager::ImportRefused);
    QSignalSpy titles(lists.get(), &ListFileManager::BoundListFileChanged);
    // ImportFrom still returns Started. The refusal comes later from the thread, through the
    // ImportRefused signal.
    ASSERT_EQ(lists->ImportFrom(pdfPath), ListFileManager::ImportResult::Started);
    ASSERT_TRUE(lists->WaitForImportIdle(30000));
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.at(0).at(0).toString(), pdfPath);
    EXPECT_TRUE(ListFileManager::NotAListMessage(pdfPath).contains(QStringLiteral("不是有效的列表文件")));
    EXPECT_TRUE(ListFileManager::NotAListMessage(pdfPath).contains(pdfPath));
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(lists->LastList(), listPath) << "the refused file never becomes the current list file";
    EXPECT_TRUE(lists->IsBound());
    EXPECT_EQ(lists->BoundListFile(), listPath);
    // The title may change more than once during the refused import, but the last change must name
    // listPath again.
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles.last().at(0).toString(), listPath);

    jobs.InsertJob("r2", "/r/2", "", JobState::Waiting());
    EXPECT_TRUE(lists->Autosave());
    EXPECT_EQ(ReadAll(pdfPath), pdf);
    // The autosave adds r2 to the still-bound list file while the PDF keeps its bytes.
    EXPECT_EQ(ReadAll(listPath), stored + "r2$/r/2$等待\r\n");
}

// The current list file replaced behind the program's back by something that
// is no list, then imported: refused, and no longer written.
TEST_F(ListFiles, TheCurrentListFileIsNotWrittenOnceItProvedNoList)
{
    const QString listPath = File("jobs.list");
    AddRows(2);
    ASSERT_EQ(lists->ExportTo(listPath), listPath);
    ASSERT_TRUE(lists->FinishExport(10000));
    // The explicit length of 8 keeps the NUL byte, which a plain C-string constructor would stop
    // at.
    const QByteArray binary("\x01\x02$\0$\x03\n", 8);
    ASSERT_TRUE(WriteAll(listPath, binary));

    QSignalSpy refused(lists.get(), &ListFileManager::ImportRefused);
    ASSERT_EQ(lists->ImportFrom(listPath), ListFileManager::ImportResult::Started);
    ASSERT_TRUE(lists->WaitForImportIdle(30000));
    EXPECT_EQ(refused.count(), 1);
    EXPECT_EQ(Rows(), 2);
    // Once the current file has proved to be no list, it is unbound, so autosave no longer writes
    // it.
    EXPECT_FALSE(lists->IsBound());
    EXPECT_FALSE(lists->Autosave());
    EXPECT_TRUE(lists->NeedsExportQuestion());
    EXPECT_EQ(ReadAll(listPath), binary);
}

TEST_F(ListFiles, DestroyingTheManagerDuringAnImportStopsAndJoinsIt)
{
    const QString path = File("in.list");
    constexpr int kLines = 200000;
    ASSERT_TRUE(WriteAll(path, ManyLines(kLines)));
    ASSERT_EQ(lists->ImportFrom(path), ListFileManager::ImportResult::Started);
    // Waiting for 10 rows makes sure the thread is part-way through when the manager is destroyed.
    ASSERT_TRUE(ImportReached(10));
    // Destroying the manager stops and joins the import, so by the time reset returns the rows
    // have stopped growing and the end status is set.
    lists.reset();
    EXPECT_LT(Rows(), kLines);
    EXPECT_EQ(status.Text(), kImportEnd);
    // Lets any events still queued run while the job list and status line still exist.
    QCoreApplication::processEvents();
}

// The two-minute autosave takes the rows of its moment and writes them on the
// writer thread while the window goes on; a round that finds a write still
// going leaves the file to it, and an import of the file waits for the write.
TEST_F(ListFiles, PeriodicAutosaveWritesInTheBackgroundAndSkipsWhileAWriteGoes)
{
    AddRows(2);
    const QString path = File("jobs.list");
    ASSERT_EQ(lists->ExportTo(path), path);
    // A periodic autosave round that finds the export still writing leaves the file to it.
    EXPECT_FALSE(lists->StartAutosave()) << "the export is still writing";
    ASSERT_TRUE(lists->FinishExport(10000));

    jobs.InsertJob("r2", "/r/2", "", JobState::Succeeded());
    // The rows r0 to r2 are taken now and written on the writer thread.
    ASSERT_TRUE(lists->StartAutosave());
    // This row comes after the rows were taken, so it does not appear in the file read back below.
    jobs.InsertJob("r3", "/r/3", "", JobState::Waiting()); // after the rows were taken
    ASSERT_EQ(lists->ImportFrom(path), ListFileManager::ImportResult::Started);
    // wait() serves events until ImportDone arrives or 10 seconds pass.
    QSignalSpy imported(lists.get(), &ListFileManager::ImportDone);
    ASSERT_TRUE(imported.wait(10000));
    EXPECT_EQ(ReadAll(path), QByteArray("r0$/r/0$等待\r\nr1$/r/1$等待\r\nr2$/r/2$处理成功\r\n"));
    // The import replaced the four rows in memory with the three the autosave had written.
    EXPECT_EQ(Rows(), 3) << "the import read the file the autosave wrote";

    lists->OnListCleared();
    // With no file bound, there is nothing for a periodic autosave to write.
    EXPECT_FALSE(lists->StartAutosave()) << "no bound file";
}
