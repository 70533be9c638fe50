#include "PooledFileSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Objects are read from scattered offsets and are small: a read that does
// not continue the previous one fetches a small block. Each read that does
// continue it fetches twice as much, up to the block size, so that stream
// data and cross reference tables come in large pieces.
constexpr qpdf_offset_t kBlockSize = 64 * 1024;
constexpr size_t kFirstRead = 4 * 1024;
}

// Open sources in order of last use, most recent at the front.
class SourcePool {
public:
    static SourcePool& Instance()
    {
        static SourcePool pool;
        return pool;
    }
    void opened(PooledFileSource* s)
    {
        std::vector<PooledFileSource*> evict;
        {
            std::lock_guard lock(mutex_);
            open_.remove(s);
            open_.push_front(s);
            while (open_.size() > limit_) {
                evict.push_back(open_.back());
                open_.pop_back();
            }
        }
        for (PooledFileSource* e : evict)
            e->closeNow();
    }
    void closed(PooledFileSource* s)
    {
        std::lock_guard lock(mutex_);
        open_.remove(s);
    }
    void setLimit(size_t n)
    {
        std::lock_guard lock(mutex_);
        limit_ = std::max<size_t>(n, 1);
    }

private:
    std::mutex mutex_;
    std::list<PooledFileSource*> open_;
    size_t limit_ = 64;
};

PooledFileSource::PooledFileSource(std::string path)
    : path_(std::move(path))
{
}

std::shared_ptr<PooledFileSource> PooledFileSource::OnDescriptor(int fd, std::string name)
{
    auto source = std::make_shared<PooledFileSource>(std::move(name));
    source->byName_ = false;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct stat st;
    if (copy < 0 || fstat(copy, &st) != 0) {
        const int e = errno;
        if (copy >= 0)
            ::close(copy);
        throw std::runtime_error(source->path_ + ": " + std::strerror(e));
    }
    source->fd_ = copy;
    source->known_ = true;
    source->dev_ = st.st_dev;
    source->ino_ = st.st_ino;
    source->size_ = st.st_size;
    return source;
}

PooledFileSource::~PooledFileSource()
{
    release();
}

void PooledFileSource::SetPoolLimit(size_t openFiles)
{
    SourcePool::Instance().setLimit(openFiles);
}

void PooledFileSource::ensureOpen()
{
    if (fd_ >= 0)
        return;
    if (!byName_)
        throw std::runtime_error(path_ + ": read after it was released");
    // Non-blocking, so that a FIFO put in a file's place cannot hold the merge.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error(path_ + ": " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        throw std::runtime_error(path_ + ": " + std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path_ + ": not a regular file");
    }
    if (known_ && (st.st_dev != dev_ || st.st_ino != ino_)) {
        ::close(fd);
        throw std::runtime_error(path_ + ": the file was replaced while it was being merged");
    }
    known_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    size_ = st.st_size;
    fd_ = fd;
    if (!pinned_)
        SourcePool::Instance().opened(this);
}

void PooledFileSource::closeNow()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    block_.reset();
    blockCapacity_ = 0;
    blockLen_ = 0;
}

void PooledFileSource::release()
{
    if (fd_ >= 0 && !pinned_)
        SourcePool::Instance().closed(this);
    pinned_ = false;
    closeNow();
}

qpdf_offset_t PooledFileSource::size()
{
    ensureOpen();
    return size_;
}

bool PooledFileSource::fillBlock(qpdf_offset_t at)
{
    ensureOpen();
    if (!block_) {
        blockCapacity_ = static_cast<size_t>(std::clamp<qpdf_offset_t>(size_, 1, kBlockSize));
        block_.reset(new char[blockCapacity_]);
    }
    const bool continues = blockLen_ > 0 && at == blockStart_ + static_cast<qpdf_offset_t>(blockLen_);
    const size_t want = continues ? std::min(blockCapacity_, blockLen_ * 2) : std::min(blockCapacity_, kFirstRead);
    ssize_t n;
    do {
        n = ::pread(fd_, block_.get(), want, at);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throw std::runtime_error(path_ + ": " + std::strerror(errno));
    blockStart_ = at;
    blockLen_ = static_cast<size_t>(n);
    return n > 0;
}

size_t PooledFileSource::read(char* buffer, size_t length)
{
    last_offset = pos_;
    size_t done = 0;
    while (done < length) {
        bool inBlock = fd_ >= 0 && blockLen_ > 0 && pos_ >= blockStart_ &&
                       pos_ < blockStart_ + static_cast<qpdf_offset_t>(blockLen_);
        if (!inBlock && !fillBlock(pos_))
            break;
        size_t off = static_cast<size_t>(pos_ - blockStart_);
        size_t n = std::min(length - done, blockLen_ - off);
        std::memcpy(buffer + done, block_.get() + off, n);
        if (!overlays_.empty())
            applyOverlays(buffer + done, pos_, n);
        done += n;
        pos_ += static_cast<qpdf_offset_t>(n);
    }
    return done;
}

void PooledFileSource::overlay(qpdf_offset_t offset, std::string bytes)
{
    overlays_.emplace_back(offset, std::move(bytes));
}

void PooledFileSource::applyOverlays(char* buffer, qpdf_offset_t from, size_t length) const
{
    const qpdf_offset_t to = from + static_cast<qpdf_offset_t>(length);
    for (const auto& [at, bytes] : overlays_) {
        const qpdf_offset_t end = at + static_cast<qpdf_offset_t>(bytes.size());
        const qpdf_offset_t first = std::max(at, from), last = std::min(end, to);
        for (qpdf_offset_t i = first; i < last; ++i)
            buffer[i - from] = bytes[static_cast<size_t>(i - at)];
    }
}

qpdf_offset_t PooledFileSource::findAndSkipNextEOL()
{
    // Returns the offset of the next CR or LF and leaves the position after
    // the whole run of line-end characters, as libqpdf's own sources do.
    char ch;
    while (read(&ch, 1) == 1) {
        if (ch == '\r' || ch == '\n') {
            qpdf_offset_t eol = pos_ - 1;
            while (read(&ch, 1) == 1) {
                if (ch != '\r' && ch != '\n') {
                    unreadCh(ch);
                    break;
                }
            }
            return eol;
        }
    }
    return pos_;
}

std::string const& PooledFileSource::getName() const
{
    return path_;
}

qpdf_offset_t PooledFileSource::tell()
{
    return pos_;
}

void PooledFileSource::seek(qpdf_offset_t offset, int whence)
{
    qpdf_offset_t target = offset;
    if (whence == SEEK_CUR)
        target = pos_ + offset;
    else if (whence == SEEK_END)
        target = size() + offset;
    if (target < 0)
        throw std::runtime_error(path_ + ": seek before the beginning of the file");
    pos_ = target;
}

void PooledFileSource::rewind()
{
    pos_ = 0;
}

void PooledFileSource::unreadCh(char)
{
    if (pos_ > 0)
        --pos_;
}
