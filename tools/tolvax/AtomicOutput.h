// The merged file is written into an unnamed file in the output folder and
// only linked under its name once complete, so the output path never holds a
// partial file, not even after SIGKILL. An unnamed file is linked through
// /proc/self/fd; where the file system cannot make unnamed files, or /proc is
// not there to link one, a hidden temporary name is used and renamed at the
// end.
#pragma once

#include <stdexcept>
#include <string>

// what(): the whole text; `file` and `cause`: the path it is about and why;
// `error`: the errno value of the call that failed, 0 for none.
struct OutputError : std::runtime_error {
    OutputError(const std::string& text, std::string file, std::string cause, int error = 0)
        : std::runtime_error(text)
        , file(std::move(file))
        , cause(std::move(cause))
        , error(error)
    {
    }
    std::string file;
    std::string cause;
    int error;
};

class AtomicOutput {
public:
    // Throws OutputError when the output folder is missing or not writable.
    explicit AtomicOutput(std::string path);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Where to write the file, open for reading too; stays owned by this object.
    int Fd() const { return m_fd; }
    // Forces the written data to disk and puts the file in place, replacing
    // an older one.
    void Commit();

private:
    std::string UniqueSiblingName() const;
    std::string ProcPath() const;

    std::string m_path;
    std::string m_folder;
    std::string m_tempName; // set only for the named fallback
    int m_fd = -1;
    bool m_committed = false;
};
