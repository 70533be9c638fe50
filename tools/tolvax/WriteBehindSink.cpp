#include "WriteBehindSink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {
constexpr size_t kBufferSize = 1 << 20;
// Large enough that the kernel gets long runs to write, small enough that the
// final sync of a large file waits for a few MB only.
constexpr off_t kWriteBackStep = 8 << 20;
}

WriteBehindSink::WriteBehindSink(int fd)
    : Pipeline("tolvax output", nullptr)
    , fd_(fd)
    , buffer_(new unsigned char[kBufferSize])
{
}

void WriteBehindSink::write(unsigned char const* data, size_t len)
{
    if (used_ + len > kBufferSize) {
        flushBuffer();
        if (len >= kBufferSize) {
            writeAll(data, len); // stream data: straight through, no copy
            return;
        }
    }
    std::memcpy(buffer_.get() + used_, data, len);
    used_ += len;
}

void WriteBehindSink::finish()
{
    flushBuffer();
}

void WriteBehindSink::flushBuffer()
{
    if (used_ == 0)
        return;
    size_t n = used_;
    used_ = 0;
    writeAll(buffer_.get(), n);
}

void WriteBehindSink::writeAll(unsigned char const* data, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd_, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(std::string("cannot write the merged file: ") +
                                     (n < 0 ? std::strerror(errno) : "nothing written"));
        data += n;
        len -= static_cast<size_t>(n);
        written_ += n;
    }
    startWriteBack();
}

void WriteBehindSink::startWriteBack()
{
    if (!canStartWriteBack_ || written_ - writeBack_ < kWriteBackStep)
        return;
    // Only starts the write-back and does not wait for it; durability still
    // comes from the fdatasync before linking. File systems without support
    // just leave it all to that sync.
    if (sync_file_range(fd_, writeBack_, written_ - writeBack_, SYNC_FILE_RANGE_WRITE) != 0) {
        canStartWriteBack_ = false;
        return;
    }
    writeBack_ = written_;
}
