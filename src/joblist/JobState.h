#pragma once
#include <QString>

#include <utility>

// What a job is doing, or how it ended.
enum class JobPhase : quint8 {
    Waiting,      // the next worker that walks past it takes it
    Taken,        // a worker took it; the pause between jobs runs
    Counting,     // the merge program runs; the count stands at Percent()
    Writing,      // the count is over and the merge program still runs
    Written,      // the merge program has ended
    OutputExists, // the output was found there; AlreadyDone follows at once
    UnknownError, // no output was written; Failed follows at once
    ToolMissing,  // the merge program could not be started; Failed follows at once
    Succeeded,    // final: the merge program wrote the output
    AlreadyDone,  // final: the output was there and overwriting is off
    Failed,       // final: no output was written
    Stopped,      // its worker let go of it before its outcome: it keeps what it showed
    Other,        // a status text that names no phase, kept as it came
};

// A job's state. The engine decides by the phase; the text that the list,
// list files, run.log and the status line show is made from the state by
// JobStateText, the one place that knows which text a phase shows.
class JobState {
public:
    JobState() = default; // none: shows nothing and waits for nothing

    static JobState Waiting() { return JobState(JobPhase::Waiting); }
    static JobState Taken() { return JobState(JobPhase::Taken); }
    static JobState Counting(int percent);
    static JobState Writing() { return JobState(JobPhase::Writing); }
    static JobState Written() { return JobState(JobPhase::Written); }
    static JobState OutputExists() { return JobState(JobPhase::OutputExists); }
    static JobState UnknownError() { return JobState(JobPhase::UnknownError); }
    static JobState ToolMissing() { return JobState(JobPhase::ToolMissing); }
    static JobState Succeeded() { return JobState(JobPhase::Succeeded); }
    static JobState AlreadyDone() { return JobState(JobPhase::AlreadyDone); }
    static JobState Failed() { return JobState(JobPhase::Failed); }
    // A job whose work ended without an outcome (its worker stopped) keeps
    // showing what it showed; a state that is no work in progress stays as it is.
    static JobState StoppedAt(const JobState& shown);
    // The state a status text stands for, for a row that comes with a text: a
    // phase's own text gives that phase; any other text is kept to be shown as
    // it is, and waits when it holds "等待", as every such row always has.
    static JobState FromText(const QString& text);

    JobPhase Phase() const { return m_phase; }
    int Percent() const { return m_percent; }
    bool IsWaiting() const { return m_phase == JobPhase::Waiting; }
    // Taken until the outcome is written: a worker is on it.
    bool IsInProgress() const;

    bool operator==(const JobState&) const = default;

private:
    explicit JobState(JobPhase phase, int percent = 0, QString shown = {})
        : m_phase(phase), m_percent(percent), m_shown(std::move(shown))
    {
    }
    friend QString JobStateText(const JobState& state);

    JobPhase m_phase = JobPhase::Other;
    int m_percent = 0; // Counting
    QString m_shown;   // the text shown when it is not the phase's own
};

// The text a row shows for `state`, as the list, list files, run.log and the
// status line write it.
QString JobStateText(const JobState& state);
