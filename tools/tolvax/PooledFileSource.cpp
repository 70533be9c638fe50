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
constexpr size_t kFirstRead = 16 * 1024;
}

// Open sources in order of last use, most recent at the front.
class SourcePool {
public:
    static SourcePool& Instance()
    {
        static SourcePool pool;
        return pool;
    }
    void Opened(PooledFileSource* s)
    {
        std::vector<PooledFileSource*> evict;
        {
            std::lock_guard lock(m_mutex);
            m_open.remove(s);
            m_open.push_front(s);
            while (m_open.size() > m_limit) {
                evict.push_back(m_open.back());
                m_open.pop_back();
            }
        }
        for (PooledFileSource* e : evict)
            e->CloseNow();
    }
    void Closed(PooledFileSource* s)
    {
        std::lock_guard lock(m_mutex);
        m_open.remove(s);
    }
    void SetLimit(size_t n)
    {
        std::lock_guard lock(m_mutex);
        m_limit = std::max<size_t>(n, 1);
    }

private:
    std::mutex m_mutex;
    std::list<PooledFileSource*> m_open;
    size_t m_limit = 64;
};

PooledFileSource::PooledFileSource(std::string path)
    : m_path(std::move(path))
{
}

std::shared_ptr<PooledFileSource> PooledFileSource::OnDescriptor(int fd, std::string name)
{
    auto source = std::make_shared<PooledFileSource>(std::move(name));
    source->m_byName = false;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct stat st;
    if (copy < 0 || fstat(copy, &st) != 0) {
        const int e = errno;
        if (copy >= 0)
            ::close(copy);
        throw std::runtime_error(source->m_path + ": " + std::strerror(e));
    }
    source->m_fd = copy;
    source->m_known = true;
    source->m_dev = st.st_dev;
    source->m_ino = st.st_ino;
    source->m_size = st.st_size;
    return source;
}

PooledFileSource::~PooledFileSource()
{
    Release();
}

void PooledFileSource::SetPoolLimit(size_t openFiles)
{
    SourcePool::Instance().SetLimit(openFiles);
}

void PooledFileSource::EnsureOpen()
{
    if (m_fd >= 0)
        return;
    if (!m_byName)
        throw std::runtime_error(m_path + ": read after it was released");
    // Non-blocking, so that a FIFO put in a file's place cannot hold the merge.
    int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error(m_path + ": " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        throw std::runtime_error(m_path + ": " + std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(m_path + ": not a regular file");
    }
    // Offsets read before must still lead where they did: the merged file
    // is written from them.
    if (m_known && (st.st_dev != m_dev || st.st_ino != m_ino)) {
        ::close(fd);
        throw std::runtime_error(m_path + ": the file was replaced while it was being merged");
    }
    if (m_known && st.st_size != m_size) {
        ::close(fd);
        throw std::runtime_error(m_path + ": the file changed while it was being merged");
    }
    m_known = true;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_size = st.st_size;
    m_fd = fd;
    if (!m_pinned)
        SourcePool::Instance().Opened(this);
}

void PooledFileSource::CloseNow()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_block.reset();
    m_blockCapacity = 0;
    m_blockLen = 0;
}

void PooledFileSource::Release()
{
    if (m_fd >= 0 && !m_pinned)
        SourcePool::Instance().Closed(this);
    m_pinned = false;
    CloseNow();
}

qpdf_offset_t PooledFileSource::Size()
{
    EnsureOpen();
    return m_size + static_cast<qpdf_offset_t>(m_appendix.size());
}

size_t PooledFileSource::ReadRange(qpdf_offset_t offset, char* buffer, size_t length)
{
    seek(offset, SEEK_SET);
    size_t got = 0;
    while (got < length) {
        const size_t n = read(buffer + got, length - got);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

std::string PooledFileSource::ReadRange(qpdf_offset_t offset, size_t length)
{
    std::string bytes(length, '\0');
    bytes.resize(ReadRange(offset, bytes.data(), length));
    return bytes;
}

void PooledFileSource::Append(std::string bytes)
{
    m_appendix = std::move(bytes);
}

void PooledFileSource::DropAppendix()
{
    m_appendix = std::string();
}

bool PooledFileSource::FillBlock(qpdf_offset_t at)
{
    EnsureOpen();
    if (!m_block) {
        m_blockCapacity = static_cast<size_t>(std::clamp<qpdf_offset_t>(m_size, 1, kBlockSize));
        m_block.reset(new char[m_blockCapacity]);
    }
    if (at >= m_size)
        return false; // the block stays for the reads that come back
    const qpdf_offset_t blockEnd = m_blockStart + static_cast<qpdf_offset_t>(m_blockLen);
    const bool continues = m_blockLen > 0 && at == blockEnd;
    // A step forward past the block, by less than a block (the raw scan
    // going through a file, over the data of the streams it skips): a
    // whole block, as the next objects are likely in it.
    const bool onwards = m_blockLen > 0 && at > blockEnd && at - blockEnd < static_cast<qpdf_offset_t>(m_blockCapacity);
    size_t want = continues ? std::min(m_blockCapacity, m_blockLen * 2)
                            : onwards ? m_blockCapacity : std::min(m_blockCapacity, kFirstRead);
    const qpdf_offset_t wanted = at;
    // Reading backwards (a step before the block): the new block ends a
    // little after `at`, so that the steps before it find their bytes there.
    if (m_blockLen > 0 && at < m_blockStart && m_blockStart - at < static_cast<qpdf_offset_t>(m_blockCapacity)) {
        at = std::max<qpdf_offset_t>(0, at + static_cast<qpdf_offset_t>(kFirstRead) -
                                            static_cast<qpdf_offset_t>(m_blockCapacity));
        want = m_blockCapacity;
    }
    // A file that fits the block is read whole, once: libqpdf reads its end
    // first and then jumps back and forth, a read each time.
    if (m_size <= static_cast<qpdf_offset_t>(m_blockCapacity)) {
        at = 0;
        want = m_blockCapacity;
    }
    ssize_t n;
    do {
        n = ::pread(m_fd, m_block.get(), want, at);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throw std::runtime_error(m_path + ": " + std::strerror(errno));
    m_blockStart = at;
    m_blockLen = static_cast<size_t>(n);
    // False at the end, also of a file that shrank since its size was taken.
    return wanted < m_blockStart + static_cast<qpdf_offset_t>(m_blockLen);
}

size_t PooledFileSource::read(char* buffer, size_t length)
{
    last_offset = m_pos;
    size_t done = 0;
    while (done < length) {
        if (!m_appendix.empty() && (EnsureOpen(), m_pos >= m_size)) {
            const size_t off = static_cast<size_t>(m_pos - m_size);
            if (off >= m_appendix.size())
                break;
            const size_t n = std::min(length - done, m_appendix.size() - off);
            std::memcpy(buffer + done, m_appendix.data() + off, n);
            done += n;
            m_pos += static_cast<qpdf_offset_t>(n);
            continue;
        }
        bool inBlock = m_fd >= 0 && m_blockLen > 0 && m_pos >= m_blockStart &&
                       m_pos < m_blockStart + static_cast<qpdf_offset_t>(m_blockLen);
        if (!inBlock && !FillBlock(m_pos))
            break;
        size_t off = static_cast<size_t>(m_pos - m_blockStart);
        size_t n = std::min(length - done, m_blockLen - off);
        std::memcpy(buffer + done, m_block.get() + off, n);
        if (!m_overlays.empty())
            ApplyOverlays(buffer + done, m_pos, n);
        done += n;
        m_pos += static_cast<qpdf_offset_t>(n);
    }
    // As libqpdf's own reader does: a read that finds nothing is at the end.
    if (done == 0 && length > 0 && m_pos > Size()) {
        m_pos = Size();
        last_offset = m_pos;
    }
    return done;
}

void PooledFileSource::Overlay(qpdf_offset_t offset, std::string bytes)
{
    m_overlays.emplace_back(offset, std::move(bytes));
}

void PooledFileSource::ApplyOverlays(char* buffer, qpdf_offset_t from, size_t length) const
{
    const qpdf_offset_t to = from + static_cast<qpdf_offset_t>(length);
    for (const auto& [at, bytes] : m_overlays) {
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
    // Looked for a piece at a time: libqpdf asks for each line of a
    // cross-reference table it reads.
    char piece[128];
    qpdf_offset_t eol = -1;
    for (;;) {
        const qpdf_offset_t at = m_pos;
        const size_t n = read(piece, sizeof piece);
        if (n == 0)
            return eol >= 0 ? eol : m_pos;
        for (size_t i = 0; i < n; ++i) {
            const bool lineEnd = piece[i] == '\r' || piece[i] == '\n';
            if (eol < 0 && lineEnd) {
                eol = at + static_cast<qpdf_offset_t>(i);
            } else if (eol >= 0 && !lineEnd) {
                m_pos = at + static_cast<qpdf_offset_t>(i);
                last_offset = m_pos;
                return eol;
            }
        }
    }
}

std::string const& PooledFileSource::getName() const
{
    return m_path;
}

qpdf_offset_t PooledFileSource::tell()
{
    return m_pos;
}

void PooledFileSource::seek(qpdf_offset_t offset, int whence)
{
    qpdf_offset_t target = offset;
    if (whence == SEEK_CUR)
        target = m_pos + offset;
    else if (whence == SEEK_END)
        target = Size() + offset;
    if (target < 0)
        throw std::runtime_error(m_path + ": seek before the beginning of the file");
    m_pos = target;
}

void PooledFileSource::rewind()
{
    m_pos = 0;
}

void PooledFileSource::unreadCh(char)
{
    if (m_pos > 0)
        --m_pos;
}
