#include "joblist/ListFile.h"

#include "common/CodePage.h"
#include "joblist/JobList.h"
#include "joblist/JobStore.h"
#include "joblist/TextModeLines.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ListFile {
namespace {

// A shared lock waits this long for a writer that is replacing the file.
constexpr int kReadLockWaitMs = 1000;

std::mutex g_importedLock;
QHash<QString, int> g_imported; // files being imported, by MarkerKey

QString MarkerKey(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// An open descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens an existing file without blocking on special files; -1 with errno set.
int OpenExisting(const QString& path)
{
    // The same encoding as the atomic writer's, so both reach the same file.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool IsRegularFile(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

QByteArray FormatList(const std::vector<ListRow>& rows, std::vector<LeftOutRow>& leftOut)
{
    QByteArray content;
    for (const ListRow& row : rows) {
        const QString line = row.name + QLatin1Char('$') + row.path + QLatin1Char('$') + row.status;
        if (HasLineBreak(line)) {
            leftOut.push_back({row.name, LeftOutReason::LineBreak});
            continue;
        }
        if (line.size() > kMaxWrittenLineChars) {
            leftOut.push_back({row.name, LeftOutReason::TooLong});
            continue;
        }
        const QByteArray bytes = UnicodeToAscii(line, CP_OEM);
        if (bytes.isEmpty())
            continue;
        content += bytes;
        content += "\r\n";
    }
    return content;
}

} // namespace

std::optional<ListLine> ParseListLine(const QString& line)
{
    const qsizetype firstDollar = line.indexOf(QLatin1Char('$'));
    if (firstDollar <= 0)
        return std::nullopt; // no name, or no "$" and so no path
    const qsizetype pathStart = firstDollar + 1;
    const qsizetype secondDollar = line.indexOf(QLatin1Char('$'), pathStart);
    const qsizetype pathEnd = secondDollar < 0 ? line.size() : secondDollar;
    if (pathEnd == pathStart)
        return std::nullopt;
    if (firstDollar > kMaxNameChars || pathEnd - pathStart > kMaxPathChars)
        return std::nullopt;

    ListLine out{line.left(firstDollar), line.mid(pathStart, pathEnd - pathStart), QString()};
    if (secondDollar >= 0) {
        qsizetype start = secondDollar + 1;
        while (start < line.size() && line.at(start).isSpace())
            ++start;
        qsizetype end = start;
        while (end < line.size() && !line.at(end).isSpace())
            ++end;
        out.output = line.mid(start, std::min(end - start, kMaxOutputChars));
    }
    return out;
}

std::vector<ListRow> TakeRows(const JobStore& model)
{
    std::vector<ListRow> rows;
    rows.reserve(static_cast<std::size_t>(model.RowCount()));
    model.VisitRows([&rows](const std::array<QString, COL_COUNT>& cells) {
        rows.push_back({cells[COL_NAME], cells[COL_PATH], cells[COL_STATUS]});
    });
    return rows;
}

bool SaveRows(const std::vector<ListRow>& rows, const QString& path, std::vector<LeftOutRow>* leftOut)
{
    if (rows.empty() || path.isEmpty())
        return false;
    if (ImportMarker::IsBeingImported(path))
        return false;
    // Writers exclude each other and any reader of the file they replace; a
    // refused lock counts as a file that cannot be opened.
    Descriptor existing(OpenExisting(path));
    FileLock lock;
    if (existing.get() >= 0) {
        if (!IsRegularFile(existing.get()))
            return false;
        lock = FileLock::TryLock(existing.get(), FileLock::Mode::Exclusive);
        if (!lock.IsLocked())
            return false;
    }
    std::vector<LeftOutRow> skipped;
    const bool written = WriteFileAtomically(path, FormatList(rows, skipped));
    if (leftOut)
        *leftOut = std::move(skipped);
    return written;
}

bool SaveList(const JobStore& model, const QString& path, std::vector<LeftOutRow>* leftOut)
{
    return SaveRows(TakeRows(model), path, leftOut);
}

LoadResult LoadList(const QString& path, JobList& jobs, const ThreadFlagWord& flags)
{
    Descriptor file(OpenExisting(path));
    if (file.get() < 0 || !IsRegularFile(file.get()))
        return LoadResult::NotOpened;
    const FileLock lock = FileLock::TryLock(file.get(), FileLock::Mode::Shared, kReadLockWaitMs);
    if (!lock.IsLocked())
        return LoadResult::NotOpened;

    jobs.RemoveAllJobs();
    TextModeLines lines(file.get(), kMaxReadLineBytes);
    QByteArray bytes;
    bool tooLong = false;
    try {
        while (lines.Next(bytes, tooLong)) {
            if (IsStopRequested(flags))
                return LoadResult::Stopped;
            if (tooLong)
                continue;
            const std::optional<ListLine> line = ParseListLine(AsciiToUnicode(bytes, CP_ANSI));
            if (!line || !jobs.TryAddFolder(line->path))
                continue;
            jobs.InsertJob(line->name, line->path, line->output, JobStatus::Waiting());
        }
    } catch (const TextModeLines::ReadError&) {
        return LoadResult::Failed;
    }
    return LoadResult::Completed;
}

ImportMarker::ImportMarker(const QString& path) : m_key(MarkerKey(path))
{
    std::lock_guard lock(g_importedLock);
    ++g_imported[m_key];
}

ImportMarker::~ImportMarker()
{
    std::lock_guard lock(g_importedLock);
    if (--g_imported[m_key] <= 0)
        g_imported.remove(m_key);
}

bool ImportMarker::IsBeingImported(const QString& path)
{
    const QString key = MarkerKey(path);
    std::lock_guard lock(g_importedLock);
    return g_imported.contains(key);
}

} // namespace ListFile
