// Reads the inputs on a second thread, a couple ahead of the one being
// copied: parsing the next file overlaps with copying the current one. Each
// input belongs to one thread at a time; the queue hands it over. With
// nothing to read ahead, each input is read by the caller when it asks.
#pragma once

#include "PdfMerger.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class InputPrefetcher {
public:
    struct Item {
        std::string path;
        std::optional<OpenedInput> input; // empty when the input is bad
        std::string problem;
        std::string_view problemCode;
    };

    // `ahead`: how many inputs may wait read; 0 for no second thread.
    InputPrefetcher(std::vector<std::string> paths, size_t ahead);
    ~InputPrefetcher();
    InputPrefetcher(const InputPrefetcher&) = delete;
    InputPrefetcher& operator=(const InputPrefetcher&) = delete;

    // The next input in the given order; call once per path.
    Item Next();

private:
    static Item Open(const std::string& path);
    void Run();

    std::vector<std::string> m_paths;
    size_t m_ahead;
    size_t m_next = 0; // without the thread: the next path to read
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_ready;
    bool m_stop = false;
    std::thread m_thread;
};
