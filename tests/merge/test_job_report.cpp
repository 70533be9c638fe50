// The JSON Lines report of a batch run: every record a whole line that reads
// back with its keys and types, paths that keep their bytes, the output's size
// and hash, and a file that never holds half a record.
#include "common/PathCodec.h"
#include "merge/JobReport.h"
#include "support/FileSizeLimit.h"
#include "support/RawNames.h"
#include "support/TestDirs.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <ostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Result = JobRecord::Result;

// A report in a temporary folder, with the errors its writer tells.
struct Report {
    // Declared before `path`, so the folder exists when `path` is worked out from it; swapping the
    // two members would build the path from a folder not yet made.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("report.jsonl"));
    QStringList errors;
    std::unique_ptr<JobReportWriter> writer;

    Report()
    {
        QString error;
        // The callback captures `this`, so each failure the writer reports lands in `errors` of
        // this Report; tests count these to check that one failure is reported once.
        writer = JobReportWriter::Create(path, error, [this](const QString& reason) { errors << reason; });
        // EXPECT rather than ASSERT, so a failed Create is reported with Create's own error text;
        // the test then goes on with a null writer.
        EXPECT_NE(writer, nullptr) << error.toStdString();
    }

    QString File(const QString& name) const { return dir.filePath(name); }
};

// The lines of the file; a last line without its newline counts as a line too.
QList<QByteArray> Lines(const QString& path)
{
    // Splitting "a\nb\n" gives "a", "b" and a trailing empty piece. Dropping only that last empty
    // piece keeps an unterminated last line ("a\nb" still gives two lines), and an empty file
    // gives no lines.
    QList<QByteArray> lines = ReadAll(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QJsonObject Parsed(const QByteArray& line)
{
    // Failures are recorded but not fatal, so one bad line does not stop a loop over many lines; a
    // line that is not an object yields an empty QJsonObject.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << " in " << line.toStdString();
    EXPECT_TRUE(document.isObject()) << line.toStdString();
    return document.object();
}

// The one record a report with one appended record holds.
QJsonObject OnlyRecord(const Report& report)
{
    const QList<QByteArray> lines = Lines(report.path);
    // The guard below keeps a wrong line count from indexing an empty list after this non-fatal
    // check.
    EXPECT_EQ(lines.size(), 1);
    return lines.isEmpty() ? QJsonObject() : Parsed(lines.first());
}

JobRecord FullRecord()
{
    // Every field gets a non-empty, non-default value, including non-ASCII text, so a null or
    // missing key in a case can only come from that case's change.
    JobRecord record;
    record.name = QStringLiteral("2019年");
    record.folder = QStringLiteral("/scans/2019年");
    record.output = QStringLiteral("/out/2019年.pdf");
    record.status = QStringLiteral("处理成功");
    record.result = Result::Merged;
    record.reason = QStringLiteral("two files were damaged");
    record.reasonCode = QStringLiteral("damaged");
    record.inputs = 12;
    record.pages = 340;
    record.seconds = 2.5;
    record.renamedFields = {{QStringLiteral("a.pdf"), QStringLiteral("Name"), QStringLiteral("Name_2")},
                            {QStringLiteral("b.pdf"), QStringLiteral("Date"), QStringLiteral("Date_3")}};
    record.renamedFieldsNotListed = 7;
    record.attachmentsLeftOut = {{QStringLiteral("c.pdf"), 2}};
    return record;
}

TEST(JobReport, JobRecordHoldsEveryKeyWithItsType)
{
    Report report;
    ASSERT_TRUE(report.writer->Append(FullRecord()));
    const QJsonObject r = OnlyRecord(report);

    // The full set of keys, including "bytes" and "sha256", which the record holds even when no
    // digest is given. The list is sorted before comparing, because keys() returns sorted names.
    QStringList keys{"type",   "name",  "folder", "output",  "status",         "result",
                     "reason", "reason_code", "inputs", "pages", "bytes", "sha256", "seconds",
                     "renamed_fields", "renamed_fields_not_listed", "attachments_left_out"};
    keys.sort();
    EXPECT_EQ(r.keys(), keys); // QJsonObject lists its keys sorted

    EXPECT_EQ(r["type"], QJsonValue("job"));
    EXPECT_EQ(r["name"], QJsonValue(QStringLiteral("2019年")));
    EXPECT_EQ(r["folder"], QJsonValue(QStringLiteral("/scans/2019年")));
    EXPECT_EQ(r["output"], QJsonValue(QStringLiteral("/out/2019年.pdf")));
    EXPECT_EQ(r["status"], QJsonValue(QStringLiteral("处理成功")));
    EXPECT_EQ(r["result"], QJsonValue("merged"));
    EXPECT_EQ(r["reason"], QJsonValue("two files were damaged"));
    EXPECT_EQ(r["reason_code"], QJsonValue("damaged"));
    EXPECT_EQ(r["inputs"], QJsonValue(12));
    EXPECT_EQ(r["pages"], QJsonValue(340));
    EXPECT_EQ(r["seconds"], QJsonValue(2.5));
    EXPECT_EQ(r["renamed_fields_not_listed"], QJsonValue(7));

    const QJsonArray renamed = r["renamed_fields"].toArray();
    ASSERT_EQ(renamed.size(), 2);
    // Index 1 must be the b.pdf entry, so the array keeps the order of renamedFields.
    EXPECT_EQ(renamed[1].toObject(), (QJsonObject{{"file", "b.pdf"}, {"from", "Date"}, {"to", "Date_3"}}));
    EXPECT_EQ(r["attachments_left_out"], (QJsonArray{QJsonObject{{"file", "c.pdf"}, {"count", 2}}}));
}

TEST(JobReport, ResultIsNamedForEachOutcome)
{
    // Each result value and the text it must appear as in the "result" key.
    const std::pair<Result, const char*> cases[] = {
        {Result::Merged, "merged"},
        {Result::Exists, "exists"},
        {Result::Failed, "failed"},
        {Result::Stopped, "stopped"},
    };
    Report report;
    for (const auto& c : cases) {
        JobRecord record = FullRecord();
        record.result = c.first;
        ASSERT_TRUE(report.writer->Append(record));
    }
    const QList<QByteArray> lines = Lines(report.path);
    ASSERT_EQ(lines.size(), 4);
    // In a single thread the lines come out in append order, so line i belongs to cases[i].
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Parsed(lines[i])["result"], QJsonValue(cases[i].second)) << i;
}

// What a record says for a value that is missing, and for the nearest value
// that is not.
struct NullCase {
    const char* what;
    std::function<void(JobRecord&)> change;
    const char* key;
    QJsonValue expected; // Undefined: the key is left out
};

void PrintTo(const NullCase& c, std::ostream* os)
{
    *os << c.what;
}

class JobReportNulls : public ::testing::TestWithParam<NullCase> {};

TEST_P(JobReportNulls, WritesNullOnlyForWhatIsMissing)
{
    const NullCase& c = GetParam();
    Report report;
    JobRecord record = FullRecord();
    c.change(record);
    ASSERT_TRUE(report.writer->Append(record));
    // value() of an absent key returns an Undefined QJsonValue, so kLeftOut matches only when the
    // key is not written at all.
    EXPECT_EQ(OnlyRecord(report).value(QLatin1String(c.key)), c.expected) << c.what;
}

const QJsonValue kNull(QJsonValue::Null);
const QJsonValue kLeftOut(QJsonValue::Undefined);

// Unknown counts (-1) and empty output, reason and reason code become null, while 0 stays a real
// count and an empty status stays "". A zero renamedFieldsNotListed drops its key, and empty lists
// stay []. The seconds case is cut to milliseconds: 1.23449 s is 1234.49 ms, written as 1.234.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobReportNulls,
    ::testing::Values(
        NullCase{"no output path", [](JobRecord& r) { r.output.clear(); }, "output", kNull},
        NullCase{"no reason", [](JobRecord& r) { r.reason.clear(); }, "reason", kNull},
        NullCase{"no reason code", [](JobRecord& r) { r.reasonCode.clear(); }, "reason_code", kNull},
        NullCase{"inputs not known", [](JobRecord& r) { r.inputs = -1; }, "inputs", kNull},
        NullCase{"no inputs is a count", [](JobRecord& r) { r.inputs = 0; }, "inputs", QJsonValue(0)},
        NullCase{"pages not known", [](JobRecord& r) { r.pages = -1; }, "pages", kNull},
        NullCase{"no pages is a count", [](JobRecord& r) { r.pages = 0; }, "pages", QJsonValue(0)},
        NullCase{"an empty status stays text", [](JobRecord& r) { r.status.clear(); }, "status", QJsonValue("")},
        NullCase{"no renamed fields", [](JobRecord& r) { r.renamedFields.clear(); }, "renamed_fields", QJsonArray()},
        NullCase{"all renamed fields listed", [](JobRecord& r) { r.renamedFieldsNotListed = 0; },
                 "renamed_fields_not_listed", kLeftOut},
        NullCase{"no attachments left out", [](JobRecord& r) { r.attachmentsLeftOut.clear(); },
                 "attachments_left_out", QJsonArray()},
        NullCase{"seconds to the millisecond", [](JobRecord& r) { r.seconds = 1.23449; }, "seconds",
                 QJsonValue(1.234)}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

QString Escape(char16_t unit)
{
    // Builds a one-unit string from a raw UTF-16 code unit, so a lone surrogate such as U+DCB0 can
    // be put into a name.
    return QString(QChar(unit));
}

// How text reaches the line: UTF-8, JSON's own escapes, and each escaped byte
// of a path as "\udcXX".
struct TextCase {
    const char* what;
    QString text;
    QByteArray json;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.what;
}

class JobReportText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JobReportText, IsWrittenAsUtf8WithEscapedBytesAsEscapes)
{
    const TextCase& c = GetParam();
    Report report;
    JobRecord record = FullRecord();
    record.name = c.text;
    ASSERT_TRUE(report.writer->Append(record));
    const QList<QByteArray> lines = Lines(report.path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("\"name\":" + c.json)) << c.what << ": " << lines[0].toStdString();
    // Parsing the line must give back the same UTF-16 text, lone surrogates included.
    EXPECT_EQ(Parsed(lines[0])["name"].toString(), c.text) << c.what;
}

// Lone units U+DCB0, U+DCA1 and U+DCFF are written as escapes. A valid pair whose low half also
// lies in the DC range is one character and must come out as its four UTF-8 bytes, not as an
// escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobReportText,
    ::testing::Values(
        TextCase{"Chinese text as UTF-8", QStringLiteral("处理成功"), "\"处理成功\""},
        TextCase{"escaped bytes in lower-case hex", "a" + Escape(0xDCB0) + Escape(0xDCA1) + Escape(0xDCFF),
                 "\"a\\udcb0\\udca1\\udcff\""},
        TextCase{"a character whose second half looks like an escape",
                 Escape(0xD83D) + Escape(0xDCB0), "\"\xf0\x9f\x92\xb0\""},
        TextCase{"quotes, backslashes and control characters", QStringLiteral("a\"b\\c\nd\te\x01"),
                 "\"a\\\"b\\\\c\\nd\\te\\u0001\""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A folder named in GBK on a UTF-8 system comes back, through the report and
// its escapes, as the bytes the file system knows; its output is read there too.
TEST(JobReport, EscapedBytesOfAPathRoundTripToTheBytes)
{
    Report report;
    const RawNames::ContentsRemover remover{QFile::encodeName(report.dir.path())};
    // The folder is built as raw bytes, not as a QString, so its name holds bytes that are not
    // valid UTF-8.
    const QByteArray folderBytes = remover.path + '/' + RawNames::kGbkCeshi;
    const QByteArray content = "%PDF-1.7 in a folder named in GBK";
    ASSERT_TRUE(RawNames::MakeRawFolder(folderBytes, {"out.pdf"}, content));
    JobRecord record = FullRecord();
    record.folder = DecodePath(folderBytes);
    record.output = DecodePath(folderBytes + "/out.pdf");
    // Decoding must have turned at least one byte into a U+DCxx unit; otherwise the test would not
    // reach the escape path at all.
    ASSERT_TRUE(record.folder.contains(QChar(char16_t(0xDCB2))));
    ASSERT_TRUE(report.writer->Append(record));

    const QJsonObject r = OnlyRecord(report);
    // EncodePath turns each U+DCxx unit back into its byte, so the written path must give back the
    // exact bytes of the folder on disk.
    EXPECT_EQ(EncodePath(r["folder"].toString()), folderBytes);
    EXPECT_EQ(EncodePath(r["output"].toString()), folderBytes + "/out.pdf");
    // A size is only given if the writer found the output through those raw bytes.
    EXPECT_EQ(r["bytes"], QJsonValue(content.size()));
}

QString Sha256Hex(const QByteArray& content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

QByteArray Pattern(qsizetype size)
{
    // The fill value is (i*7 + i/251) & 0xFF: i=1 gives 7, i=251 gives 1758 & 0xFF = 222. The
    // i/251 term shifts each block of 251 bytes, so the bytes do not repeat every 256. A read that
    // skipped or repeated a chunk would then change the hash.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The output file as the job leaves it: its size and hash when it was merged
// or already there, of any size; nothing for a job that left no output.
struct DigestCase {
    const char* what;
    Result result;
    qsizetype size; // -1: no file at the output path
    bool digested;
};

void PrintTo(const DigestCase& c, std::ostream* os)
{
    *os << c.what;
}

class JobReportDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(JobReportDigest, GivesTheOutputsSizeAndHash)
{
    const DigestCase& c = GetParam();
    Report report;
    // A size of -1 still needs content for the expectation, so it becomes an empty pattern; no
    // file is written for it below.
    const QByteArray content = Pattern(std::max<qsizetype>(c.size, 0));
    JobRecord record = FullRecord();
    record.result = c.result;
    record.output = report.File(QStringLiteral("out.pdf"));
    // Only non-negative sizes create the file, so case -1 leaves the output path empty.
    if (c.size >= 0) {
        ASSERT_TRUE(WriteAll(record.output, content));
    }
    ASSERT_TRUE(report.writer->Append(record));

    const QJsonObject r = OnlyRecord(report);
    // A digest is expected only for merged or already-there outputs that exist, even an empty one.
    // Failed or stopped jobs get null even when a file is left at the path.
    if (c.digested) {
        EXPECT_EQ(r["bytes"], QJsonValue(content.size())) << c.what;
        EXPECT_EQ(r["sha256"], QJsonValue(Sha256Hex(content))) << c.what;
    } else {
        EXPECT_EQ(r["bytes"], kNull) << c.what;
        EXPECT_EQ(r["sha256"], kNull) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobReportDigest,
    ::testing::Values(DigestCase{"a small merged output", Result::Merged, 1000, true},
                      DigestCase{"an output larger than one read", Result::Merged, 300 * 1024 + 17, true},
                      DigestCase{"an empty output", Result::Merged, 0, true},
                      DigestCase{"an output that was already there", Result::Exists, 4096, true},
                      DigestCase{"a merged output that is gone", Result::Merged, -1, false},
                      DigestCase{"a failed job's leftover file", Result::Failed, 1000, false},
                      DigestCase{"a stopped job's leftover file", Result::Stopped, 1000, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(JobReport, OutputThatIsNoRegularFileHasNoDigest)
{
    Report report;
    JobRecord record = FullRecord();
    record.output = report.File(QStringLiteral("fifo.pdf"));
    // A named pipe at the output path: it is not a regular file, and opening it for reading could
    // wait for a writer.
    ASSERT_EQ(mkfifo(QFile::encodeName(record.output).constData(), 0600), 0);
    ASSERT_TRUE(report.writer->Append(record)); // returns: a FIFO does not hold the worker
    EXPECT_EQ(OnlyRecord(report)["bytes"], kNull);
}

TEST(JobReport, RecordsFromManyThreadsAreAllThereAndWhole)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    Report report;
    const QByteArray content = Pattern(5000);
    const QString output = report.File(QStringLiteral("shared.pdf"));
    ASSERT_TRUE(WriteAll(output, content));
    // Lines of some kilobytes, so that records written into each other show.
    const QString reason = QString(3000, QLatin1Char('r'));

    std::vector<std::thread> threads;
    // Counted across all threads, since each thread calls Append on the same writer.
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                JobRecord record = FullRecord();
                record.name = QStringLiteral("t%1-%2").arg(t).arg(i);
                record.output = output;
                record.reason = reason;
                if (!report.writer->Append(record))
                    ++refused;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // 8 threads × 500 records is 4000 jobs, all counted as merged, with no exists, failed or
    // stopped ones.
    ASSERT_TRUE(report.writer->Finish(RunSummary{kThreads * kPerThread, kThreads * kPerThread, 0, 0, 0, 9.0, 0}));
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(report.errors.isEmpty());

    const QList<QByteArray> lines = Lines(report.path);
    // 4000 job lines plus one summary line. Any record cut or mixed into another would change this
    // count or fail to parse below.
    ASSERT_EQ(lines.size(), kThreads * kPerThread + 1);
    QSet<QString> names;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        const QJsonObject r = Parsed(lines[i]);
        ASSERT_EQ(r["type"], QJsonValue("job")) << i;
        ASSERT_EQ(r["reason"], QJsonValue(reason)) << i;
        // Every record hashes the same 5000-byte file, so each digest must match even when threads
        // read it at the same time.
        ASSERT_EQ(r["sha256"], QJsonValue(Sha256Hex(content))) << i;
        names.insert(r["name"].toString());
    }
    QSet<QString> appended;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            appended.insert(QStringLiteral("t%1-%2").arg(t).arg(i));
    // Equal sets, together with the 4000 job lines counted above, mean each name appears exactly
    // once: none lost, none duplicated.
    EXPECT_EQ(names, appended);
    EXPECT_EQ(Parsed(lines.last())["type"], QJsonValue("summary"));
}

TEST(JobReport, SummaryComesLastWithTheRunsCounts)
{
    Report report;
    ASSERT_TRUE(report.writer->Append(FullRecord()));
    // Counts 6 + 2 + 1 + 1 add up to the total of 10; exit status 3 is passed through.
    ASSERT_TRUE(report.writer->Finish(RunSummary{10, 6, 2, 1, 1, 75.25, 3}));

    const QByteArray text = ReadAll(report.path);
    // The summary is itself a whole line, ending with its newline.
    EXPECT_TRUE(text.endsWith('\n'));
    const QList<QByteArray> lines = Lines(report.path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(Parsed(lines[1]), (QJsonObject{{"type", "summary"},
                                             {"total", 10},
                                             {"merged", 6},
                                             {"exists", 2},
                                             {"failed", 1},
                                             {"stopped", 1},
                                             {"seconds", 75.25},
                                             {"exit_status", 3}}));
}

TEST(JobReport, ReplacesAnEarlierReportInOneStep)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.jsonl"));
    const QString earlier = dir.filePath(QStringLiteral("earlier.jsonl"));
    ASSERT_TRUE(WriteAll(path, "{\"type\":\"job\",\"name\":\"from the run before\"}\n"));
    // A second name for the earlier file: a report written into that file
    // (truncated, then filled) would change it too; a replacement does not.
    ASSERT_EQ(link(QFile::encodeName(path).constData(), QFile::encodeName(earlier).constData()), 0);

    QString error;
    const auto writer = JobReportWriter::Create(path, error);
    ASSERT_NE(writer, nullptr) << error.toStdString();
    // Create leaves an empty file at the path at once, before any record is appended.
    EXPECT_EQ(ReadAll(path), QByteArray());
    ASSERT_TRUE(writer->Append(FullRecord()));

    // The second name still holds the earlier contents, so the report went into a new file at the
    // path rather than being written into the old one.
    EXPECT_EQ(ReadAll(earlier), "{\"type\":\"job\",\"name\":\"from the run before\"}\n");
    const QList<QByteArray> lines = Lines(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(Parsed(lines[0])["name"], QJsonValue(QStringLiteral("2019年")));
    // Only the two names remain, so no temporary file is left beside the report.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"earlier.jsonl", "report.jsonl"}));
}

TEST(JobReport, PathInAMissingFolderFailsWithTheReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/report.jsonl"));
    QString error;
    EXPECT_EQ(JobReportWriter::Create(path, error), nullptr);
    EXPECT_FALSE(error.isEmpty());
    // Create fails without making the missing folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

// A record that the disk takes only part of is cut back, so the file holds
// whole lines only; the failure is told once, and records go on once there
// is room again.
TEST(JobReport, RecordThatFailsPartWayLeavesNoHalfLine)
{
    Report report;
    JobRecord first = FullRecord();
    first.name = QStringLiteral("first");
    ASSERT_TRUE(report.writer->Append(first));
    const QByteArray before = ReadAll(report.path);
    {
        // This allows only 20 bytes past the first record. FullRecord's line is far longer, so the
        // next append can be written only in part.
        FileSizeLimit limit(rlim_t(before.size() + 20)); // room for part of the next record
        EXPECT_FALSE(report.writer->Append(FullRecord()));
        // The partly written record has been cut back off, leaving the file exactly as it was
        // after the first record.
        EXPECT_EQ(ReadAll(report.path), before);
        EXPECT_FALSE(report.writer->Append(FullRecord()));
        // The summary is refused under the limit as well.
        EXPECT_FALSE(report.writer->Finish(RunSummary{}));
    }
    // The limit ends with the block, but the file still holds only the first record.
    EXPECT_EQ(ReadAll(report.path), before);
    // Three failed calls produce a single reported error.
    EXPECT_EQ(report.errors.size(), 1) << report.errors.join(QLatin1Char('|')).toStdString();

    JobRecord last = FullRecord();
    last.name = QStringLiteral("last");
    // With room again, appending works without making a new writer, and the record follows
    // directly after the first one.
    ASSERT_TRUE(report.writer->Append(last));
    const QList<QByteArray> lines = Lines(report.path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(Parsed(lines[0])["name"], QJsonValue("first"));
    EXPECT_EQ(Parsed(lines[1])["name"], QJsonValue("last"));
}

} // namespace
