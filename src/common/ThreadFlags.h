#pragma once
#include <atomic>
#include <cstdint>

// The flag word of a background thread, kept by its BackgroundTask: the owner's
// thread starts, stops and collects through it, the thread itself reads it as
// its stop token.
using ThreadFlagWord = std::atomic<std::uint32_t>;

// Started and not yet collected.
constexpr std::uint32_t THREAD_RUNNING = 1;
// Two further bits cleared with the running bit when a thread is collected;
// nobody sets them, but the stop test honours the second.
constexpr std::uint32_t THREAD_RESERVED = 2;
constexpr std::uint32_t THREAD_STOP_ALT = 4;
// A stop was requested; stays in the word until the next start writes it anew.
constexpr std::uint32_t THREAD_STOP = 8;

// The bits that ask a thread to stop.
constexpr std::uint32_t STOP_MASK = THREAD_STOP_ALT | THREAD_STOP;
// The bits cleared once a thread's end has been handled.
constexpr std::uint32_t THREAD_COLLECTED_MASK = THREAD_RUNNING | THREAD_RESERVED | THREAD_STOP_ALT;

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
