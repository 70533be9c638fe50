// Runs the real tolvax binary for the tests.
#pragma once

#include "rules/MergeFailure.h"
#include "rules/MergeReport.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

struct TolvaxResult {
    int exitCode = -1;
    bool crashed = false;
    QString err;
    QByteArray errBytes; // the standard error as written
    QString out;
};

struct TolvaxRunOptions {
    int maxOpenFiles = 0;      // RLIMIT_NOFILE for the child, 0 = inherited
    QString pauseBeforeLinkMs; // TOLVAX_TEST_PAUSE_BEFORE_LINK_MS
    QStringList launcher;      // a program (and its arguments) that starts tolvax, e.g. the loader
};

QString TolvaxPath();
TolvaxResult RunTolvax(const QStringList& args, const TolvaxRunOptions& options = {});
// Prepares a process (not started) for tests that interrupt it.
void SetUpTolvax(QProcess& process, const QStringList& args, const TolvaxRunOptions& options = {});

// The failure line that ends a failed run's standard error, read back.
std::optional<MergeFailure> LastLineFailure(const QByteArray& err);
// The report that ends a merge's standard error, read back.
MergeReport Report(const QByteArray& err);
// A merge's standard error without the report that ends it.
QString WithoutReport(const QByteArray& err);
// Whether a merge's standard error holds its report and nothing else: no
// warning, no error.
bool OnlyReport(const QByteArray& err);

// Path helpers for building fixtures.
std::string Utf8(const QString& s);
bool Exists(const QString& path);
