// The list file format: writing, the reading rules, and the reader's limits.
#include "common/PathCodec.h"
#include "joblist/JobList.h"
#include "joblist/ListFile.h"
#include "support/RawNames.h"
#include "support/TestDirs.h"

#include <QDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace ListFile;

namespace {

QStringList Row(JobListModel& m, int row)
{
    QStringList out;
    for (int c = 0; c < COL_COUNT; ++c)
        out << m.Cell(row, c);
    return out;
}

QList<QStringList> Rows(JobList& jobs)
{
    QList<QStringList> out;
    for (int r = 0; r < jobs.Store().RowCount(); ++r)
        out << Row(*jobs.Model(), r);
    return out;
}

LoadResult Load(JobList& jobs, const QString& path)
{
    ThreadFlagWord flags{THREAD_RUNNING};
    return LoadList(path, jobs, flags);
}

} // namespace

namespace {
void ExpectParsed(const QString& line, const std::optional<ListLine>& expected)
{
    SCOPED_TRACE(line.left(60).toStdString());
    const std::optional<ListLine> got = ParseListLine(line);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
        EXPECT_EQ(got->name, expected->name);
        EXPECT_EQ(got->path, expected->path);
        EXPECT_EQ(got->output, expected->output);
    }
}
} // namespace

TEST(ListFile, ExportedRowsReadBackAsWaitingJobsWithTheirStatusAsOutput)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("jobs.list");
    JobList jobs;
    jobs.InsertJob("a", "/x/a", "/out/a.pdf", JobState::Succeeded());
    jobs.InsertJob("b", "/x/b", "", JobState::Waiting());
    ASSERT_TRUE(SaveList(jobs.Store(), path));
    EXPECT_EQ(ReadAll(path), QByteArray("a$/x/a$处理成功\r\nb$/x/b$等待\r\n"));

    JobList back;
    back.InsertJob("old", "/old", "", JobState::Taken()); // an import replaces the whole list
    ASSERT_EQ(Load(back, path), LoadResult::Completed);
    EXPECT_EQ(Rows(back), (QList<QStringList>{{"a", "/x/a", "处理成功", "等待"}, {"b", "/x/b", "等待", "等待"}}));
    EXPECT_TRUE(back.TryAddFolder("/old")) << "the folder set is replaced too";
    EXPECT_FALSE(back.TryAddFolder("/x/a"));
}

// A row may come with any status text. One that names no state of a job is
// written back byte for byte, waits when it holds "等待" and counts as done
// only when it is exactly "处理成功".
TEST(ListFile, RowsWithAnyStatusTextAreWrittenAsTheyCameAndBehaveByTheirText)
{
    const struct {
        const char* status;
        bool waits;
        bool done;
    } cases[] = {
        {"等待", true, false},      {"x等待x", true, false},   {"等待中", true, false},
        {"处理成功", false, true},  {"处理成功 ", false, false}, {"已经处理", false, false},
        {"完成:5%", false, false}, {"完成:05%", false, false}, {"完成:101%", false, false},
        {"s", false, false},        {"", false, false},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("jobs.list");
    JobList jobs;
    QByteArray expected;
    int done = 0;
    for (const auto& c : cases) {
        const QString name = QString("n%1").arg(jobs.RowCount());
        jobs.InsertJob(name, "/x/" + name, "", JobState::FromText(QString::fromUtf8(c.status)));
        expected += (name + "$/x/" + name + "$").toUtf8() + c.status + "\r\n";
        done += c.done;
    }
    ASSERT_TRUE(SaveList(jobs.Store(), path));
    EXPECT_EQ(ReadAll(path), expected);
    EXPECT_EQ(jobs.CountDoneJobs(), done);
    for (int row = 0; row < jobs.RowCount(); ++row)
        EXPECT_EQ(jobs.PickIfWaiting(row).has_value(), cases[row].waits) << cases[row].status;
}

TEST(ListFile, SavingWritesNothingForAnEmptyListAndLeavesNoTemporaryFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.list");
    ASSERT_TRUE(WriteAll(path, "stored$/s$等待\r\n"));
    JobList jobs;
    EXPECT_FALSE(SaveList(jobs.Store(), path));
    EXPECT_FALSE(SaveList(jobs.Store(), dir.filePath("new.list")));
    EXPECT_EQ(ReadAll(path), QByteArray("stored$/s$等待\r\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath("new.list")));

    jobs.InsertJob("a", "/x/a", "", JobState::Waiting());
    ASSERT_TRUE(SaveList(jobs.Store(), path));
    EXPECT_EQ(ReadAll(path), QByteArray("a$/x/a$等待\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.list"});
}

TEST(ListFile, ARowTooLongForAReaderIsLeftOut)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.list");
    JobList jobs;
    const QString fits(kMaxWrittenLineChars - 4, 'p');       // "a$" + path + "$s" = the limit
    const QString tooLong(kMaxWrittenLineChars - 3, 'q');
    jobs.InsertJob("a", fits, "", JobState::FromText("s"));
    jobs.InsertJob("b", tooLong, "", JobState::FromText("s"));
    jobs.InsertJob("c", "/c", "", JobState::FromText("s"));
    ASSERT_TRUE(SaveList(jobs.Store(), path));
    EXPECT_EQ(ReadAll(path), "a$" + fits.toLatin1() + "$s\r\nc$/c$s\r\n");
}

TEST(ListFile, AFileBeingReadElsewhereIsNotReplaced)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.list");
    ASSERT_TRUE(WriteAll(path, "stored$/s$等待\r\n"));
    JobList jobs;
    jobs.InsertJob("a", "/x/a", "", JobState::Waiting());
    {
        // another instance importing it holds a shared lock
        const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(fd, LOCK_SH), 0);
        EXPECT_FALSE(SaveList(jobs.Store(), path));
        close(fd);
    }
    {
        const ImportMarker importing(path); // this process imports it
        EXPECT_FALSE(SaveList(jobs.Store(), path));
    }
    EXPECT_EQ(ReadAll(path), QByteArray("stored$/s$等待\r\n"));
    EXPECT_TRUE(SaveList(jobs.Store(), path));
}

TEST(ListFile, ReadingRulesSplitALine)
{
    const QString longName(kMaxNameChars, 'n');
    const QString longPath(kMaxPathChars, 'p');
    const QString longOutput(kMaxOutputChars + 100, 'o');
    const struct {
        QString line;
        std::optional<ListLine> expected;
    } cases[] = {
        {"a$/x/a$处理成功\n", ListLine{"a", "/x/a", "处理成功"}},
        {"a$/x/a\n", ListLine{"a", "/x/a\n", ""}}, // one "$": the path keeps the line feed
        {"a$/x/a", ListLine{"a", "/x/a", ""}},     // last line without a line feed
        {"a$\n", ListLine{"a", "\n", ""}},
        {"a$/x/a$ \t hello world\n", ListLine{"a", "/x/a", "hello"}},
        {"a$/x/a$\n", ListLine{"a", "/x/a", ""}},
        {"a$/x/a$s$t\n", ListLine{"a", "/x/a", "s$t"}},
        {" a $ /x $s\n", ListLine{" a ", " /x ", "s"}},
        {"$/x/a$s\n", std::nullopt},
        {"a$$s\n", std::nullopt},
        {"no dollar\n", std::nullopt},
        {"\n", std::nullopt},
        {longName + "$" + longPath + "$" + longOutput, ListLine{longName, longPath, longOutput.left(kMaxOutputChars)}},
        {longName + "n$/x$s", std::nullopt},
        {"a$" + longPath + "p$s", std::nullopt},
    };
    for (const auto& c : cases)
        ExpectParsed(c.line, c.expected);
}

// A "$" may stand in any folder name. A line as written (name, path ending in
// that name, status) must come back with its own texts, never with a shorter
// path that names another folder; lines of any other shape keep the old rule.
TEST(ListFile, WrittenLinesWithDollarsReadBackAsWritten)
{
    const struct {
        QString line;
        std::optional<ListLine> expected;
    } cases[] = {
        {"inner$/T/P$q/inner$处理成功\n", ListLine{"inner", "/T/P$q/inner", "处理成功"}},
        {"x$y$/T/x$y$等待\n", ListLine{"x$y", "/T/x$y", "等待"}},
        {"x$y$x$y$等待\n", ListLine{"x$y", "x$y", "等待"}}, // a relative path that is its name
        {"$a$/T/$a$等待\n", ListLine{"$a", "/T/$a", "等待"}},
        {"a$$/T/a$$等待\n", ListLine{"a$", "/T/a$", "等待"}},
        {"a$$b$/T/$x/a$$b$等待\r\n", ListLine{"a$$b", "/T/$x/a$$b", "等待"}},
        {"$$$/T/$$$等待", ListLine{"$$", "/T/$$", "等待"}},
        {"b$/T/a$b$等待\n", ListLine{"b", "/T/a", "b$等待"}},     // "/a$b" does not end in "/b": old rule
        {"a$b$/T/a$b$\n", ListLine{"a$b", "/T/a$b", ""}},       // empty status
        {"a$b$/T/a$b$ 完成:5% x\n", ListLine{"a$b", "/T/a$b", "完成:5%"}},
        // rows without a third field: only one "$" to split at
        {"a$/T/a\n", ListLine{"a", "/T/a\n", ""}},
        {"a$/T/a$b\n", ListLine{"a", "/T/a", "b"}},
        {"a$b$/T/a$b\n", ListLine{"a", "b$/T/a", "b"}}, // as written by a folder "b$/T/a"
        // hand-written rows keep the old rule
        {"a$/x/b$s\n", ListLine{"a", "/x/b", "s"}},
        {"a$D:\\x\\a$处理成功\n", ListLine{"a", "D:\\x\\a", "处理成功"}},
        {"a$/x/a$s$t\n", ListLine{"a", "/x/a", "s$t"}},
        {"a/b$/x/a/b$s\n", ListLine{"a/b", "/x/a/b", "s"}},
        {"a$/T/a/$等待\n", ListLine{"a", "/T/a/", "等待"}},
        {"a$/T/xa$s\n", ListLine{"a", "/T/xa", "s"}},
        {"$/T/$s\n", std::nullopt},
        {"a$$s\n", std::nullopt},
        // the limits stay: a written line whose path is too long yields no job
        {"p$/" + QString(kMaxPathChars - 1, 'x') + "$p$s\n", ListLine{"p", "/" + QString(kMaxPathChars - 1, 'x'), "p$s"}},
        {"p$/" + QString(kMaxPathChars - 2, 'x') + "/p$s\n", std::nullopt},
        {"p$/" + QString(kMaxPathChars - 3, 'x') + "/p$s\n", ListLine{"p", "/" + QString(kMaxPathChars - 3, 'x') + "/p", "s"}},
    };
    for (const auto& c : cases)
        ExpectParsed(c.line, c.expected);
}

// Folders named with "$" survive an export and an import unchanged.
TEST(ListFile, FoldersWithDollarsSurviveExportAndImport)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("jobs.list");
    const QList<QStringList> rows = {
        {"inner", "/T/P$q/inner", "处理成功"}, {"P", "/T/P", "等待"},      {"x$y", "x$y", "等待"},
        {"$", "/T/$", "处理失败"},             {"a$$", "/T/$$/a$$", "等待"}, {"$b", "/$b", "已经处理"},
    };
    JobList jobs;
    for (const QStringList& r : rows)
        jobs.InsertJob(r[0], r[1], "", JobState::FromText(r[2]));
    ASSERT_TRUE(SaveList(jobs.Store(), path));

    JobList back;
    ASSERT_EQ(Load(back, path), LoadResult::Completed);
    QList<QStringList> expected;
    for (const QStringList& r : rows)
        expected << QStringList{r[0], r[1], r[2], "等待"};
    EXPECT_EQ(Rows(back), expected);
}

TEST(ListFile, LoadingFilesOfEveryShape)
{
    const QByteArray overlong = "x$/" + QByteArray(kMaxReadLineBytes, 'y') + "$q$/z$w\n";
    // Within the field limits in characters, at or one past the limit in bytes.
    const QString wideName = QString(1000, QChar(u'名'));
    const QString widePath = "/" + QString(848, QChar(u'路'));
    const QByteArray atLimit = (wideName + "$" + widePath + "$s\n").toUtf8();
    const QByteArray pastLimit = (wideName + "$" + widePath + "$ss\n").toUtf8();
    const struct {
        const char* what;
        QByteArray file;
        QList<QStringList> rows;
    } cases[] = {
        {"CR LF", "a$/x/a$s\r\nb$/x/b$t\r\n", {{"a", "/x/a", "s", "等待"}, {"b", "/x/b", "t", "等待"}}},
        {"LF only", "a$/x/a$s\nb$/x/b$t\n", {{"a", "/x/a", "s", "等待"}, {"b", "/x/b", "t", "等待"}}},
        {"repeated path kept once", "a$/x$s\nb$/x$t\n", {{"a", "/x", "s", "等待"}}},
        {"a trailing / is the same folder", "a$/T/a$等待\r\na$/T/a/$等待\r\nb$/T/b/$s\r\nb$/T/b$t\r\n",
         {{"a", "/T/a", "等待", "等待"}, {"b", "/T/b/", "s", "等待"}}},
        {"one $ with CR LF", "a$/x/a\r\n", {{"a", "/x/a\n", "", "等待"}}},
        {"lone CR stays", "a$/x\ra$s\n", {{"a", "/x\ra", "s", "等待"}}},
        {"unusable lines skipped", "$/x$s\nnothing\na$$s\nc$/c$s", {{"c", "/c", "s", "等待"}}},
        {"a comment line beside the jobs", "# jobs\nc$/c$s\n", {{"c", "/c", "s", "等待"}}},
        {"blank lines only", " \r\n\t\r\n\r\n", {}},
        {"overlong line dropped whole", overlong + "c$/c$s\n", {{"c", "/c", "s", "等待"}}},
        {"a line at the byte limit is read", atLimit, {{wideName, widePath, "s", "等待"}}},
        {"one byte more is not", pastLimit + "c$/c$s", {{"c", "/c", "s", "等待"}}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("in.list");
        ASSERT_TRUE(WriteAll(path, c.file));
        JobList jobs;
        EXPECT_EQ(Load(jobs, path), LoadResult::Completed);
        EXPECT_EQ(Rows(jobs), c.rows);
    }
    EXPECT_EQ(atLimit.size(), kMaxReadLineBytes);
}

// A file that is no list (a PDF picked by mistake, any binary or other text)
// must not replace the list: its bytes would come back as garbage jobs.
TEST(ListFile, AFileThatIsNoListLeavesTheListAsItWas)
{
    const QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Length 8 >>\nstream\nab$cd$ef\n"
                           "endstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
    const struct {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"a PDF", pdf},
        {"a NUL byte", QByteArray("a$/x/a\0$junk\nb$/x/b$s\n", 22)},
        {"a NUL byte in a line too long to read", "a$/a$s\n" + QByteArray(kMaxReadLineBytes, 'x') + '\0' + "\n"},
        {"text without a job", "hello\nworld\n"},
        {"only lines too long to read", QByteArray(kMaxReadLineBytes + 1, '$') + "\n"},
        {"a line that does not decode beside a job", "a$/x/a$s\ncaf\xE9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("in.list");
        ASSERT_TRUE(WriteAll(path, c.file));
        JobList jobs;
        jobs.InsertJob("keep", "/k", "", JobState::Succeeded());
        ASSERT_TRUE(jobs.TryAddFolder("/k"));
        EXPECT_EQ(CheckListFile(path), LoadResult::NotAList);
        EXPECT_EQ(Load(jobs, path), LoadResult::NotAList);
        EXPECT_EQ(Rows(jobs), (QList<QStringList>{{"keep", "/k", "", "处理成功"}}));
        EXPECT_FALSE(jobs.TryAddFolder("/k")) << "the folder set stays too";
        EXPECT_EQ(ReadAll(path), c.file);
    }
}

TEST(ListFile, CheckingAListFileReadsNothingIntoAList)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("in.list");
    EXPECT_EQ(CheckListFile(path), LoadResult::NotOpened);
    ASSERT_TRUE(WriteAll(path, "a$/x/a$s\r\n"));
    EXPECT_EQ(CheckListFile(path), LoadResult::Completed);
    ASSERT_TRUE(WriteAll(path, ""));
    EXPECT_EQ(CheckListFile(path), LoadResult::Completed) << "an empty list";
}

TEST(ListFile, AMissingFileLeavesTheListAsItWas)
{
    QTemporaryDir dir;
    JobList jobs;
    jobs.InsertJob("a", "/x/a", "", JobState::Waiting());
    EXPECT_EQ(Load(jobs, dir.filePath("missing.list")), LoadResult::NotOpened);
    EXPECT_EQ(Load(jobs, dir.path()), LoadResult::NotOpened) << "a folder is no list file";
    EXPECT_EQ(jobs.Store().RowCount(), 1);
}

TEST(ListFile, CrLfSplitAcrossReadsArrivesAsOneLineFeed)
{
    // The reader takes the file in 64 KiB pieces; put a CR on the last byte of
    // one, at the end of a line with one "$", whose path keeps its line end.
    constexpr int kPiece = 64 * 1024;
    QByteArray file;
    int n = 0;
    for (; file.size() < kPiece - 2400; ++n)
        file += "n$/p" + QByteArray::number(n) + QByteArray(1000, 'p') + "$s\r\n";
    const qsizetype room = kPiece - 1 - file.size(); // bytes before the CR
    const QByteArray name(room / 2, 'n');
    const QByteArray path = "/" + QByteArray(room - name.size() - 2, 't');
    file += name + "$" + path + "\r\n";
    ASSERT_EQ(file.at(kPiece - 1), '\r');
    file += "last$/last$s\r\n";

    QTemporaryDir dir;
    const QString listPath = dir.filePath("big.list");
    ASSERT_TRUE(WriteAll(listPath, file));
    JobList jobs;
    ASSERT_EQ(Load(jobs, listPath), LoadResult::Completed);
    ASSERT_EQ(jobs.Store().RowCount(), n + 2);
    EXPECT_EQ(jobs.Model()->Cell(n, COL_PATH), QString::fromLatin1(path + "\n"));
    EXPECT_EQ(jobs.Model()->Cell(n + 1, COL_PATH), QStringLiteral("/last"));
}

// The format has no escaping: a line break inside a field would end the line
// there, and what follows would read back as a job of the folder name's making.
TEST(ListFile, RowsWithALineBreakInAnyFieldAreLeftOutAndNamed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("jobs.list");
    JobList jobs;
    jobs.InsertJob("a", "/x/a", "", JobState::Waiting());
    const struct {
        const char* name;
        const char* path;
        const char* status;
    } bad[] = {
        {"evil\nforged$/some/other/folder$等待", "/x/evil", "等待"},
        {"cr\rname", "/x/cr", "等待"},
        {"p", "/x/p\r\n/y", "等待"},
        {"s", "/x/s", "处理\n成功"},
    };
    for (const auto& row : bad)
        jobs.InsertJob(QString::fromUtf8(row.name), QString::fromUtf8(row.path), "",
                       JobState::FromText(QString::fromUtf8(row.status)));
    jobs.InsertJob("b", "/x/b", "", JobState::Succeeded());

    std::vector<LeftOutRow> leftOut;
    ASSERT_TRUE(SaveList(jobs.Store(), path, &leftOut));

    EXPECT_EQ(ReadAll(path), QByteArray("a$/x/a$等待\r\nb$/x/b$处理成功\r\n"));
    ASSERT_EQ(leftOut.size(), std::size(bad));
    for (std::size_t i = 0; i < leftOut.size(); ++i) {
        EXPECT_EQ(leftOut[i].name, QString::fromUtf8(bad[i].name));
        EXPECT_EQ(leftOut[i].reason, LeftOutReason::LineBreak);
    }
    JobList back;
    ASSERT_EQ(Load(back, path), LoadResult::Completed);
    EXPECT_EQ(Rows(back), (QList<QStringList>{{"a", "/x/a", "等待", "等待"}, {"b", "/x/b", "处理成功", "等待"}}));
}

TEST(ListFile, TooLongRowsAreNamedAsLeftOut)
{
    QTemporaryDir dir;
    JobList jobs;
    jobs.InsertJob("long", "/x/" + QString(kMaxWrittenLineChars, QLatin1Char('p')), "", JobState::Waiting());
    std::vector<LeftOutRow> leftOut;
    ASSERT_TRUE(SaveList(jobs.Store(), dir.filePath("jobs.list"), &leftOut));
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(leftOut[0].name, QStringLiteral("long"));
    EXPECT_EQ(leftOut[0].reason, LeftOutReason::TooLong);
}

// A GBK folder name (no valid UTF-8) is written as its own bytes and read back
// as the same text, so the imported job names the same folder.
TEST(ListFile, UndecodableNamesSurviveExportAndImport)
{
    using RawNames::kGbkZhongwen;
    QTemporaryDir dir;
    const QString path = dir.filePath("jobs.list");
    const QString name = DecodePath(kGbkZhongwen);
    JobList jobs;
    jobs.InsertJob(name, "/x/" + name, "", JobState::Waiting());
    ASSERT_TRUE(SaveList(jobs.Store(), path));
    EXPECT_EQ(ReadAll(path), kGbkZhongwen + "$/x/" + kGbkZhongwen + "$等待\r\n");

    JobList back;
    ASSERT_EQ(Load(back, path), LoadResult::Completed);
    ASSERT_EQ(back.Store().RowCount(), 1);
    EXPECT_EQ(EncodePath(back.Store().Cell(0, COL_NAME)), kGbkZhongwen);
    EXPECT_EQ(EncodePath(back.Store().Cell(0, COL_PATH)), "/x/" + kGbkZhongwen);
}
