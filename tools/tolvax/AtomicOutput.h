// The merged file is written into an unnamed file in the output folder and
// only linked under its name once complete, so the output path never holds a
// partial file, not even after SIGKILL. Where the file system cannot make
// unnamed files, a hidden temporary name is used and renamed at the end.
#pragma once

#include <stdexcept>
#include <string>

struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class AtomicOutput {
public:
    // Throws OutputError when the output folder is missing or not writable.
    explicit AtomicOutput(std::string path);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Where to write the file; stays owned by this object.
    int fd() const { return fd_; }
    // A path by which the unfinished file can be opened for reading.
    std::string readPath() const;
    // Forces the written data to disk and puts the file in place, replacing
    // an older one.
    void commit();

private:
    std::string uniqueSiblingName() const;

    std::string path_;
    std::string folder_;
    std::string tempName_; // set only for the named fallback
    int fd_ = -1;
    bool committed_ = false;
};
