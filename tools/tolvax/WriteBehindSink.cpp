#include "WriteBehindSink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {
constexpr size_t kBufferSize = 1 << 20;
// Large enough that the kernel gets long runs to write, small enough that the
// final sync of a large file waits for a few MB only.
constexpr off_t kWriteBackStep = 8 << 20;
}

WriteBehindSink::WriteBehindSink(int fd)
    : Pipeline("tolvax output", nullptr)
    , m_fd(fd)
    , m_buffer(new unsigned char[kBufferSize])
{
}

void WriteBehindSink::write(unsigned char const* data, size_t len)
{
    if (m_failure)
        return;
    if (m_used + len > kBufferSize) {
        FlushBuffer();
        if (len >= kBufferSize) {
            WriteAll(data, len); // stream data: straight through, no copy
            return;
        }
    }
    std::memcpy(m_buffer.get() + m_used, data, len);
    m_used += len;
}

void WriteBehindSink::finish()
{
    FlushBuffer();
}

void WriteBehindSink::FlushBuffer()
{
    if (m_used == 0)
        return;
    size_t n = m_used;
    m_used = 0;
    WriteAll(m_buffer.get(), n);
}

void WriteBehindSink::WriteAll(unsigned char const* data, size_t len)
{
    while (len > 0 && !m_failure) {
        ssize_t n = ::write(m_fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_failure = std::make_exception_ptr(
                std::system_error(errno, std::generic_category(), "cannot write the merged file"));
            return;
        }
        if (n == 0) {
            m_failure = std::make_exception_ptr(std::runtime_error("cannot write the merged file: nothing written"));
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
        m_written += n;
    }
    StartWriteBack();
}

void WriteBehindSink::ThrowIfFailed() const
{
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void WriteBehindSink::StartWriteBack()
{
    if (!m_canStartWriteBack || m_written - m_writeBack < kWriteBackStep)
        return;
    // Only starts the write-back and does not wait for it; durability still
    // comes from the fdatasync before linking. File systems without support
    // just leave it all to that sync.
    if (sync_file_range(m_fd, m_writeBack, m_written - m_writeBack, SYNC_FILE_RANGE_WRITE) != 0) {
        m_canStartWriteBack = false;
        return;
    }
    m_writeBack = m_written;
}
