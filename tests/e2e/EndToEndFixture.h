// A private copy of the built program, run as a user runs it, and the helpers
// the end-to-end tests share.
#pragma once
#include "support/TestDirs.h"
#include "tolvax/PdfFactory.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <unistd.h>

extern char** environ;

// A private copy of the installed program: vellumark and tolvax side by side in
// a temporary folder, so settings, run.log and Data/ land there.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"vellumark", "tolvax"}) {
            const QString target = Install(program);
            ASSERT_TRUE(QFile::copy(QStringLiteral(VM_BIN_DIR "/") + program, target)) << program;
            QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
        }
        out = tree.path() + QStringLiteral("/out");
        QDir().mkpath(out);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELLUMARK_UPDATE_URL"), QString());
        env.insert(QStringLiteral("VELLUMARK_NO_POWEROFF"), QStringLiteral("1"));
    }

    QString Install(const QString& name) const { return install.path() + QLatin1Char('/') + name; }

    void WriteSettings(int interval = 0) { WriteSettingsTo(Install("config/Setting.ini"), interval); }

    void WriteSettingsTo(const QString& file, int interval = 0)
    {
        WriteAll(file, "[VELLUMARK]\r\nMergeThreadCount=2\r\nSaveToType=0\r\nOverride=0\r\n"
                                                "Interval=" + QByteArray::number(interval) + "\r\nShutdownWindows=0\r\nSavePath="
                                                + out.toUtf8() + "\r\n");
    }

    // A folder of PDFs; file i has pages[i] pages marked "<folder>:<file>".
    QString MakeFolder(const QString& relative, const std::vector<std::pair<QString, int>>& files)
    {
        const QString dir = tree.path() + QLatin1Char('/') + relative;
        QDir().mkpath(dir);
        for (const auto& [name, pages] : files) {
            PdfPlan plan;
            plan.pages = pages;
            plan.marker = (relative + ":" + name).toStdString();
            WritePdf((dir + QLatin1Char('/') + name).toStdString(), plan);
        }
        return dir;
    }

    struct Result {
        int exitCode = -1;
        QString errors;
        QString output;
    };

    Result Run(const QStringList& arguments, int timeoutMs = 120000)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(Install("vellumark"), arguments);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "vellumark did not end";
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardError()), QString::fromUtf8(process.readAllStandardOutput())};
    }

    // Runs the installed program (or `program`) with arguments passed as they
    // are, bytes that are no valid text included (QProcess would re-encode
    // them); `extraEnv` entries ("NAME=value") are added to the environment.
    int RunWithRawArguments(const QList<QByteArray>& arguments, const QByteArray& program = {},
                            const QList<QByteArray>& extraEnv = {}, const QByteArray& workingDir = {})
    {
        QList<QByteArray> storage{program.isEmpty() ? QFile::encodeName(Install("vellumark")) : program};
        storage += arguments;
        std::vector<char*> argv;
        for (QByteArray& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        QList<QByteArray> envStorage{"QT_QPA_PLATFORM=offscreen", "VELLUMARK_UPDATE_URL=", "VELLUMARK_NO_POWEROFF=1"};
        envStorage += extraEnv;
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            const QByteArray name = entry.left(entry.indexOf('=') + 1);
            const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(),
                                              [&](const QByteArray& extra) { return extra.startsWith(name); });
            if (!entry.startsWith("QT_QPA_PLATFORM=") && !entry.startsWith("VELLUMARK_") && !replaced)
                envStorage << entry;
        }
        std::vector<char*> envp;
        for (QByteArray& e : envStorage)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!workingDir.isEmpty())
            posix_spawn_file_actions_addchdir_np(&actions, workingDir.constData());
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    static std::vector<std::string> Markers(const QString& pdf)
    {
        return ReadPdf(pdf.toStdString()).markers;
    }

    static std::vector<std::string> Expected(const QString& folder, const std::vector<std::pair<QString, int>>& files)
    {
        std::vector<std::string> markers;
        for (const auto& [name, pages] : files)
            for (int p = 0; p < pages; ++p)
                markers.push_back((folder + ":" + name).toStdString() + "-" + std::to_string(p));
        return markers;
    }

    // Makes the private copy an installed one: its folder read-only (the
    // variable stands in for the permission bits, which do not stop root), HOME
    // a fresh folder and the XDG variables unset, so the defaults below HOME apply.
    QString InstallReadOnly()
    {
        QFile::setPermissions(install.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        env.insert(QStringLiteral("VELLUMARK_TEST_READONLY_PROGRAM_DIR"), QStringLiteral("1"));
        const QString home = tree.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_STATE_HOME"));
        return home;
    }

    // Every entry below the program's folder with its size and time.
    QStringList InstallSnapshot() const
    {
        QStringList entries;
        QDirIterator it(install.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            entries << QStringLiteral("%1 %2 %3").arg(info.filePath()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
        }
        entries.sort();
        return entries;
    }

    void TearDown() override { QFile::setPermissions(install.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }

    QTemporaryDir install;
    QTemporaryDir tree;
    QString out;
    QProcessEnvironment env;
};

