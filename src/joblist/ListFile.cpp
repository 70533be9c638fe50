#include "joblist/ListFile.h"

#include "common/CodePage.h"
#include "common/PathCodec.h"
#include "joblist/JobList.h"
#include "joblist/JobStore.h"
#include "joblist/TextModeLines.h"
#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/FileLock.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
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

// Opens an existing file without blocking on special files; -1 with errno set.
int OpenExisting(const QString& path)
{
    // The same encoding as the atomic writer's, so both reach the same file.
    return ::open(EncodePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
        const QByteArray bytes = UnicodeToAscii(line);
        if (bytes.isEmpty())
            continue;
        content += bytes;
        content += "\r\n";
    }
    return content;
}

} // namespace

namespace {

// The third field as a reader takes it: white space skipped, then the run of
// characters that are not white space, cut to its limit.
QString ThirdField(const QString& line, qsizetype from)
{
    qsizetype start = from;
    while (start < line.size() && line.at(start).isSpace())
        ++start;
    qsizetype end = start;
    while (end < line.size() && !line.at(end).isSpace())
        ++end;
    return line.mid(start, std::min(end - start, kMaxOutputChars));
}

// The rule every list file was read with: name up to the first "$", path up to
// the next.
std::optional<ListLine> SplitAtFirstDollars(const QString& line)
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
    if (secondDollar >= 0)
        out.output = ThirdField(line, secondDollar + 1);
    return out;
}

// A line this program writes is name + "$" + path + "$" + status, where the
// name is the path's last component: no "/" in it, and the path is the name or
// ends with "/" and the name. Names and paths may hold "$" of their own, the
// status never does; so the status follows the last "$", and in front of it
// at most one "$" splits name from path that way (a longer name would have to
// hold the "/" that precedes the shorter one). `fits` says whether the line
// has that shape; one that has it but whose fields pass their limits yields no job.
std::optional<ListLine> SplitAsWritten(const QString& line, bool& fits)
{
    fits = false;
    const qsizetype lastDollar = line.lastIndexOf(QLatin1Char('$'));
    if (lastDollar <= 0)
        return std::nullopt;
    const QStringView rest = QStringView(line).left(lastDollar);
    // The name has at least one character, so the first "$" to try is not the first one.
    for (qsizetype split = rest.indexOf(QLatin1Char('$'), 1); split > 0;
         split = rest.indexOf(QLatin1Char('$'), split + 1)) {
        const QStringView name = rest.left(split);
        if (name.contains(QLatin1Char('/')))
            break; // every longer name holds this "/" too
        const QStringView path = rest.mid(split + 1);
        const bool nameEndsPath = path == name
                                  || (path.size() > name.size() && path.endsWith(name)
                                      && path.at(path.size() - name.size() - 1) == QLatin1Char('/'));
        if (!nameEndsPath)
            continue;
        fits = true;
        if (name.size() > kMaxNameChars || path.size() > kMaxPathChars)
            return std::nullopt;
        return ListLine{name.toString(), path.toString(), ThirdField(line, lastDollar + 1)};
    }
    return std::nullopt;
}

} // namespace

std::optional<ListLine> ParseListLine(const QString& line)
{
    bool written = false;
    std::optional<ListLine> out = SplitAsWritten(line, written);
    return written ? out : SplitAtFirstDollars(line);
}

std::vector<ListRow> TakeRows(const JobStore& model)
{
    std::vector<ListRow> rows;
    rows.reserve(static_cast<std::size_t>(model.RowCount()));
    model.VisitRows([&rows](const JobStore::Row& row) {
        rows.push_back({row.cells[COL_NAME], row.cells[COL_PATH], JobStateText(row.state)});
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
    FileDescriptor existing(OpenExisting(path));
    FileLock lock;
    if (existing.Get() >= 0) {
        if (!IsRegularFile(existing.Get()))
            return false;
        lock = FileLock::TryLock(existing.Get(), FileLock::Mode::Exclusive);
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

namespace {

bool IsBlank(const QByteArray& bytes)
{
    for (const char c : bytes)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            return false;
    return true;
}

bool IsPlainAscii(const QByteArray& bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool HasEscapedByte(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return IsEscapedByte(c); });
}

// Reads the open file once to see whether it is a list at all, before the list
// is touched: text without NUL bytes in the list's character set, with at least
// one line that yields a job. Bytes that do not decode may stand in a job's
// name and path (folder names in another character set), but a line that
// yields no job and does not decode is no list's. A file of nothing but blank
// lines is an empty list. Completed, NotAList, Stopped; throws ReadError.
LoadResult InspectList(int fd, const ThreadFlagWord* flags)
{
    TextModeLines lines(fd, kMaxReadLineBytes);
    QByteArray bytes;
    bool tooLong = false;
    bool anyJob = false;
    bool anyText = false;
    while (lines.Next(bytes, tooLong)) {
        if (flags && IsStopRequested(*flags))
            return LoadResult::Stopped;
        if (lines.SawNulByte())
            return LoadResult::NotAList;
        if (tooLong || !IsBlank(bytes))
            anyText = true;
        if (tooLong || IsBlank(bytes) || (anyJob && IsPlainAscii(bytes)))
            continue; // plain ASCII always decodes
        const QString text = AsciiToUnicode(bytes);
        const bool job = ParseListLine(text).has_value();
        if (!job && HasEscapedByte(text))
            return LoadResult::NotAList;
        anyJob = anyJob || job;
    }
    if (lines.SawNulByte() || (anyText && !anyJob))
        return LoadResult::NotAList;
    return LoadResult::Completed;
}

// Takes the shared lock on an opened regular file; false when it cannot.
bool LockForReading(const FileDescriptor& file, FileLock& lock)
{
    if (file.Get() < 0 || !IsRegularFile(file.Get()))
        return false;
    lock = FileLock::TryLock(file.Get(), FileLock::Mode::Shared, kReadLockWaitMs);
    return lock.IsLocked();
}

} // namespace

LoadResult CheckListFile(const QString& path)
{
    FileDescriptor file(OpenExisting(path));
    FileLock lock; // let go before the descriptor closes
    if (!LockForReading(file, lock))
        return LoadResult::NotOpened;
    try {
        return InspectList(file.Get(), nullptr);
    } catch (const TextModeLines::ReadError&) {
        return LoadResult::Failed;
    }
}

LoadResult LoadList(const QString& path, JobList& jobs, const ThreadFlagWord& flags)
{
    FileDescriptor file(OpenExisting(path));
    FileLock lock; // let go before the descriptor closes
    if (!LockForReading(file, lock))
        return LoadResult::NotOpened;

    QByteArray bytes;
    bool tooLong = false;
    try {
        // The list is replaced only by a file that proved to be a list.
        const LoadResult shape = InspectList(file.Get(), &flags);
        if (shape != LoadResult::Completed)
            return shape;
        if (::lseek(file.Get(), 0, SEEK_SET) != 0)
            return LoadResult::Failed;

        jobs.RemoveAllJobs();
        TextModeLines lines(file.Get(), kMaxReadLineBytes);
        while (lines.Next(bytes, tooLong)) {
            if (IsStopRequested(flags))
                return LoadResult::Stopped;
            if (tooLong)
                continue;
            const std::optional<ListLine> line = ParseListLine(AsciiToUnicode(bytes));
            if (!line || !jobs.TryAddFolder(line->path))
                continue;
            jobs.InsertJob(line->name, line->path, line->output, JobState::Waiting());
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

bool ImportMarker::IsSameFile(const QString& a, const QString& b)
{
    return !a.isEmpty() && !b.isEmpty() && MarkerKey(a) == MarkerKey(b);
}

} // namespace ListFile
