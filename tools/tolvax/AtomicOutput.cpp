#include "AtomicOutput.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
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

// The error of a system call that failed with `error`: `text` and `cause`
// end in its description.
OutputError CallFailed(int error, const std::string& text, const std::string& file, const std::string& cause)
{
    const std::string why = std::strerror(error);
    return OutputError(text + ": " + why, file, cause + ": " + why, error);
}

mode_t CreationMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Test hook: a pause after the file is complete and before it is linked, so
// that a test can kill the program at the most delicate moment. The line on
// standard error tells the test that the pause has begun.
void PauseForTests()
{
    if (const char* ms = std::getenv("TOLVAX_TEST_PAUSE_BEFORE_LINK_MS")) {
        std::fputs("tolvax: test pause before link\n", stderr);
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
    }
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
    : m_path(std::move(path))
    , m_folder(FolderOf(m_path))
{
    struct stat st;
    if (stat(m_folder.c_str(), &st) != 0) {
        const int error = errno;
        throw CallFailed(error, "output folder " + m_folder, m_folder, "output folder");
    }
    if (!S_ISDIR(st.st_mode))
        throw OutputError("output folder " + m_folder + " is not a folder", m_folder, "output folder is not a folder");
    if (stat(m_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw OutputError("output " + m_path + " is a folder", m_path, "output is a folder");

    m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (m_fd >= 0 && !ProcReaches(m_fd, ProcPath())) {
        ::close(m_fd);
        m_fd = -1;
        errno = EOPNOTSUPP;
    }
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        m_tempName = UniqueSiblingName();
        m_fd = ::open(m_tempName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (m_fd < 0)
            m_tempName.clear();
        else
            fchmod(m_fd, CreationMode());
    }
    if (m_fd < 0) {
        const int error = errno;
        throw CallFailed(error, "cannot write into folder " + m_folder, m_folder, "cannot write into the output folder");
    }
}

AtomicOutput::~AtomicOutput()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_tempName.empty())
        unlink(m_tempName.c_str());
}

std::string AtomicOutput::ProcPath() const
{
    return "/proc/self/fd/" + std::to_string(m_fd);
}

std::string AtomicOutput::UniqueSiblingName() const
{
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return m_folder + "/.tolvax-" + std::to_string(getpid()) + "-" + std::to_string(rd()) + "-" +
           std::to_string(counter++) + ".tmp";
}

void AtomicOutput::Commit()
{
    if (fdatasync(m_fd) != 0) {
        const int error = errno;
        throw CallFailed(error, "cannot write " + m_path, m_path, "cannot write");
    }
    PauseForTests();
    if (!m_tempName.empty()) {
        if (rename(m_tempName.c_str(), m_path.c_str()) != 0) {
            const int error = errno;
            throw CallFailed(error, "cannot create " + m_path, m_path, "cannot create");
        }
        m_committed = true;
        return;
    }
    const std::string self = ProcPath();
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        m_committed = true;
        return;
    }
    if (const int error = errno; error != EEXIST)
        throw CallFailed(error, "cannot create " + m_path, m_path, "cannot create");
    // An older output is in the way: give the new file a temporary name and
    // rename it over the old one, which swaps them in one step.
    const std::string temp = UniqueSiblingName();
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int error = errno;
        throw CallFailed(error, "cannot create " + m_path, m_path, "cannot create");
    }
    if (rename(temp.c_str(), m_path.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        throw CallFailed(error, "cannot replace " + m_path, m_path, "cannot replace");
    }
    m_committed = true;
}
