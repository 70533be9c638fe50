#include "merge/JobReport.h"

#include "common/PathCodec.h"
#include "platform/AppendWhole.h"
#include "platform/AtomicFile.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// The records are made with QJsonDocument: it writes text as UTF-8 and a lone
// surrogate, which is how an undecodable byte of a path is held, as its
// "\udcXX" escape, so a reader that turns such escapes back into bytes
// (Python's surrogateescape, PathCodec) gets the path the file system knows.

namespace {

constexpr qsizetype kHashChunk = 64 * 1024;

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct FileDigest {
    qint64 bytes = 0;
    QString sha256; // lower-case hex
};

// Opens a regular file for reading; O_NONBLOCK keeps a FIFO in its place from
// holding the caller, and changes nothing for a regular file.
FileDescriptor OpenRegularFile(const QString& path)
{
    FileDescriptor fd(::open(EncodePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return FileDescriptor();
    return fd;
}

// Size and SHA-256 of the file, read in chunks; nothing when it cannot be read
// to the end.
std::optional<FileDigest> DigestOf(const QString& path)
{
    const FileDescriptor fd = OpenRegularFile(path);
    if (fd.Get() < 0)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(kHashChunk, Qt::Uninitialized);
    FileDigest digest;
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk.data(), static_cast<size_t>(chunk.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), n));
        digest.bytes += n;
    }
    digest.sha256 = QString::fromLatin1(hash.result().toHex());
    return digest;
}

// The digest of the output a job leaves behind, when it leaves one.
std::optional<FileDigest> OutputDigest(const JobRecord& record)
{
    const bool leavesOutput =
        record.result == JobRecord::Result::Merged || record.result == JobRecord::Result::Exists;
    if (!leavesOutput || record.output.isEmpty())
        return std::nullopt;
    return DigestOf(record.output);
}

QString ResultName(JobRecord::Result result)
{
    switch (result) {
    case JobRecord::Result::Merged:
        return QStringLiteral("merged");
    case JobRecord::Result::Exists:
        return QStringLiteral("exists");
    case JobRecord::Result::Failed:
        return QStringLiteral("failed");
    case JobRecord::Result::Stopped:
        return QStringLiteral("stopped");
    }
    return QStringLiteral("failed");
}

QJsonValue TextOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue CountOrNull(int count)
{
    return count < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(count);
}

// Whole milliseconds: the clocks behind a job's time measure no finer.
QJsonValue Seconds(double seconds)
{
    return std::isfinite(seconds) ? QJsonValue(std::round(seconds * 1000) / 1000) : QJsonValue(QJsonValue::Null);
}

QJsonArray RenamedFieldsArray(const QList<JobRecord::RenamedField>& fields)
{
    QJsonArray array;
    for (const JobRecord::RenamedField& field : fields)
        array.append(QJsonObject{{"file", field.file}, {"from", field.from}, {"to", field.to}});
    return array;
}

QJsonArray LeftOutArray(const QList<JobRecord::LeftOut>& leftOut)
{
    QJsonArray array;
    for (const JobRecord::LeftOut& file : leftOut)
        array.append(QJsonObject{{"file", file.file}, {"count", file.count}});
    return array;
}

QByteArray Line(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray JobLine(const JobRecord& record, const std::optional<FileDigest>& digest)
{
    QJsonObject object{
        {"type", "job"},
        {"name", record.name},
        {"folder", record.folder},
        {"output", TextOrNull(record.output)},
        {"status", record.status},
        {"result", ResultName(record.result)},
        {"reason", TextOrNull(record.reason)},
        {"reason_code", TextOrNull(record.reasonCode)},
        {"inputs", CountOrNull(record.inputs)},
        {"pages", CountOrNull(record.pages)},
        {"bytes", digest ? QJsonValue(digest->bytes) : QJsonValue(QJsonValue::Null)},
        {"sha256", digest ? QJsonValue(digest->sha256) : QJsonValue(QJsonValue::Null)},
        {"seconds", Seconds(record.seconds)},
        {"renamed_fields", RenamedFieldsArray(record.renamedFields)},
        {"attachments_left_out", LeftOutArray(record.attachmentsLeftOut)},
    };
    if (record.renamedFieldsNotListed > 0)
        object.insert("renamed_fields_not_listed", record.renamedFieldsNotListed);
    return Line(object);
}

QByteArray SummaryLine(const RunSummary& summary)
{
    return Line(QJsonObject{
        {"type", "summary"},
        {"total", summary.total},
        {"merged", summary.merged},
        {"exists", summary.exists},
        {"failed", summary.failed},
        {"stopped", summary.stopped},
        {"seconds", Seconds(summary.seconds)},
        {"exit_status", summary.exitStatus},
    });
}

} // namespace

std::unique_ptr<JobReportWriter> JobReportWriter::Create(const QString& path, QString& error,
                                                         WriteErrorHandler onWriteError)
{
    // An empty file renamed over the old report replaces it in one step.
    if (!WriteFileAtomically(path, {}, &error))
        return nullptr;
    FileDescriptor file(::open(EncodePath(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (file.Get() < 0) {
        error = ErrorText(errno);
        return nullptr;
    }
    return std::unique_ptr<JobReportWriter>(new JobReportWriter(std::move(file), std::move(onWriteError)));
}

JobReportWriter::JobReportWriter(FileDescriptor file, WriteErrorHandler onWriteError)
    : m_file(std::move(file)), m_onWriteError(std::move(onWriteError))
{
}

bool JobReportWriter::Append(const JobRecord& record)
{
    return AppendLine(JobLine(record, OutputDigest(record)));
}

bool JobReportWriter::Finish(const RunSummary& summary)
{
    if (!AppendLine(SummaryLine(summary)))
        return false;
    if (::fdatasync(m_file.Get()) != 0) {
        TellFirstFailure(errno);
        return false;
    }
    return true;
}

bool JobReportWriter::AppendLine(const QByteArray& line)
{
    int failure = 0;
    {
        std::lock_guard lock(m_writeLock);
        if (!AppendWhole(m_file.Get(), line))
            failure = errno;
    }
    if (failure == 0)
        return true;
    TellFirstFailure(failure);
    return false;
}

void JobReportWriter::TellFirstFailure(int error)
{
    if (!m_failureTold.exchange(true) && m_onWriteError)
        m_onWriteError(ErrorText(error));
}
