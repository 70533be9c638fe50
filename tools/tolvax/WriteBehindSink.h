// The output end of QPDFWriter: writes to a descriptor in large pieces and
// starts the disk write-back of what is already written every few MB, so
// that the final fdatasync before the file is linked into place finds little
// left to do instead of the whole file.
// A failed write is kept, not thrown: libqpdf passes data on from destructors
// too, where an exception would end the program. What comes after it is
// dropped; ThrowIfFailed says what went wrong once the writer is done.
#pragma once

#include <qpdf/Pipeline.hh>

#include <exception>
#include <memory>
#include <sys/types.h>

class WriteBehindSink : public Pipeline {
public:
    // `fd` stays owned by the caller.
    explicit WriteBehindSink(int fd);
    ~WriteBehindSink() override = default;

    void write(unsigned char const* data, size_t len) override;
    // Writes out what is buffered; may be called more than once.
    void finish() override;

    off_t Written() const { return m_written + static_cast<off_t>(m_used); }
    // Throws what the first failed write met: std::system_error with its
    // errno value, std::runtime_error when it wrote nothing.
    void ThrowIfFailed() const;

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
    std::exception_ptr m_failure; // of the first failed write
};
