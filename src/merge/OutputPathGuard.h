#pragma once
#include "common/ThreadFlags.h"

#include <QString>

class Clock;

// Two folders of the same name give the same output path when every output goes
// into one folder. While one job produces an output, no other job may delete or
// replace it: a job holds its output path from the overwrite check until its tool
// has ended, and a second job with the same path waits for it.
class OutputPathGuard {
public:
    // Waits on `clock` while another job holds `outputPath`: until that job
    // lets go of it, or a stop is asked in `flags` (the stop signal passes
    // through). Then holds the path until destroyed.
    OutputPathGuard(const QString& outputPath, const ThreadFlagWord& flags, Clock& clock);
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
