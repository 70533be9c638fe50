#include "joblist/ListFileManager.h"

#include "app/ProductInfo.h"
#include "app/StatusLine.h"
#include "joblist/JobList.h"

#include <QFileInfo>
#include <QMetaObject>

ListFileManager::ListFileManager(JobList& jobs, StatusLine& status, QObject* parent)
    : QObject(parent), m_jobs(jobs), m_status(status), m_hImportThread(jobs)
{
}

ListFileManager::~ListFileManager()
{
    m_dwImportFlags.fetch_or(THREAD_STOP);
    m_hImportThread.Join();
}

void ListFileManager::SetLastListFromSettings(const QString& path)
{
    SetCurrentList(path, false);
}

QString ListFileManager::WindowTitle() const
{
    return m_bBound ? ProductInfo::TitleWithListFile(m_strLastList) : ProductInfo::Title();
}

void ListFileManager::SetCurrentList(const QString& path, bool bound)
{
    const QString before = WindowTitle();
    m_strLastList = path;
    m_bBound = bound && !path.isEmpty();
    if (WindowTitle() != before)
        emit TitleChanged(WindowTitle());
}

QString ListFileManager::ExportTo(const QString& chosenPath)
{
    if (m_jobs.Model()->rowCount() == 0 || chosenPath.isEmpty())
        return QString();
    QString path = chosenPath;
    if (QFileInfo(chosenPath).suffix().isEmpty())
        path += QStringLiteral(".list");
    std::vector<ListFile::LeftOutRow> leftOut;
    ListFile::SaveList(*m_jobs.Model(), path, &leftOut);
    SetCurrentList(path, true);
    m_status.SetText(QStringLiteral("导出完成"));
    ReportLeftOut(leftOut);
    return path;
}

ListFileManager::ImportResult ListFileManager::ImportFrom(const QString& path)
{
    if (IsImporting())
        return ImportResult::Busy;
    SetCurrentList(path, true);
    m_dwImportFlags = THREAD_RUNNING;
    m_importResult = ListFile::LoadResult::NotOpened;
    m_strImportPath = path;
    // Marked before the thread opens the file, so no autosave slips in between.
    m_importMarker = std::make_unique<ListFile::ImportMarker>(path);
    if (!m_hImportThread.Start([this, path] { ImportThreadProc(path); })) {
        m_dwImportFlags.fetch_and(~THREAD_RUNNING);
        m_importMarker.reset();
        SetCurrentList(path, false); // nothing was read from it
    }
    return ImportResult::Started;
}

void ListFileManager::ImportThreadProc(const QString& path)
{
    m_bImporting = true;
    try {
        m_importResult = ListFile::LoadList(path, m_jobs, m_dwImportFlags);
        m_bImporting = false;
    } catch (...) {
        m_importResult = ListFile::LoadResult::Failed;
    }
    try {
        m_status.ShowStatus(QStringLiteral("导入文档线程结束！"), QString(), QString(), true);
    } catch (...) {
    }
    QMetaObject::invokeMethod(this, &ListFileManager::OnImportDone, Qt::QueuedConnection);
}

void ListFileManager::OnImportDone()
{
    m_hImportThread.Join();
    m_dwImportFlags.fetch_and(~std::uint32_t(7));
    m_bImporting = false;
    m_importMarker.reset();
    // A list that was not read to the end must never replace the stored one.
    if (m_importResult != ListFile::LoadResult::Completed && m_strLastList == m_strImportPath)
        SetCurrentList(m_strLastList, false);
    emit ImportDone();
}

bool ListFileManager::IsImporting() const
{
    return m_bImporting || (m_dwImportFlags.load() & THREAD_RUNNING) != 0;
}

bool ListFileManager::WaitForImportIdle(int timeoutMs)
{
    return ServeEventsUntil([this] { return !IsImporting(); }, timeoutMs);
}

bool ListFileManager::Autosave()
{
    if (m_jobs.Model()->rowCount() == 0 || !m_bBound)
        return false;
    if (ListFile::ImportMarker::IsBeingImported(m_strLastList))
        return false; // a half-imported list never replaces the file it comes from
    std::vector<ListFile::LeftOutRow> leftOut;
    const bool written = ListFile::SaveList(*m_jobs.Model(), m_strLastList, &leftOut);
    ReportLeftOut(leftOut);
    return written;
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
    return m_jobs.Model()->rowCount() > 0 && !m_bBound;
}

void ListFileManager::OnListCleared()
{
    SetCurrentList(QString(), false);
}
