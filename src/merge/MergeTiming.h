#pragma once
#include <chrono>

// The time steps of a merge run. They shape what the user sees in a row (a tool
// that ends at once shows about two seconds of progress), so they are real in the
// program; tests may run them faster through the speed factor.
namespace MergeTiming {

constexpr int kToolWaitMs = 100;       // one wait for the tool to end
constexpr int kProgressSleepMs = 100;  // pause between two progress steps while the tool runs
constexpr int kFastCountStepMs = 10;   // one step of the count after the tool has ended
constexpr int kWritingPauseMs = 1000;  // "生成PDF" shown after the count
constexpr int kStartStaggerMs = 100;   // between two worker starts
constexpr int kSlotDelayStepMs = 10;   // a worker waits slot × this before its pass
constexpr int kIntervalPollMs = 100;   // countdown refresh during the pause before a job
constexpr int kSamePathPollMs = 100;   // stop check while another job holds the output path

// Every step above divided by `factor` (1 = real time). Tests only.
void SetSpeedFactorForTesting(int factor);
int Scaled(int milliseconds);

// Sleeps Scaled(milliseconds).
void SleepMs(int milliseconds);

} // namespace MergeTiming
