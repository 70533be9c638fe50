// The output end of QPDFWriter: writes to a descriptor in large pieces and
// starts the disk write-back of what is already written every few MB, so
// that the final fdatasync before the file is linked into place finds little
// left to do instead of the whole file.
#pragma once

#include <qpdf/Pipeline.hh>

#include <memory>
#include <sys/types.h>

class WriteBehindSink : public Pipeline {
public:
    // `fd` stays owned by the caller. Throws std::runtime_error on write errors.
    explicit WriteBehindSink(int fd);
    ~WriteBehindSink() override = default;

    void write(unsigned char const* data, size_t len) override;
    // Writes out what is buffered; may be called more than once.
    void finish() override;

    off_t Written() const { return m_written + static_cast<off_t>(m_used); }

private:
    void FlushBuffer();
    void WriteAll(unsigned char const* data, size_t len);
    void StartWriteBack();

    int m_fd;
    std::unique_ptr<unsigned char[]> m_buffer;
    size_t m_used = 0;
    off_t m_written = 0;   // bytes handed to the kernel
    off_t m_writeBack = 0; // bytes whose write-back has been started
    bool m_canStartWriteBack = true;
};
