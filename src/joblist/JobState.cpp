/*
 * Builds job states and turns them into the status texts of JobStatus and back. The texts for
 * counts 0 to 100 are made once and kept in a static array. A static hash maps every fixed phase
 * text and every count text back to its state, so FromText recovers the phase of a row read with a
 * text. StoppedAt freezes a state that is work in progress into Stopped, keeping the text it
 * showed.
 */
#include "joblist/JobState.h"

#include "joblist/JobStatus.h"

#include <QHash>

#include <algorithm>
#include <array>

namespace {
// Counting clamps into 0..kCountLimit, which keeps CountText's index inside the array.
constexpr int kCountLimit = 100;

// The count's texts, made once: a running job shows a new one every few
// milliseconds, and the list reads them far more often.
const QString& CountText(int percent)
{
    static const std::array<QString, kCountLimit + 1> texts = [] {
        std::array<QString, kCountLimit + 1> made;
        for (int n = 0; n <= kCountLimit; ++n)
            made[n] = JobStatus::Progress(n);
        return made;
    }();
    // percent must lie in 0..kCountLimit; it comes only from Counting, which clamps, or from a
    // Counting state's stored count.
    return texts[percent];
}

// Every phase's own text, counts included, with the state it shows.
const QHash<QString, JobState>& StatesByText()
{
    // Built on the first call; a function-local static is initialized once even when several
    // threads call at the same time.
    static const QHash<QString, JobState> states = [] {
        QHash<QString, JobState> made;
        for (const JobState& state :
             {JobState::Waiting(), JobState::Taken(), JobState::Writing(), JobState::Written(),
              JobState::OutputExists(), JobState::UnknownError(), JobState::ToolMissing(), JobState::Succeeded(),
              JobState::AlreadyDone(), JobState::Failed()})
            made.insert(JobStateText(state), state);
        // The text that Progress(42) makes maps back to Counting(42).
        for (int n = 0; n <= kCountLimit; ++n)
            made.insert(CountText(n), JobState::Counting(n));
        return made;
    }();
    return states;
}
} // namespace

JobState JobState::Counting(int percent)
{
    // Counting(150) holds 100 and Counting(-5) holds 0.
    return JobState(JobPhase::Counting, std::clamp(percent, 0, kCountLimit));
}

JobState JobState::StoppedAt(const JobState& shown)
{
    // A Counting(42) job becomes Stopped with the count text for 42 as its text; Waiting, final,
    // Stopped and Other states come back unchanged.
    return shown.IsInProgress() ? JobState(JobPhase::Stopped, 0, JobStateText(shown)) : shown;
}

JobState JobState::FromText(const QString& text)
{
    const auto known = StatesByText().constFind(text);
    if (known != StatesByText().cend())
        return known.value();
    // A text that holds the waiting text without being equal to it keeps its words but is Waiting,
    // so IsWaiting is true and a worker may take it.
    if (text.contains(JobStatus::Waiting()))
        return JobState(JobPhase::Waiting, 0, text);
    return JobState(JobPhase::Other, 0, text);
}

bool JobState::IsInProgress() const
{
    // Waiting, Succeeded, AlreadyDone, Failed, Stopped and Other fall to default, so StoppedAt
    // leaves them as they are.
    switch (m_phase) {
    case JobPhase::Taken:
    case JobPhase::Counting:
    case JobPhase::Writing:
    case JobPhase::Written:
    case JobPhase::OutputExists:
    case JobPhase::UnknownError:
    case JobPhase::ToolMissing:
        return true;
    default:
        return false;
    }
}

QString JobStateText(const JobState& state)
{
    switch (state.m_phase) {
    case JobPhase::Waiting:
        // A Waiting made by FromText shows the text it came with; Waiting() shows the plain
        // waiting text.
        return state.m_shown.isEmpty() ? JobStatus::Waiting() : state.m_shown;
    case JobPhase::Taken:
        return JobStatus::Taken();
    case JobPhase::Counting:
        return CountText(state.m_percent);
    case JobPhase::Writing:
        return JobStatus::Writing();
    case JobPhase::Written:
        return JobStatus::Written();
    case JobPhase::OutputExists:
        return JobStatus::OutputExists();
    case JobPhase::UnknownError:
        return JobStatus::UnknownError();
    case JobPhase::ToolMissing:
        return JobStatus::ToolMissing();
    case JobPhase::Succeeded:
        return JobStatus::Succeeded();
    case JobPhase::AlreadyDone:
        return JobStatus::AlreadyDone();
    case JobPhase::Failed:
        return JobStatus::Failed();
    case JobPhase::Stopped:
    case JobPhase::Other:
        return state.m_shown;
    }
    // Reached only by a phase value outside the enumerators.
    return state.m_shown;
}
