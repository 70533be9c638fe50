#pragma once
#include <chrono>

// The time steps of a merge run, on the clock the run is given (Clock.h). They
// shape what the user sees in a row: a tool that ends at once shows about two
// seconds of progress.
namespace MergeTiming {
using std::chrono::milliseconds;

constexpr milliseconds kToolWait{100};       // one wait for the tool to end
constexpr milliseconds kProgressSleep{100};  // pause between two progress steps while the tool runs
constexpr milliseconds kFastCountStep{10};   // one step of the count after the tool has ended
constexpr milliseconds kWritingPause{1000};  // "生成PDF" shown after the count
constexpr milliseconds kStartStagger{100};   // between two worker starts
constexpr milliseconds kSlotDelayStep{10};   // a worker waits slot × this before its pass
constexpr milliseconds kIntervalPoll{100};   // countdown refresh during the pause before a job
constexpr milliseconds kSamePathPoll{100};   // another look at an output path another job holds

} // namespace MergeTiming
