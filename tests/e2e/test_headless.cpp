// The program run headless, as a site's scheduler runs it: no display, no
// window system, standard error for its own lines, exit statuses to act on.
#include "EndToEndFixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>

namespace {

// Most tests here go through RunHeadless. The exit status test calls Run directly so it can also
// cover the window's unattended run under the same stripped environment.
class Headless : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        // Runs the shared setup first, then removes DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
        // from env, the environment later runs use. A program started from this suite therefore
        // finds no display or window system at all.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
    }

    // Takes the argument list by value so --headless can be put first without touching the
    // caller's list.
    Result RunHeadless(QStringList arguments)
    {
        arguments.prepend(QStringLiteral("--headless"));
        return Run(arguments);
    }

    // Every line on standard error is one of the program's own.
    static void ExpectOnlyOwnLines(const QString& errors)
    {
        // SkipEmptyParts drops the empty piece after the final newline, which would otherwise fail
        // the prefix check. Each failing line is printed with its check.
        for (const QString& line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith(QStringLiteral("vellumark: "))) << line.toStdString();
    }
};

TEST_F(Headless, MergesWithoutADisplayAndLeavesWhenDone)
{
    WriteSettings();
    // 2.pdf and 10.pdf order differently as text and as numbers, and both folders get the same
    // pair. Comparing markers with Expected therefore checks the order each merge used.
    const std::vector<std::pair<QString, int>> files = {{"2.pdf", 2}, {"10.pdf", 1}};
    MakeFolder(QStringLiteral("root/a"), files);
    MakeFolder(QStringLiteral("root/b"), files);

    // No --quit-when-done: with nothing to look at, the run leaves when done.
    const Result result = RunHeadless({QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"),
                                       QStringLiteral("--start"), QStringLiteral("--threads"), QStringLiteral("auto")});

    // Standard error is printed on failure so a nonzero status comes with the program's own
    // explanation.
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_EQ(Markers(out + QStringLiteral("/a.pdf")), Expected(QStringLiteral("root/a"), files));
    EXPECT_EQ(Markers(out + QStringLiteral("/b.pdf")), Expected(QStringLiteral("root/b"), files));
    ExpectOnlyOwnLines(result.errors);
    // Not a terminal: plain lines, the last one with every job done.
    EXPECT_TRUE(result.errors.contains(QStringLiteral("vellumark: 2/2 done, 0 failed"))) << result.errors.toStdString();
    // A carriage return would mean a progress line redrawn in place, which suits only a terminal.
    EXPECT_FALSE(result.errors.contains(QLatin1Char('\r')));
    // The activity log in the install folder must hold job a's success line and the line that
    // closes the run.
    const QString log = QString::fromUtf8(ReadAll(Install("run.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("a 处理成功 "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("合并已全部结束  ")));
    // The settings are saved as the window saves them; --threads did not change them.
    EXPECT_TRUE(ReadAll(Install("config/Setting.ini")).startsWith("[VELLUMARK]\r\nMergeThreadCount=2\r\n"));
}

TEST_F(Headless, QuietRunPrintsNothing)
{
    WriteSettings();
    MakeFolder(QStringLiteral("root/a"), {{"1.pdf", 1}, {"2.pdf", 1}});
    const Result result = RunHeadless({QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"),
                                       QStringLiteral("--start"), QStringLiteral("--quiet")});
    EXPECT_EQ(result.exitCode, 0);
    // --quiet leaves standard error entirely empty, without even the summary line, while the next
    // check proves the merge still ran.
    EXPECT_EQ(result.errors, QString());
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/a.pdf")));
}

// 1: a job failed on its inputs, a retry will not help; 3: jobs could not be
// done for an outside reason only, a retry may help. The window's unattended
// run gives the same statuses.
TEST_F(Headless, ExitStatusTellsInputFailuresFromOutsideOnes)
{
    // Each setup breaks one thing: a third input that is a PDF header with no body, a removed
    // merge program, or a plain file where the output folder should be.
    enum class Setup { Good, DamagedInput, NoMergeProgram, OutputFolderIsAFile };
    // When headless is false, the window runs with an offscreen platform instead; status is the
    // exit code each case must give.
    const struct {
        Setup setup;
        bool headless;
        int status;
    } cases[] = {
        {Setup::Good, true, 0},
        {Setup::DamagedInput, true, 1},
        {Setup::NoMergeProgram, true, 3},
        {Setup::NoMergeProgram, false, 3},
        {Setup::OutputFolderIsAFile, true, 3},
    };
    // The merge program's bytes are kept before the loop, because each case deletes it and only
    // some cases write it back.
    const QByteArray tolvax = ReadAll(Install("tolvax"));
    int n = 0;
    for (const auto& c : cases) {
        // The trace shows n before it is incremented, so a failure names the same number as the
        // caseN folder it used.
        SCOPED_TRACE(n);
        const QString root = QStringLiteral("case%1").arg(n++);
        const QString good = MakeFolder(root + QStringLiteral("/good"), {{"1.pdf", 1}, {"2.pdf", 1}});
        // Every case gets its own input tree and output folder, so one case's outputs or damage
        // cannot decide another's status.
        out = tree.path() + QLatin1Char('/') + root + QStringLiteral("-out");
        QDir().mkpath(out);
        // The extra 3.pdf makes the job fail on its own input, which a retry cannot mend: status
        // 1.
        if (c.setup == Setup::DamagedInput)
            WriteAll(good + QStringLiteral("/3.pdf"), "%PDF-1.4\nno body\n");
        // With a file at the output path nothing can be written there, a failure outside the
        // inputs: status 3.
        if (c.setup == Setup::OutputFolderIsAFile) {
            QDir(out).removeRecursively();
            WriteAll(out, "a file, not a folder");
        }
        // Settings are written again for each case, after out has been set to that case's folder.
        WriteSettings();
        QFile::remove(Install("tolvax"));
        if (c.setup != Setup::NoMergeProgram) {
            WriteAll(Install("tolvax"), tolvax);
            // The rewritten copy gets the owner execute bit so the program can start it.
            QFile::setPermissions(Install("tolvax"), QFile::permissions(Install("tolvax")) | QFile::ExeOwner);
        }
        // The window run needs a platform that works without a display, so offscreen is set here.
        // It is removed again for headless cases, matching what SetUp did.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (c.headless)
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // --quit-when-done lets the window run leave once the jobs end; headless cases get it too,
        // though they leave anyway.
        QStringList arguments{QStringLiteral("--add-folder"), tree.path() + QLatin1Char('/') + root,
                              QStringLiteral("--start"), QStringLiteral("--quit-when-done")};
        if (c.headless)
            arguments.prepend(QStringLiteral("--headless"));
        const Result result = Run(arguments);
        // Only the exit code is checked; standard error is printed to explain a mismatch.
        EXPECT_EQ(result.exitCode, c.status) << result.errors.toStdString();
    }
}

// Every line of the report is a JSON object; the job records come first, one
// per job as it ended, and the summary last.
std::vector<QJsonObject> ReadReport(const QString& path)
{
    std::vector<QJsonObject> records;
    const QByteArray text = ReadAll(path);
    // Every record, the summary included, ends with a newline, so a report cut off in the middle
    // of a line fails here.
    EXPECT_TRUE(text.endsWith('\n'));
    for (const QByteArray& line : text.split('\n')) {
        // Splitting after the final newline leaves an empty last piece, which is skipped, as any
        // blank line would be.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        EXPECT_TRUE(doc.isObject()) << line.constData();
        // A line that fails to parse is still pushed, as an empty object, so callers get one entry
        // per nonempty line.
        records.push_back(doc.object());
    }
    return records;
}

TEST_F(Headless, ReportHoldsARecordPerJobAndASummary)
{
    WriteSettings();
    // The good job's inputs 2 and pages 5 below follow from these two files, given 2 and 3.
    const std::vector<std::pair<QString, int>> files = {{"1.pdf", 2}, {"2.pdf", 3}};
    const QString good = MakeFolder(QStringLiteral("root/good"), files);
    const QString old = MakeFolder(QStringLiteral("root/old"), files);
    const QString damaged = MakeFolder(QStringLiteral("root/damaged"), {{"1.pdf", 1}});
    WriteAll(damaged + QStringLiteral("/2.pdf"), "%PDF-1.4\nno body\n");
    // An output already in place for old: that job must report exists, leave the file alone and
    // hash the file it found.
    WriteAll(out + QStringLiteral("/old.pdf"), "an earlier output");
    // Two files with a field of one name: the second one's is renamed.
    const QString forms = tree.path() + QStringLiteral("/root/forms");
    QDir().mkpath(forms);
    // Each PdfPlan gives its file a form field named Name, so merging a and b must rename b's
    // field.
    for (const char* file : {"/a.pdf", "/b.pdf"}) {
        PdfPlan plan;
        plan.formField = "Name";
        WritePdf((forms + QLatin1String(file)).toStdString(), plan);
    }
    const QString report = tree.path() + QStringLiteral("/report.jsonl");

    const Result result = RunHeadless({QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"),
                                       QStringLiteral("--start"), QStringLiteral("--report"), report});
    // Status 1 comes from the damaged job failing on its input; the other three jobs still run and
    // are reported.
    EXPECT_EQ(result.exitCode, 1) << result.errors.toStdString();

    const std::vector<QJsonObject> records = ReadReport(report);
    // Four folders under root give four job records plus the summary.
    ASSERT_EQ(records.size(), 5u);
    std::map<QString, QJsonObject> jobs;
    // All records but the last are jobs, keyed by name, which is the folder's last part. Every key
    // must be present even where its value is null, as output and sha256 are for a failed job.
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i]["type"].toString(), "job");
        jobs[records[i]["name"].toString()] = records[i];
        for (const char* key : {"name", "folder", "output", "status", "result", "reason", "reason_code", "inputs", "pages", "bytes",
                                "sha256", "seconds", "renamed_fields", "attachments_left_out"})
            EXPECT_TRUE(records[i].contains(QLatin1String(key))) << key;
    }
    const QJsonObject& merged = jobs["good"];
    EXPECT_EQ(merged["folder"].toString(), good);
    EXPECT_EQ(merged["output"].toString(), out + QStringLiteral("/good.pdf"));
    EXPECT_EQ(merged["status"].toString(), QStringLiteral("处理成功"));
    EXPECT_EQ(merged["result"].toString(), "merged");
    EXPECT_TRUE(merged["reason"].isNull());
    const QByteArray output = ReadAll(out + QStringLiteral("/good.pdf"));
    EXPECT_EQ(merged["bytes"].toInteger(), output.size());
    // bytes is the output file's size and sha256 the lowercase hex SHA-256 of its bytes, so both
    // must match the file on disk exactly.
    EXPECT_EQ(merged["sha256"].toString(), QCryptographicHash::hash(output, QCryptographicHash::Sha256).toHex());
    EXPECT_GE(merged["seconds"].toDouble(), 0.0);
    EXPECT_EQ(merged["inputs"].toInt(), 2);
    EXPECT_EQ(merged["pages"].toInt(), 5);
    EXPECT_EQ(merged["renamed_fields"].toArray().size(), 0);

    // Only b.pdf's field is renamed, since it came second with the same name; the new name just
    // has to differ from Name.
    const QJsonArray renamed = jobs["forms"]["renamed_fields"].toArray();
    ASSERT_EQ(renamed.size(), 1) << QJsonDocument(jobs["forms"]).toJson().constData();
    EXPECT_EQ(renamed[0].toObject()["file"].toString(), forms + QStringLiteral("/b.pdf"));
    EXPECT_EQ(renamed[0].toObject()["from"].toString(), QStringLiteral("Name"));
    EXPECT_NE(renamed[0].toObject()["to"].toString(), QStringLiteral("Name"));

    // exists means the earlier file was kept: its hash is that of the text written before the run.
    EXPECT_EQ(jobs["old"]["result"].toString(), "exists");
    EXPECT_EQ(jobs["old"]["status"].toString(), QStringLiteral("已经处理"));
    EXPECT_EQ(jobs["old"]["sha256"].toString(),
              QCryptographicHash::hash("an earlier output", QCryptographicHash::Sha256).toHex());

    const QJsonObject& failed = jobs["damaged"];
    EXPECT_EQ(failed["result"].toString(), "failed");
    EXPECT_EQ(failed["status"].toString(), QStringLiteral("处理失败"));
    EXPECT_TRUE(failed["reason"].toString().contains(QStringLiteral("2.pdf"))) << failed["reason"].toString().toStdString();
    EXPECT_EQ(failed["reason_code"].toString(), "damaged");
    // A merged job has a null reason_code, while a failed one carries a short code such as
    // damaged.
    EXPECT_TRUE(merged["reason_code"].isNull());
    EXPECT_TRUE(failed["output"].isNull());
    EXPECT_TRUE(failed["sha256"].isNull());

    const QJsonObject& summary = records.back();
    EXPECT_EQ(summary["type"].toString(), "summary");
    // The totals: merged 2 are good and forms, exists 1 is old, failed 1 is damaged. exit_status
    // repeats the process's status.
    EXPECT_EQ(summary["total"].toInt(), 4);
    EXPECT_EQ(summary["merged"].toInt(), 2);
    EXPECT_EQ(summary["exists"].toInt(), 1);
    EXPECT_EQ(summary["failed"].toInt(), 1);
    EXPECT_EQ(summary["stopped"].toInt(), 0);
    EXPECT_EQ(summary["exit_status"].toInt(), 1);
}

TEST_F(Headless, AReportThatCannotBeMadeIsAUsageError)
{
    WriteSettings();
    MakeFolder(QStringLiteral("root/a"), {{"1.pdf", 1}, {"2.pdf", 1}});
    const Result result = RunHeadless({QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"),
                                       QStringLiteral("--start"), QStringLiteral("--report"),
                                       tree.path() + QStringLiteral("/missing/report.jsonl")});
    // A report path whose folder is missing is refused with status 2 before any job starts, so no
    // output exists afterwards.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.errors.contains(QStringLiteral("cannot write the report"))) << result.errors.toStdString();
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/a.pdf"))) << "nothing ran";
}

} // namespace
