/*
 * Reports a run's progress on a stream: Start takes the jobs waiting now as the total and the
 * recorder's ended count as a baseline, then a timer redraws; Finish stops it and draws once more.
 * On a terminal the line is rewritten every 250 ms, elsewhere a new line comes every 5 s.
 */
#include "app/ProgressLine.h"

#include "app/RunProgress.h"
#include "app/RunRecorder.h"
#include "joblist/JobStore.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kTerminalPeriodMs = 250;
constexpr int kPlainPeriodMs = 5000;

QString Duration(double seconds)
{
    // Rounded to whole seconds: 3725.4 s gives 1:02:05.
    const qint64 s = std::llround(seconds);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}
} // namespace

ProgressLine::ProgressLine(const JobStore& jobs, const RunRecorder& recorder, std::FILE* out)
    : m_jobs(jobs), m_recorder(recorder), m_out(out), m_terminal(isatty(fileno(out)) == 1)
{
    m_timer.setInterval(m_terminal ? kTerminalPeriodMs : kPlainPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Show(false); });
}

ProgressLine::~ProgressLine()
{
    Finish();
}

void ProgressLine::Start()
{
    m_total = RunProgress::Count(m_jobs).waiting;
    m_endedBefore = m_recorder.Tally().Ended();
    m_since.start();
    m_started = true;
    m_timer.start();
    Show(false);
}

void ProgressLine::Finish()
{
    // Runs at most once and only after Start, so the run's end, the session's close and the
    // destructor can all call it.
    if (!m_started || m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    Show(true);
}

ProgressLine::Figures ProgressLine::Now() const
{
    const RunRecorder::Counts counts = m_recorder.Tally();
    Figures figures;
    // Capped at the total: 10 ended before Start, 25 now and a total of 12 give 12.
    figures.done = std::min(counts.Ended() - m_endedBefore, m_total);
    figures.total = m_total;
    figures.failed = counts.Failed();
    figures.seconds = m_since.elapsed() / 1000.0;
    return figures;
}

QString ProgressLine::Compose(const Figures& f)
{
    QString line = QStringLiteral("%1/%2 done, %3 failed").arg(f.done).arg(f.total).arg(f.failed);
    // No rate before a job has ended or time has passed, which keeps the division below off zero.
    if (f.seconds <= 0 || f.done <= 0)
        return line;
    const double rate = f.done / f.seconds;
    line += QStringLiteral(", %1 jobs/s").arg(rate, 0, 'f', rate < 10 ? 2 : 1);
    if (f.done < f.total)
        line += QStringLiteral(", %1 left").arg(Duration((f.total - f.done) / rate));
    else
        line += QStringLiteral(", %1 in all").arg(Duration(f.seconds));
    return line;
}

void ProgressLine::Show(bool last)
{
    const QByteArray text = QStringLiteral("vellumark: %1").arg(Compose(Now())).toLocal8Bit();
    if (m_terminal)
        std::fprintf(m_out, "\r\033[K%s%s", text.constData(), last ? "\n" : "");
    else
        std::fprintf(m_out, "%s\n", text.constData());
    std::fflush(m_out);
}
