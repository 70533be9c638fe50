#pragma once
#include "app/ActivityLog.h"
#include "common/ModulePath.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A temporary folder that serves as the program's module folder for one test:
// settings, run.log and Data/ land inside it.
class TempModuleDir {
public:
    TempModuleDir() { SetModuleDirForTesting(m_dir.path()); }
    // Records still queued for run.log are written before the folder goes, or
    // they would bring it back.
    ~TempModuleDir()
    {
        ActivityLog::Flush();
        SetModuleDirForTesting(QString());
    }
    QString Path() const { return m_dir.path() + QLatin1Char('/'); }
    QString File(const QString& name) const { return Path() + name; }

private:
    QTemporaryDir m_dir;
};

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline bool WriteAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}
