#include "update/ManifestText.h"

#include "update/HttpGlobal.h"

#include <QFile>
#include <QXmlStreamReader>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
// How often a read that has to wait looks at the abort flags; the same
// interval in which a web request notices them.
constexpr int kWaitSliceMs = 100;

bool Aborted(const std::atomic<bool>* abort)
{
    return IsHttpAbortRequested() || (abort && abort->load());
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

bool IsAcceptable(QXmlStreamReader& reader)
{
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > kMaxManifestDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::EntityReference: // an entity nobody defined
        case QXmlStreamReader::Invalid:
            return false;
        default:
            break;
        }
    }
    return !reader.hasError();
}
} // namespace

bool ReadLocalFile(const QString& path, std::size_t maxBytes, std::chrono::milliseconds timeout,
                   const std::atomic<bool>* abort, QByteArray& bytes)
{
    bytes.clear();
    // Non-blocking even for the open: a FIFO without a writer would hold a
    // blocking open until one came.
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[64 * 1024];
    for (;;) {
        if (Aborted(abort))
            return false;
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got > 0) {
            if (static_cast<std::size_t>(bytes.size()) + static_cast<std::size_t>(got) > maxBytes)
                return false;
            bytes.append(buffer, got);
            continue;
        }
        if (got == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd wait{file.Get(), POLLIN, 0};
        ::poll(&wait, 1, kWaitSliceMs);
    }
}

bool IsAcceptableManifest(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    return IsAcceptable(reader);
}

bool IsAcceptableManifest(const QString& text)
{
    QXmlStreamReader reader(text);
    return IsAcceptable(reader);
}
