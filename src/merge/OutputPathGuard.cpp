#include "merge/OutputPathGuard.h"

#include "merge/MergeTiming.h"

#include "common/PathCodec.h"

#include <QDir>
#include <QSet>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

namespace {
std::mutex g_lock;
std::condition_variable g_released;
QSet<QString> g_heldPaths;
}

QString OutputPathGuard::KeyOf(const QString& outputPath)
{
    // Resolved on the encoded bytes: Qt's file classes do not round-trip names
    // that hold undecodable bytes.
    const qsizetype slash = outputPath.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : outputPath.left(slash);
    const QString fileName = outputPath.mid(slash + 1);
    QString base;
    if (char* resolved = realpath(EncodePath(folder).constData(), nullptr)) {
        base = DecodePath(QByteArray(resolved));
        free(resolved);
    } else {
        base = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    }
    return base + QLatin1Char('/') + fileName;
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
