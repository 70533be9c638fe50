/*
 * Starts the tolvax binary for the tests and reads back what it wrote to standard error.
 * SetUpTolvax prepares a QProcess with the test environment, an optional open-file limit and an
 * optional launcher; RunTolvax runs it with timeouts and collects exit code and output; the
 * remaining helpers split the report and the failure line off the end of standard error.
 */
#include "TolvaxRun.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <sys/resource.h>

QString TolvaxPath()
{
    return QStringLiteral(VM_BIN_DIR "/tolvax");
}

void SetUpTolvax(QProcess& process, const QStringList& args, const TolvaxRunOptions& options)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Cleared first so a value from the test runner's own environment never reaches the child.
    env.remove("TOLVAX_TEST_PAUSE_BEFORE_LINK_MS");
    if (!options.pauseBeforeLinkMs.isEmpty())
        env.insert("TOLVAX_TEST_PAUSE_BEFORE_LINK_MS", options.pauseBeforeLinkMs);
    process.setProcessEnvironment(env);
    if (options.maxOpenFiles > 0) {
        const rlim_t limit = static_cast<rlim_t>(options.maxOpenFiles);
        // The modifier runs in the child before tolvax starts, so only the child gets the limit.
        process.setChildProcessModifier([limit] {
            struct rlimit rl{limit, limit};
            setrlimit(RLIMIT_NOFILE, &rl);
        });
    }
    if (options.launcher.isEmpty()) {
        process.setProgram(TolvaxPath());
        process.setArguments(args);
    } else {
        process.setProgram(options.launcher.front());
        // The launcher's first item is the program; its other items come first, then tolvax's
        // path, then the arguments.
        process.setArguments(options.launcher.mid(1) + QStringList{TolvaxPath()} + args);
    }
}

TolvaxResult RunTolvax(const QStringList& args, const TolvaxRunOptions& options)
{
    QProcess process;
    SetUpTolvax(process, args, options);
    process.start();
    TolvaxResult r;
    // A start over 10 s or a run over 240 s is killed and counted as crashed, leaving exitCode at
    // -1.
    if (!process.waitForStarted(10000) || !process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
        r.crashed = true;
        return r;
    }
    r.crashed = process.exitStatus() != QProcess::NormalExit;
    r.exitCode = process.exitCode();
    r.errBytes = process.readAllStandardError();
    r.err = QString::fromUtf8(r.errBytes);
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    return r;
}

std::string Utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

bool Exists(const QString& path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

std::optional<MergeFailure> LastLineFailure(const QByteArray& err)
{
    // Drops one trailing newline and keeps what follows the last one: "a\nb\n" gives "b", and text
    // without a newline is kept whole.
    QByteArray last = err;
    if (last.endsWith('\n'))
        last.chop(1);
    last = last.mid(last.lastIndexOf('\n') + 1);
    return ParseMergeFailure(std::string_view(last.constData(), size_t(last.size())));
}

MergeReport Report(const QByteArray& err)
{
    return ParseMergeReport(std::string_view(err.constData(), size_t(err.size())));
}

QString WithoutReport(const QByteArray& err)
{
    const QByteArray report = QByteArray::fromStdString(FormatMergeReport(Report(err)));
    // Strips the report only when standard error ends with exactly its formatted text.
    return QString::fromUtf8(err.endsWith(report) ? err.chopped(report.size()) : err);
}

bool OnlyReport(const QByteArray& err)
{
    return Report(err).inputs >= 0 && WithoutReport(err).isEmpty();
}
