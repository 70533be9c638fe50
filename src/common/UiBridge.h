#pragma once
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <variant>

// Runs calls from background threads on the thread that owns the bridge (the UI
// thread), one at a time, and waits for each to finish: the way worker, scan and
// import threads read and write the job list. Close() refuses further calls and
// releases every waiting caller at once, so a window that goes away never waits
// on a worker that waits on the window.
class UiBridge : public QObject {
    Q_OBJECT
public:
    explicit UiBridge(QObject* parent = nullptr);
    ~UiBridge() override;

    template <typename F>
    using ResultOf = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate,
                                        std::invoke_result_t<F&>>;

    // Runs f on the owner thread and returns its result (std::monostate for a
    // void f); std::nullopt when the bridge is closed, before or while waiting.
    template <typename F>
    std::optional<ResultOf<F>> Call(F f)
    {
        using R = std::invoke_result_t<F&>;
        if (QThread::currentThread() == thread()) {
            if constexpr (std::is_void_v<R>) {
                f();
                return std::monostate{};
            } else {
                return f();
            }
        }
        auto result = std::make_shared<std::optional<ResultOf<F>>>();
        const bool done = Dispatch([result, fn = std::move(f)]() mutable {
            if constexpr (std::is_void_v<R>) {
                fn();
                result->emplace();
            } else {
                result->emplace(fn());
            }
        });
        // Read the result only when the call finished: after a close the work
        // may still be running.
        if (!done)
            return std::nullopt;
        return std::move(*result);
    }

    void Close();
    bool IsClosed() const;

private:
    // One waiting caller. Each has its own condition variable, so finishing a
    // call wakes only its caller, not every worker waiting on the bridge.
    struct PendingCall {
        std::condition_variable cv;
        bool finished = false;
    };
    struct Shared {
        std::mutex mutex;
        std::unordered_set<PendingCall*> waiting; // woken by Close()
        bool closed = false;
    };

    // Queues work on the owner thread and waits until it ran (true) or the
    // bridge closed (false).
    bool Dispatch(std::function<void()> work);

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};
