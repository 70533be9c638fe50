#include "joblist/FolderWalk.h"

#include <QFile>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Only this many folders at the bottom of the walk keep their listing handle;
// a deeper walk reopens a parent through ".." of its child when it returns, so
// neither the descriptor limit nor the path length limit bounds the depth.
constexpr std::size_t kOpenFoldersKept = 64;

bool IsPdfName(const char* name, std::size_t length)
{
    const void* dot = memrchr(name, '.', length);
    if (!dot)
        return false;
    const char* ext = static_cast<const char*>(dot) + 1;
    if (name + length - ext < 3)
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(ext[0]) == 'p' && lower(ext[1]) == 'd' && lower(ext[2]) == 'f';
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Folder {
    QString name;
    qsizetype pathLength = 0; // the walk's path text cut to this length is this folder's path
    DirHandle dir;            // open while the folder may still need to open children
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<QByteArray> subfolders;
    std::size_t next = 0;
    int pdfCount = 0;

    bool HasMoreSubfolders() const { return next < subfolders.size(); }
};

enum class EntryKind { Folder, File, Other };

EntryKind KindOf(int parentFd, const dirent* entry)
{
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(parentFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::Other;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR)
        return EntryKind::Folder;
    if (type != DT_LNK)
        return EntryKind::File;
    // A link to a folder is neither walked nor counted; a link to anything else
    // (or to nothing) is a file entry.
    struct stat target;
    if (fstatat(parentFd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode))
        return EntryKind::Other;
    return EntryKind::File;
}

// Opens `fd` as a listing and reads all of its entries into `folder`. The
// handle stays with the folder only when it has subfolders to open.
void ListFolder(Folder& folder, int fd, const ThreadFlagWord& flags)
{
    if (fd < 0)
        return;
    DirHandle dir(fdopendir(fd));
    if (!dir) {
        close(fd);
        return;
    }
    while (const dirent* entry = readdir(dir.get())) {
        ThrowIfStopRequested(flags);
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        const std::size_t length = std::strlen(name);
        // The name decides for most entries before their type has to be known.
        const bool pdfName = IsPdfName(name, length);
        if (!pdfName && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        switch (KindOf(dirfd(dir.get()), entry)) {
        case EntryKind::Folder:
            folder.subfolders.emplace_back(name, qsizetype(length));
            break;
        case EntryKind::File:
            folder.pdfCount += pdfName ? 1 : 0;
            break;
        case EntryKind::Other:
            break;
        }
    }
    if (!folder.subfolders.empty())
        folder.dir = std::move(dir);
}

int OpenSubfolder(const Folder& parent, const QByteArray& entryName)
{
    if (!parent.dir)
        return -1;
    return openat(dirfd(parent.dir.get()), entryName.constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool IsSameFolder(int fd, const Folder& folder)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == folder.dev && st.st_ino == folder.ino;
}

// Drops the listing handle of the folder that has just left the kept window at
// the bottom of the stack, remembering which folder it was.
void LimitOpenFolders(std::vector<Folder>& stack)
{
    if (stack.size() <= kOpenFoldersKept)
        return;
    Folder& folder = stack[stack.size() - kOpenFoldersKept - 1];
    if (!folder.dir)
        return;
    struct stat st;
    if (fstat(dirfd(folder.dir.get()), &st) == 0) {
        folder.dev = st.st_dev;
        folder.ino = st.st_ino;
        folder.dir.reset();
    }
}

// Gives `parent` its listing handle back after its child `child` is done, when
// it was dropped and the parent still has subfolders to open: through ".." of
// the child, or else by path. A folder that cannot be reached again leaves its
// remaining subfolders unlisted (they count 0 PDF files).
void ReopenParent(Folder& parent, const Folder& child, const QString& childPath)
{
    if (parent.dir || !parent.HasMoreSubfolders())
        return;
    const QString parentPath = childPath.left(parent.pathLength);
    int fd = child.dir ? openat(dirfd(child.dir.get()), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd >= 0 && !IsSameFolder(fd, parent)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        fd = open(QFile::encodeName(parentPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && !IsSameFolder(fd, parent)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return;
    parent.dir.reset(fdopendir(fd));
    if (!parent.dir)
        close(fd);
}

} // namespace

bool HasPdfExtension(const QString& fileName)
{
    const QByteArray bytes = QFile::encodeName(fileName);
    return IsPdfName(bytes.constData(), std::size_t(bytes.size()));
}

void WalkFolders(const QString& rootName, const QString& rootPath, const FolderVisitor& visit,
                 const ThreadFlagWord& flags)
{
    if (rootPath.isEmpty())
        return;
    QString path = rootPath;
    std::vector<Folder> stack;
    stack.emplace_back();
    stack.back().name = rootName;
    stack.back().pathLength = path.size();
    ListFolder(stack.back(), open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), flags);

    while (!stack.empty()) {
        ThrowIfStopRequested(flags);
        Folder& top = stack.back();
        path.truncate(top.pathLength);
        if (top.HasMoreSubfolders()) {
            const QByteArray& entryName = top.subfolders[top.next++];
            Folder child;
            child.name = QFile::decodeName(entryName);
            path += QLatin1Char('/');
            path += child.name;
            child.pathLength = path.size();
            ListFolder(child, OpenSubfolder(top, entryName), flags);
            top.subfolders[top.next - 1] = QByteArray(); // no longer needed
            stack.push_back(std::move(child));
            LimitOpenFolders(stack);
            continue;
        }
        visit(top.name, path, top.pdfCount);
        Folder done = std::move(top);
        stack.pop_back();
        if (!stack.empty())
            ReopenParent(stack.back(), done, path);
    }
}
