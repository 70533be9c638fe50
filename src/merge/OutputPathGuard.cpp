#include "merge/OutputPathGuard.h"

#include "merge/MergeTiming.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
std::mutex g_lock;
std::condition_variable g_released;
QSet<QString> g_heldPaths;
}

QString OutputPathGuard::KeyOf(const QString& outputPath)
{
    const QFileInfo info(outputPath);
    const QString folder = info.absolutePath();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString base = canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
    return base + QLatin1Char('/') + info.fileName();
}

OutputPathGuard::OutputPathGuard(const QString& outputPath, const ThreadFlagWord& flags) : m_key(KeyOf(outputPath))
{
    const auto poll = std::chrono::milliseconds(MergeTiming::Scaled(MergeTiming::kSamePathPollMs));
    for (;;) {
        {
            std::unique_lock lock(g_lock);
            if (!g_heldPaths.contains(m_key)) {
                g_heldPaths.insert(m_key);
                return;
            }
            g_released.wait_for(lock, poll);
        }
        ThrowIfStopRequested(flags);
    }
}

OutputPathGuard::~OutputPathGuard()
{
    {
        std::lock_guard lock(g_lock);
        g_heldPaths.remove(m_key);
    }
    g_released.notify_all();
}

bool OutputPathGuard::IsHeld(const QString& outputPath)
{
    const QString key = KeyOf(outputPath);
    std::lock_guard lock(g_lock);
    return g_heldPaths.contains(key);
}
