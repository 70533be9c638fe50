#include "joblist/ListFileManager.h"

#include "common/EventReporter.h"
#include "common/PathCodec.h"
#include "joblist/JobList.h"

#include <QFileInfo>

#include <functional>
#include <memory>

ListFileManager::ListFileManager(JobList& jobs, EventReporter& status, QObject* parent)
    : QObject(parent), m_jobs(jobs), m_status(status)
{
}

// The task asks a running import to stop and joins it.
ListFileManager::~ListFileManager() = default;

void ListFileManager::SetLastListFromSettings(const QString& path)
{
    SetCurrentList(path, false);
}

void ListFileManager::SetCurrentList(const QString& path, bool bound)
{
    const QString before = BoundListFile();
    m_strLastList = path;
    m_bBound = bound && !path.isEmpty();
    if (BoundListFile() != before)
        emit BoundListFileChanged(BoundListFile());
}

QString ListFileManager::ExportTo(const QString& chosenPath)
{
    m_jobs.Model()->Present(); // the file holds what the list shows
    if (m_jobs.Model()->rowCount() == 0 || chosenPath.isEmpty())
        return QString();
    QString path = chosenPath;
    if (QFileInfo(chosenPath).suffix().isEmpty())
        path += QStringLiteral(".list");
    FinishExport(-1);
    SetCurrentList(path, true);
    WriteInBackground(path, [this](bool, const std::vector<ListFile::LeftOutRow>& leftOut) {
        m_status.SetText(StatusText::ExportDone());
        ReportLeftOut(leftOut);
    });
    return path;
}

// Formatting and writing a long list would hold up the window: the rows are
// taken at once and written on the writer thread, one file after the other.
void ListFileManager::WriteInBackground(const QString& path, WriteDone done)
{
    FinishExport(-1);
    struct Outcome {
        bool written = false;
        std::vector<ListFile::LeftOutRow> leftOut;
    };
    auto rows = std::make_shared<const std::vector<ListFile::ListRow>>(ListFile::TakeRows(m_jobs.Store()));
    auto outcome = std::make_shared<Outcome>();
    const bool started = m_hExportThread.Start(
        [rows, path, outcome](const ThreadFlagWord&) {
            outcome->written = ListFile::SaveRows(*rows, path, &outcome->leftOut);
        },
        [outcome, done] { done(outcome->written, outcome->leftOut); });
    if (!started) {
        outcome->written = ListFile::SaveRows(*rows, path, &outcome->leftOut);
        done(outcome->written, outcome->leftOut);
    }
}

bool ListFileManager::FinishExport(int timeoutMs)
{
    return m_hExportThread.Join(timeoutMs);
}

ListFileManager::ImportResult ListFileManager::ImportFrom(const QString& path)
{
    if (IsImporting())
        return ImportResult::Busy;
    FinishExport(-1); // the file may be the one being written
    m_strListBeforeImport = m_strLastList;
    m_bBoundBeforeImport = m_bBound;
    SetCurrentList(path, true);
    m_importResult = ListFile::LoadResult::NotOpened;
    m_strImportPath = path;
    // Marked before the thread opens the file, so no autosave slips in between.
    m_importMarker = std::make_unique<ListFile::ImportMarker>(path);
    if (!m_hImportThread.Start([this, path](const ThreadFlagWord& flags) { ImportThreadProc(path, flags); },
                               [this] { OnImportDone(); })) {
        m_importMarker.reset();
        SetCurrentList(path, false); // nothing was read from it
    }
    return ImportResult::Started;
}

QString ListFileManager::NotAListMessage(const QString& path)
{
    return QStringLiteral("不是有效的列表文件：%1").arg(DisplayPath(path));
}

void ListFileManager::ImportThreadProc(const QString& path, const ThreadFlagWord& flags)
{
    m_bImporting = true;
    try {
        m_importResult = ListFile::LoadList(path, m_jobs, flags);
        m_bImporting = false;
    } catch (...) {
        m_importResult = ListFile::LoadResult::Failed;
    }
    try {
        m_status.ShowStatus(StatusText::ImportEnded(), QString(), QString(), true);
    } catch (...) {
    }
}

// The task has joined the thread and cleared its running bits.
void ListFileManager::OnImportDone()
{
    m_jobs.Model()->Present();
    m_bImporting = false;
    m_importMarker.reset();
    if (m_importResult == ListFile::LoadResult::NotAList && m_strLastList == m_strImportPath) {
        // The list was left as it was, and so is the file it belongs to; but
        // that file, if it is this one, was never read as a list now: it must
        // not be written over.
        const bool sameFile = ListFile::ImportMarker::IsSameFile(m_strListBeforeImport, m_strImportPath);
        SetCurrentList(m_strListBeforeImport, m_bBoundBeforeImport && !sameFile);
        emit ImportRefused(m_strImportPath);
    } else if (m_importResult != ListFile::LoadResult::Completed && m_strLastList == m_strImportPath) {
        // A list that was not read to the end must never replace the stored one.
        SetCurrentList(m_strLastList, false);
    }
    emit ImportDone();
}

bool ListFileManager::IsImporting() const
{
    return m_bImporting || m_hImportThread.IsRunning();
}

bool ListFileManager::WaitForImportIdle(int timeoutMs)
{
    return m_hImportThread.Join(timeoutMs) && !IsImporting();
}

bool ListFileManager::MayAutosave()
{
    m_jobs.Model()->Present();
    if (m_jobs.Model()->rowCount() == 0 || !m_bBound)
        return false;
    // A half-imported list never replaces the file it comes from.
    return !ListFile::ImportMarker::IsBeingImported(m_strLastList);
}

bool ListFileManager::Autosave()
{
    if (!MayAutosave())
        return false;
    bool written = false;
    WriteInBackground(m_strLastList, [this, &written](bool ok, const std::vector<ListFile::LeftOutRow>& leftOut) {
        written = ok;
        ReportLeftOut(leftOut);
    });
    FinishExport(-1); // runs the reply above before `written` goes
    return written;
}

bool ListFileManager::StartAutosave()
{
    if (IsExporting() || !MayAutosave())
        return false; // a write still going ends soon; the next round comes
    WriteInBackground(m_strLastList, [this](bool, const std::vector<ListFile::LeftOutRow>& leftOut) {
        ReportLeftOut(leftOut);
    });
    return true;
}

void ListFileManager::ReportLeftOut(const std::vector<ListFile::LeftOutRow>& rows)
{
    for (const ListFile::LeftOutRow& row : rows) {
        // The name itself may hold the line break; it must not break the log's lines.
        QString name = row.name;
        name.replace(QLatin1Char('\n'), QChar::ReplacementCharacter);
        name.replace(QLatin1Char('\r'), QChar::ReplacementCharacter);
        const QString why = row.reason == ListFile::LeftOutReason::LineBreak
                                ? QStringLiteral("含有换行符，未写入列表文件")
                                : QStringLiteral("内容过长，未写入列表文件");
        m_status.ShowStatus(name, why, QString(), true);
    }
}

bool ListFileManager::NeedsExportQuestion() const
{
    return m_jobs.Store().RowCount() > 0 && !m_bBound;
}

void ListFileManager::OnListCleared()
{
    SetCurrentList(QString(), false);
}
