// An input source for libqpdf that reads a file through a block cache with
// pread and gives its descriptor back whenever asked. Streams copied into the
// merged document keep their source alive until the document is written, so
// with thousands of inputs the descriptors must not stay open: a process-wide
// pool keeps at most a few of them open and closes the least recently used.
// A new source is pinned: it stays open, outside the pool, for the thread that
// parses it, until Release(); after that only the writing thread reads it.
#pragma once

#include <qpdf/InputSource.hh>

#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class PooledFileSource : public InputSource {
public:
    explicit PooledFileSource(std::string path);
    // A source on a copy of the open descriptor `fd` (a file that may have no
    // name yet), called `name`; it stays open until it is released and cannot
    // be reopened after that.
    static std::shared_ptr<PooledFileSource> OnDescriptor(int fd, std::string name);
    ~PooledFileSource() override;
    PooledFileSource(const PooledFileSource&) = delete;
    PooledFileSource& operator=(const PooledFileSource&) = delete;

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const& getName() const override;
    qpdf_offset_t tell() override;
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override;
    size_t read(char* buffer, size_t length) override;
    void unreadCh(char ch) override;

    // Size of the file; opens it (throws std::runtime_error if it cannot).
    qpdf_offset_t Size();
    // Reads up to `length` bytes from `offset` into `buffer`, fewer only at
    // the end; returns how many.
    size_t ReadRange(qpdf_offset_t offset, char* buffer, size_t length);
    // The same bytes as a string.
    std::string ReadRange(qpdf_offset_t offset, size_t length);
    // Closes the descriptor, frees the cache and unpins; the next read reopens
    // through the pool.
    void Release();

    // Every later read shows `bytes` at `offset` in place of the file's own.
    void Overlay(qpdf_offset_t offset, std::string bytes);
    // Reads show `bytes` after the file's end, until DropAppendix().
    void Append(std::string bytes);
    void DropAppendix();

    static void SetPoolLimit(size_t openFiles);

private:
    friend class SourcePool;
    void EnsureOpen();
    void CloseNow();
    bool FillBlock(qpdf_offset_t at);
    void ApplyOverlays(char* buffer, qpdf_offset_t from, size_t length) const;

    std::string m_path;
    int m_fd = -1;
    bool m_pinned = true;
    bool m_byName = true; // false: reads only the descriptor it was given
    bool m_known = false; // identity below recorded at the first open
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    qpdf_offset_t m_size = 0;
    qpdf_offset_t m_pos = 0;
    std::unique_ptr<char[]> m_block; // no larger than the file, left uninitialised
    size_t m_blockCapacity = 0;
    qpdf_offset_t m_blockStart = 0;
    size_t m_blockLen = 0;
    std::vector<std::pair<qpdf_offset_t, std::string>> m_overlays;
    std::string m_appendix;
};
