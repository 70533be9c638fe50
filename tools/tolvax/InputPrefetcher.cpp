/*
 * Opens inputs in path order on a worker thread, which keeps at most m_ahead opened items queued
 * for Next. When ahead is 0, Next opens each input itself.
 */
#include "InputPrefetcher.h"

#include "rules/MergeFailure.h"

InputPrefetcher::InputPrefetcher(std::vector<std::string> paths, size_t ahead)
    : m_paths(std::move(paths))
    , m_ahead(ahead)
{
    if (m_ahead > 0)
        m_thread = std::thread([this] { Run(); });
}

InputPrefetcher::~InputPrefetcher()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    // m_stop is set under the lock so a waiting Run sees it. An Open already running finishes
    // before join returns.
    m_changed.notify_all();
    m_thread.join();
}

// Turns every failure into the item's problem, so one bad input does not end the worker thread.
InputPrefetcher::Item InputPrefetcher::Open(const std::string& path)
{
    Item item;
    item.path = path;
    try {
        item.input = OpenInput(path);
    } catch (const InputProblem& e) {
        item.problem = e.what();
        item.problemCode = e.code;
    } catch (const std::exception& e) {
        item.problem = e.what();
        item.problemCode = MergeFailureCode::kUnreadable;
    }
    return item;
}

void InputPrefetcher::Run()
{
    for (const std::string& path : m_paths) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_ready.size() < m_ahead; });
            if (m_stop)
                return;
        }
        // Opened outside the lock, so Next can take earlier items meanwhile.
        Item item = Open(path);
        {
            std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(item));
        }
        m_changed.notify_all();
    }
}

InputPrefetcher::Item InputPrefetcher::Next()
{
    if (!m_thread.joinable())
        return Open(m_paths.at(m_next++));
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_ready.empty(); });
    Item item = std::move(m_ready.front());
    m_ready.pop_front();
    lock.unlock();
    // Wakes Run, which may be waiting for a free slot in the queue.
    m_changed.notify_all();
    return item;
}
