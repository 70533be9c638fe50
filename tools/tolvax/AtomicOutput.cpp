#include "AtomicOutput.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Errno() { return std::strerror(errno); }

mode_t CreationMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Test hook: a pause after the file is complete and before it is linked, so
// that a test can kill the program at the most delicate moment.
void PauseForTests()
{
    if (const char* ms = std::getenv("TOLVAX_TEST_PAUSE_BEFORE_LINK_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
}

// The unnamed file can be linked only through its /proc/self/fd entry; without
// /proc (a container or chroot that lacks it) it could never get its name.
bool ProcReaches(int fd, const std::string& procPath)
{
    struct stat viaProc, viaFd;
    return stat(procPath.c_str(), &viaProc) == 0 && fstat(fd, &viaFd) == 0 && viaProc.st_dev == viaFd.st_dev &&
           viaProc.st_ino == viaFd.st_ino;
}

} // namespace

AtomicOutput::AtomicOutput(std::string path)
    : path_(std::move(path))
    , folder_(FolderOf(path_))
{
    struct stat st;
    if (stat(folder_.c_str(), &st) != 0)
        throw OutputError("output folder " + folder_ + ": " + Errno(), folder_, "output folder: " + Errno());
    if (!S_ISDIR(st.st_mode))
        throw OutputError("output folder " + folder_ + " is not a folder", folder_, "output folder is not a folder");
    if (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw OutputError("output " + path_ + " is a folder", path_, "output is a folder");

    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0 && !ProcReaches(fd_, procPath())) {
        ::close(fd_);
        fd_ = -1;
        errno = EOPNOTSUPP;
    }
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        tempName_ = uniqueSiblingName();
        fd_ = ::open(tempName_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0)
            tempName_.clear();
        else
            fchmod(fd_, CreationMode());
    }
    if (fd_ < 0)
        throw OutputError("cannot write into folder " + folder_ + ": " + Errno(), folder_,
                          "cannot write into the output folder: " + Errno());
}

AtomicOutput::~AtomicOutput()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !tempName_.empty())
        unlink(tempName_.c_str());
}

std::string AtomicOutput::procPath() const
{
    return "/proc/self/fd/" + std::to_string(fd_);
}

std::string AtomicOutput::uniqueSiblingName() const
{
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return folder_ + "/.tolvax-" + std::to_string(getpid()) + "-" + std::to_string(rd()) + "-" +
           std::to_string(counter++) + ".tmp";
}

void AtomicOutput::commit()
{
    if (fdatasync(fd_) != 0)
        throw OutputError("cannot write " + path_ + ": " + Errno(), path_, "cannot write: " + Errno());
    PauseForTests();
    if (!tempName_.empty()) {
        if (rename(tempName_.c_str(), path_.c_str()) != 0)
            throw OutputError("cannot create " + path_ + ": " + Errno(), path_, "cannot create: " + Errno());
        committed_ = true;
        return;
    }
    const std::string self = procPath();
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        committed_ = true;
        return;
    }
    if (errno != EEXIST)
        throw OutputError("cannot create " + path_ + ": " + Errno(), path_, "cannot create: " + Errno());
    // An older output is in the way: give the new file a temporary name and
    // rename it over the old one, which swaps them in one step.
    const std::string temp = uniqueSiblingName();
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
        throw OutputError("cannot create " + path_ + ": " + Errno(), path_, "cannot create: " + Errno());
    if (rename(temp.c_str(), path_.c_str()) != 0) {
        std::string why = Errno();
        unlink(temp.c_str());
        throw OutputError("cannot replace " + path_ + ": " + why, path_, "cannot replace: " + why);
    }
    committed_ = true;
}
