#pragma once
// Folders named with bytes that are no valid UTF-8 (GBK names as archives from
// Chinese Windows leave them), and trees deeper than the platform's path
// length; both are built and removed with POSIX calls on bytes and descriptors,
// since Qt's file classes can reach neither.
#include <QByteArray>

#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace RawNames {

inline const QByteArray kGbkZhongwen("\xd6\xd0\xce\xc4"); // 中文 in GBK
inline const QByteArray kGbkCeshi("\xb2\xe2\xca\xd4");    // 测试 in GBK

// Creates the files `names` (each holding `content`) inside the open folder `fd`.
inline bool WriteFilesAt(int fd, std::initializer_list<const char*> names, const QByteArray& content = {})
{
    for (const char* name : names) {
        const int file = openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file < 0)
            return false;
        const bool ok = write(file, content.constData(), size_t(content.size())) == content.size();
        close(file);
        if (!ok)
            return false;
    }
    return true;
}

// Creates the folder `path` (its parent must exist) holding `files`.
inline bool MakeRawFolder(const QByteArray& path, std::initializer_list<const char*> files = {},
                          const QByteArray& content = {})
{
    if (mkdir(path.constData(), 0755) != 0)
        return false;
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && WriteFilesAt(fd, files, content);
    if (fd >= 0)
        close(fd);
    return ok;
}

inline bool IsFolder(const QByteArray& path)
{
    struct stat st;
    return stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline bool IsFile(const QByteArray& path)
{
    struct stat st;
    return stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole content of the file at the raw path `path`.
inline bool ReadFileAt(const QByteArray& path, QByteArray& content)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    content.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, n);
    ::close(fd);
    return n == 0;
}

// Creates `depth` nested folders called `name` below the open folder `fd`,
// which it takes over; returns the deepest one, open, or -1.
inline int DescendCreating(int fd, const char* name, int depth)
{
    for (int i = 0; i < depth && fd >= 0; ++i) {
        mkdirat(fd, name, 0755);
        const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = child;
    }
    return fd;
}

// Removes everything inside `path` at any depth, holding one descriptor at a time.
inline void RemoveContents(const QByteArray& path)
{
    int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> names; // the way down from `path`
    while (fd >= 0) {
        std::string sub;
        if (DIR* dir = fdopendir(dup(fd))) {
            while (const dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..")
                    continue;
                struct stat st;
                if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                    sub = name;
                    break;
                }
                unlinkat(fd, e->d_name, 0);
            }
            closedir(dir);
        }
        if (!sub.empty()) {
            const int child = openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                close(fd); // cannot go further: leave the rest
                break;
            }
            close(fd);
            fd = child;
            names.push_back(sub);
            continue;
        }
        if (names.empty()) {
            close(fd);
            break;
        }
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        if (parent >= 0)
            unlinkat(parent, names.back().c_str(), AT_REMOVEDIR);
        names.pop_back();
        fd = parent;
    }
}

// Empties a folder on leaving scope, before a QTemporaryDir that cannot.
struct ContentsRemover {
    QByteArray path;
    ~ContentsRemover() { RemoveContents(path); }
};

} // namespace RawNames
