#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdio>

class JobStore;
class RunRecorder;

// How far a headless run is, on standard error: on a terminal one line kept up
// to date (done/total, failures, jobs per second, time left); elsewhere (a
// log file, a scheduler's output) a plain line every few seconds.
class ProgressLine : public QObject {
    Q_OBJECT
public:
    // `out` is standard error unless a test gives another stream.
    ProgressLine(const JobStore& jobs, const RunRecorder& recorder, std::FILE* out = stderr);
    ~ProgressLine() override;

    // The run has started: the jobs waiting now are its total.
    void Start();
    // The run has ended: the last figures, ending the line.
    void Finish();

    struct Figures {
        int done = 0;
        int total = 0;
        int failed = 0;
        double seconds = 0;
    };
    // "1234/100000 done, 3 failed, 45.2 jobs/s, 0:36:12 left"
    static QString Compose(const Figures& figures);

private:
    void Show(bool last);
    Figures Now() const;

    const JobStore& m_jobs;
    const RunRecorder& m_recorder;
    std::FILE* m_out;
    bool m_terminal = false;
    bool m_started = false;
    bool m_finished = false;
    int m_total = 0;
    int m_endedBefore = 0;
    QElapsedTimer m_since;
    QTimer m_timer;
};
