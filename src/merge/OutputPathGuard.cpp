#include "merge/OutputPathGuard.h"

#include "common/Clock.h"
#include "common/PathCodec.h"
#include "merge/MergeTiming.h"
#include "platform/FileDescriptor.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <sys/eventfd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace {
std::mutex g_lock;
QSet<QString> g_heldPaths;
// The bells of the jobs waiting for a path, rung when it is let go.
QMultiHash<QString, int> g_waiting;

// A waiting job's bell, listed under its path while it exists.
class Bell {
public:
    // With g_lock held, as the destructor.
    explicit Bell(const QString& key) : m_key(key), m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        g_waiting.insert(m_key, m_fd.Get());
    }
    ~Bell() { g_waiting.remove(m_key, m_fd.Get()); }
    Bell(const Bell&) = delete;
    Bell& operator=(const Bell&) = delete;

    int Fd() const { return m_fd.Get(); }
    void Silence() const
    {
        eventfd_t ignored;
        eventfd_read(m_fd.Get(), &ignored);
    }

private:
    QString m_key;
    FileDescriptor m_fd;
};
} // namespace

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

OutputPathGuard::OutputPathGuard(const QString& outputPath, const ThreadFlagWord& flags, Clock& clock)
    : m_key(KeyOf(outputPath))
{
    std::unique_lock lock(g_lock);
    std::optional<Bell> bell;
    while (g_heldPaths.contains(m_key)) {
        if (!bell)
            bell.emplace(m_key);
        lock.unlock();
        // The bell rings when the path is let go; the path is looked at again
        // after kSamePathPoll in any case.
        const int fds[] = {bell->Fd()};
        clock.WaitUntil(clock.Now() + MergeTiming::kSamePathPoll, &flags, fds);
        bell->Silence();
        lock.lock();
        ThrowIfStopRequested(flags);
    }
    g_heldPaths.insert(m_key);
}

OutputPathGuard::~OutputPathGuard()
{
    std::lock_guard lock(g_lock);
    g_heldPaths.remove(m_key);
    const auto [first, end] = std::as_const(g_waiting).equal_range(m_key);
    for (auto it = first; it != end; ++it)
        eventfd_write(*it, 1);
}

bool OutputPathGuard::IsHeld(const QString& outputPath)
{
    const QString key = KeyOf(outputPath);
    std::lock_guard lock(g_lock);
    return g_heldPaths.contains(key);
}
