#include "InputPrefetcher.h"

#include "rules/MergeFailure.h"

InputPrefetcher::InputPrefetcher(std::vector<std::string> paths, size_t ahead)
    : paths_(std::move(paths))
    , ahead_(std::max<size_t>(ahead, 1))
    , thread_([this] { run(); })
{
}

InputPrefetcher::~InputPrefetcher()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void InputPrefetcher::run()
{
    for (const std::string& path : paths_) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || ready_.size() < ahead_; });
            if (stop_)
                return;
        }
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
        {
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(item));
        }
        changed_.notify_all();
    }
}

InputPrefetcher::Item InputPrefetcher::next()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty(); });
    Item item = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return item;
}
