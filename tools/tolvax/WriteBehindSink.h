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

    off_t written() const { return written_ + static_cast<off_t>(used_); }

private:
    void flushBuffer();
    void writeAll(unsigned char const* data, size_t len);
    void startWriteBack();

    int fd_;
    std::unique_ptr<unsigned char[]> buffer_;
    size_t used_ = 0;
    off_t written_ = 0;   // bytes handed to the kernel
    off_t writeBack_ = 0; // bytes whose write-back has been started
    bool canStartWriteBack_ = true;
};
