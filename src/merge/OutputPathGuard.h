#pragma once
#include "common/ThreadFlags.h"

#include <QString>

// Two folders of the same name give the same output path when every output goes
// into one folder. While one job produces an output, no other job may delete or
// replace it: a job holds its output path from the overwrite check until its tool
// has ended, and a second job with the same path waits for it.
class OutputPathGuard {
public:
    // Waits while another job holds `outputPath`, checking `flags` every
    // kSamePathPollMs (the stop signal passes through), then holds the path
    // until destroyed.
    OutputPathGuard(const QString& outputPath, const ThreadFlagWord& flags);
    ~OutputPathGuard();
    OutputPathGuard(const OutputPathGuard&) = delete;
    OutputPathGuard& operator=(const OutputPathGuard&) = delete;

    // The form under which paths are compared: absolute, separators collapsed,
    // the folder resolved through symbolic links when it exists.
    static QString KeyOf(const QString& outputPath);
    static bool IsHeld(const QString& outputPath);

private:
    QString m_key;
};
