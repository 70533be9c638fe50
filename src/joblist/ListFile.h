#pragma once
#include "common/ThreadFlags.h"

#include <QString>

#include <optional>
#include <vector>

class JobList;
class JobStore;

// List files: one job per line, "name$path$status", CR LF line ends, in the
// locale's character set.
namespace ListFile {

// A written line longer than this (in UTF-16 units, before conversion) would be
// refused by every reader: such a row is left out of the file.
constexpr qsizetype kMaxWrittenLineChars = 10239;
// Reading limits. A longer line (line feed included) yields no job, and no part
// of it is read as a line of its own; so does a line whose name or path is
// longer than its limit. A longer third field is cut.
constexpr qsizetype kMaxReadLineBytes = 5549;
constexpr qsizetype kMaxNameChars = 1254;
constexpr qsizetype kMaxPathChars = 1254;
constexpr qsizetype kMaxOutputChars = 499;

struct ListLine {
    QString name;
    QString path;
    QString output;
};

// Splits one line as read (its line feed included, when it has one).
// A line shaped as this program writes it comes back as it was written: the
// third field is what follows the last "$", and the "$" before it that leaves a
// name without "/" which is the path's last component splits name from path.
// Any other line is split as lists always were: the name up to the first "$"
// (at least one character); the path up to the next "$" or to the end of the
// line, line feed and all, when there is none (at least one character). After
// the "$" that ends the path: white space skipped, the following run of
// characters that are not white space (may be empty).
std::optional<ListLine> ParseListLine(const QString& line);

// Why a row was not written. The format has no escaping: a line break inside a
// field would end the line there and let the rest read as rows of its own.
enum class LeftOutReason { TooLong, LineBreak };
struct LeftOutRow {
    QString name;
    LeftOutReason reason;
};

// The cells of one row that a list file holds.
struct ListRow {
    QString name;
    QString path;
    QString status;
};
// Any thread. The rows top to bottom as they stand now; cheap (the texts are
// shared, not copied), so the window can take them and write them elsewhere.
std::vector<ListRow> TakeRows(const JobStore& model);

// Any thread. Writes `rows` like SaveList below.
bool SaveRows(const std::vector<ListRow>& rows, const QString& path, std::vector<LeftOutRow>* leftOut = nullptr);

// Any thread. Writes the rows top to bottom (columns 0, 1 and 3) to `path`,
// replacing the file atomically. Rows whose line would be too long, or with a
// line feed or carriage return in any field, are left out and, when asked,
// listed in `leftOut`. False, with the file untouched, when the list is empty,
// when the file is being imported (in this process or, through its shared
// lock, in another), or when it cannot be written.
bool SaveList(const JobStore& model, const QString& path, std::vector<LeftOutRow>* leftOut = nullptr);

enum class LoadResult {
    Completed, // read to its end
    NotOpened, // the list was left as it was
    NotAList,  // the file holds no list (binary, not text of the list's
               // character set, or no line that yields a job): the list was
               // left as it was
    Stopped,   // a stop was asked for; the rows read so far stay
    Failed,    // a read error; the rows read so far stay
};

// Any thread. Whether `path` can be read as a list, without reading it into
// one: Completed when LoadList would replace the list with its jobs (a file
// of blank lines only is an empty list), else why not.
LoadResult CheckListFile(const QString& path);

// Import thread. Replaces the list with the jobs of `path`: every job waits,
// with the line's third field as its output cell; a path already read is
// skipped. The file is read through once first, and a file that is no list
// leaves the list as it was. Holds a shared lock on the file while reading, so
// no writer replaces it meanwhile. Checks `flags` for a stop (value 4 or 8)
// before every line.
LoadResult LoadList(const QString& path, JobList& jobs, const ThreadFlagWord& flags);

// Marks a file as being imported by this process for as long as it lives:
// SaveList writes nothing to it meanwhile.
class ImportMarker {
public:
    explicit ImportMarker(const QString& path);
    ~ImportMarker();
    ImportMarker(const ImportMarker&) = delete;
    ImportMarker& operator=(const ImportMarker&) = delete;

    static bool IsBeingImported(const QString& path);
    // Whether two paths name the same file, the way the marker compares them.
    static bool IsSameFile(const QString& a, const QString& b);

private:
    QString m_key;
};

} // namespace ListFile
