/*
 * Test fixture that runs a FolderScanner over a temporary tree and records what it does. The
 * constructor collects every status text into a list guarded by a mutex. RunScan starts a scan and
 * waits for it to finish. Column then reads the job model row by row, and RunLog flushes the
 * activity log before reading run.log.
 */
#pragma once
#include "app/ActivityLog.h"
#include "app/StatusLine.h"
#include "joblist/FolderScan.h"
#include "joblist/JobList.h"
#include "support/TestDirs.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// A job list, a status line that remembers every text it showed, a scanner, and
// a temporary tree to scan; run.log goes to a temporary module folder.
class ScanFixture : public ::testing::Test {
protected:
    ScanFixture()
    {
        // DirectConnection runs the slot on whichever thread emits, including the scan thread.
        // Each text is therefore stored as it is emitted, with no event loop, and the mutex is
        // needed.
        QObject::connect(&status, &StatusLine::TextChanged, &status,
                         [this](const QString& text) {
                             QMutexLocker lock(&shownLock);
                             shown << text;
                         },
                         Qt::DirectConnection);
    }

    QString Root() const { return tree.path(); }
    // An empty rel gives the root itself, so MakeFolder("", files) puts files directly in the
    // root.
    QString PathOf(const QString& rel) const { return rel.isEmpty() ? Root() : Root() + QLatin1Char('/') + rel; }

    void MakeFolder(const QString& rel, const QStringList& files = {})
    {
        ASSERT_TRUE(QDir().mkpath(PathOf(rel)));
        for (const QString& name : files)
            ASSERT_TRUE(WriteAll(PathOf(rel) + QLatin1Char('/') + name, QByteArray()));
    }

    // Scans `path` to the end; false when it did not start or did not end.
    bool RunScan(const QString& path)
    {
        // Busy and AlreadyListed both count as not started.
        if (scanner->OnAddFolder(path) != FolderScanner::AddResult::Started)
            return false;
        // Waits at most 120000 ms, two minutes.
        return scanner->WaitForIdle(120000);
    }

    QStringList Column(int column)
    {
        QStringList out;
        for (int r = 0; r < jobs.Model()->rowCount(); ++r)
            out << jobs.Model()->Cell(r, column);
        return out;
    }

    QStringList Shown()
    {
        QMutexLocker lock(&shownLock);
        // Returns a copy taken under the lock, so the caller can iterate while the scan thread
        // appends.
        return shown;
    }

    QString RunLog()
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT only works in void functions.
        EXPECT_TRUE(ActivityLog::Flush());
        return QString::fromUtf8(ReadAll(module.File("run.log")));
    }

    TempModuleDir module;
    QTemporaryDir tree;
    JobList jobs;
    StatusLine status;
    QMutex shownLock;
    QStringList shown;
    // Declared last, so it is built after jobs and status and destroyed before them.
    std::unique_ptr<FolderScanner> scanner = std::make_unique<FolderScanner>(jobs, status);
};

// The exact line the scanner shows for a folder: Compose with an empty third argument.
inline QString Reported(const QString& name, const QString& text)
{
    return StatusLine::Compose(name, text, QString());
}

inline const QString kNoPdf = QStringLiteral("该目录没有pdf文件");
inline const QString kOnePdf = QStringLiteral("该目录仅有1个pdf文件");
// Both end messages end in a space.
inline const QString kScanDone = QStringLiteral("添加文件夹 执行完成 ");
inline const QString kScanStopped = QStringLiteral("添加文件夹 执行被终止 ");
