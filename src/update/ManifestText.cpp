#include "update/ManifestText.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

LocalFileRead::LocalFileRead(const QString& path, std::size_t maxBytes, std::chrono::milliseconds timeout,
                             QObject* parent)
    : QObject(parent), m_nMaxBytes(maxBytes)
{
    // Non-blocking even for the open: a FIFO without a writer would hold a
    // blocking open until one came.
    m_fd.Reset(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { End(false); });
    m_deadline.start(timeout);
    QMetaObject::invokeMethod(this, &LocalFileRead::ReadAvailable, Qt::QueuedConnection);
}

LocalFileRead::~LocalFileRead()
{
    Close();
}

void LocalFileRead::ReadAvailable()
{
    if (m_bEnded)
        return;
    if (m_fd.Get() < 0)
        return End(false);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(m_fd.Get(), buffer, sizeof buffer);
        if (got > 0) {
            if (static_cast<std::size_t>(m_bytes.size()) + static_cast<std::size_t>(got) > m_nMaxBytes)
                return End(false);
            m_bytes.append(buffer, got);
            continue;
        }
        if (got == 0)
            return End(true);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return End(false);
        break;
    }
    // Nothing there yet: the event loop says when there is.
    if (!m_notifier) {
        m_notifier = new QSocketNotifier(m_fd.Get(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &LocalFileRead::ReadAvailable);
    }
}

void LocalFileRead::End(bool ok)
{
    m_bEnded = true;
    Close();
    m_deadline.stop();
    // Told from the event loop, never from inside the notifier's signal, so
    // that a receiver may delete the read.
    QMetaObject::invokeMethod(this, [this, ok, bytes = ok ? std::exchange(m_bytes, {}) : QByteArray()] {
        emit Finished(ok, bytes);
    }, Qt::QueuedConnection);
}

void LocalFileRead::Close()
{
    if (m_notifier) {
        // Off before the descriptor it watches is closed; deleted later, as
        // this may run inside its signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_fd.Reset();
}
