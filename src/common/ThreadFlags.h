#pragma once
#include <atomic>
#include <cstdint>

// The flag word of a background thread: bit 1 while the thread has been started
// and not yet collected, bit 8 when a stop is requested. Written by the UI thread,
// read by the thread it belongs to.
using ThreadFlagWord = std::atomic<std::uint32_t>;

constexpr std::uint32_t THREAD_RUNNING = 1;
constexpr std::uint32_t THREAD_STOP = 8;
constexpr std::uint32_t STOP_MASK = 12;

// Thrown inside a background thread when its stop was requested; it unwinds to
// the top of the thread, which reports its end.
struct MergeStopSignal {
    std::uint32_t flags;
};

inline bool IsStopRequested(const ThreadFlagWord& word)
{
    return (word.load(std::memory_order_acquire) & STOP_MASK) != 0;
}

inline void ThrowIfStopRequested(const ThreadFlagWord& word)
{
    const std::uint32_t value = word.load(std::memory_order_acquire);
    if (value & STOP_MASK)
        throw MergeStopSignal{value};
}
