#pragma once
#include "platform/FileDescriptor.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The report of a batch run: a JSON Lines file with one record per job,
// written as the job ends, so a run that is killed keeps what it did, and a
// summary record last.

// One job as it ended. Paths may hold escaped bytes (common/PathCodec.h).
struct JobRecord {
    enum class Result { Merged, Exists, Failed, Stopped };
    struct RenamedField {
        QString file, from, to;
    };
    struct LeftOut {
        QString file;
        int count = 0;
    };

    QString name;   // the job's name, as the list shows it
    QString folder; // the folder merged
    QString output; // the output path; empty when there is none
    QString status; // the row's final text
    Result result = Result::Failed;
    QString reason;   // why it failed; empty when there is nothing to say
    QString reasonCode; // the merge program's failure code (rules/MergeFailure.h); empty when none
    int inputs = -1;  // files merged; -1 when not known
    int pages = -1;   // pages of the output; -1 when not known
    double seconds = 0;
    QList<RenamedField> renamedFields;
    int renamedFieldsNotListed = 0; // renamed fields beyond those listed
    QList<LeftOut> attachmentsLeftOut;
};

struct RunSummary {
    int total = 0;
    int merged = 0;
    int exists = 0;
    int failed = 0;
    int stopped = 0;
    double seconds = 0;
    int exitStatus = 0;
};

// Writes the report. Every record is one line, appended with one write on a
// descriptor opened for appending; a write that fails part way is cut back, so
// the file only ever holds whole lines.
class JobReportWriter {
public:
    // Told the system's reason the first time a record cannot be written.
    using WriteErrorHandler = std::function<void(const QString& reason)>;

    // Creates the report at `path`, replacing any file there in one step. On
    // failure returns nullptr with the system's reason in `error`.
    static std::unique_ptr<JobReportWriter> Create(const QString& path, QString& error,
                                                   WriteErrorHandler onWriteError = {});

    // Appends the job's record; callable from many threads at once. The size
    // and SHA-256 of a merged or existing output are read here, on the calling
    // thread, before the record waits for its turn to be written. False when
    // the record could not be written (the file is left without it).
    bool Append(const JobRecord& record);
    // Appends the summary, after the last job's record, and flushes the file
    // to disk. False when either fails.
    bool Finish(const RunSummary& summary);

private:
    JobReportWriter(FileDescriptor file, WriteErrorHandler onWriteError);
    bool AppendLine(const QByteArray& line);
    void TellFirstFailure(int error);

    FileDescriptor m_file;
    std::mutex m_writeLock; // one record's write at a time
    WriteErrorHandler m_onWriteError;
    std::atomic<bool> m_failureTold{false};
};
