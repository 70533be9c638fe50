#include "joblist/FolderWalk.h"

#include "common/PathCodec.h"
#include "platform/FileDescriptor.h"
#include "rules/NaturalOrder.h"
#include "rules/PdfFiles.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Only this many folders at the bottom of the walk keep their listing handle,
// so the descriptor use stays bounded at any depth. A folder whose handle was
// dropped gets it back, when the walk returns to it, through ".." of the child
// it returns from or else from the root downwards by entry names, never by a
// path text (which could exceed the platform's path length).
constexpr std::size_t kOpenFoldersKept = 64;

constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Folder {
    QString name;
    QByteArray entryName;     // its name in its parent, as the file system spells it
    qsizetype pathLength = 0; // the walk's path text cut to this length is this folder's path
    DirHandle dir;            // open while the folder is near the bottom of the walk
    dev_t dev = 0;
    ino_t ino = 0;
    bool listed = false;
    std::vector<QByteArray> subfolders;
    std::size_t next = 0;
    int pdfCount = 0;

    bool HasMoreSubfolders() const { return next < subfolders.size(); }
};

bool NameLess(const QByteArray& a, const QByteArray& b)
{
    return NaturalLess(std::string_view(a.constData(), size_t(a.size())),
                       std::string_view(b.constData(), size_t(b.size())));
}

// Reads all entries of the open folder `fd` into `folder`, which keeps the
// listing handle; subfolders come in natural name order, as a file manager
// shows them.
void ListFolder(Folder& folder, FileDescriptor fd, const ThreadFlagWord& flags)
{
    if (fd.Get() < 0)
        return;
    struct stat st;
    if (fstat(fd.Get(), &st) != 0)
        return;
    DirHandle dir(fdopendir(fd.Get()));
    if (!dir)
        return;
    fd.Release();
    folder.dev = st.st_dev;
    folder.ino = st.st_ino;
    folder.listed = true;
    while (const dirent* entry = readdir(dir.get())) {
        ThrowIfStopRequested(flags);
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        const std::size_t length = std::strlen(name);
        // The name decides for most entries before their type has to be known.
        const bool pdfName = IsPdfFileName(std::string_view(name, length));
        if (!pdfName && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        // The merge program takes a folder's files by the same rule.
        switch (ClassifyEntry(dirfd(dir.get()), name, entry->d_type)) {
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
    std::sort(folder.subfolders.begin(), folder.subfolders.end(), NameLess);
    folder.dir = std::move(dir);
}

FileDescriptor OpenChild(int parentFd, const QByteArray& entryName)
{
    return FileDescriptor(openat(parentFd, entryName.constData(), kOpenFolderFlags | O_NOFOLLOW));
}

bool IsSameFolder(int fd, const Folder& folder)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == folder.dev && st.st_ino == folder.ino;
}

// The folder at `index` opened again from the root (`rootFd`, kept for the
// whole walk) through the entry names of the folders on the way, each checked
// to be the folder the walk listed there.
FileDescriptor ReopenFromRoot(const std::vector<Folder>& stack, std::size_t index, int rootFd)
{
    FileDescriptor fd(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 1; i <= index && fd.Get() >= 0; ++i)
        fd = OpenChild(fd.Get(), stack[i].entryName);
    if (fd.Get() >= 0 && !IsSameFolder(fd.Get(), stack[index]))
        fd.Reset();
    return fd;
}

// Gives the folder now at the top its listing handle back after its child
// `child` is done, so the walk can go on with its other subfolders and, later,
// return from it to its own parent.
void ReopenTop(std::vector<Folder>& stack, const Folder& child, int rootFd)
{
    Folder& top = stack.back();
    if (top.dir || !top.listed)
        return;
    FileDescriptor fd(child.dir ? openat(dirfd(child.dir.get()), "..", kOpenFolderFlags) : -1);
    if (fd.Get() >= 0 && !IsSameFolder(fd.Get(), top))
        fd.Reset();
    if (fd.Get() < 0)
        fd = ReopenFromRoot(stack, stack.size() - 1, rootFd);
    if (fd.Get() < 0)
        return;
    top.dir.reset(fdopendir(fd.Get()));
    if (top.dir)
        fd.Release();
}

// Drops the listing handle of the folder that has just left the kept window at
// the bottom of the stack.
void LimitOpenFolders(std::vector<Folder>& stack)
{
    if (stack.size() > kOpenFoldersKept)
        stack[stack.size() - kOpenFoldersKept - 1].dir.reset();
}

} // namespace

bool HasPdfExtension(const QString& fileName)
{
    const QByteArray bytes = EncodePath(fileName);
    return IsPdfFileName(std::string_view(bytes.constData(), std::size_t(bytes.size())));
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
    FileDescriptor rootFd(open(EncodePath(path).constData(), kOpenFolderFlags));
    if (rootFd.Get() >= 0)
        ListFolder(stack.back(), FileDescriptor(fcntl(rootFd.Get(), F_DUPFD_CLOEXEC, 0)), flags);

    while (!stack.empty()) {
        ThrowIfStopRequested(flags);
        Folder& top = stack.back();
        path.truncate(top.pathLength);
        if (top.HasMoreSubfolders()) {
            // A folder that could not be reached again lists its remaining
            // subfolders as folders that cannot be listed: each is reported.
            QByteArray entryName = std::move(top.subfolders[top.next++]);
            Folder child;
            child.name = DecodePath(entryName);
            path += QLatin1Char('/');
            path += child.name;
            child.pathLength = path.size();
            if (top.dir)
                ListFolder(child, OpenChild(dirfd(top.dir.get()), entryName), flags);
            child.entryName = std::move(entryName);
            stack.push_back(std::move(child));
            LimitOpenFolders(stack);
            continue;
        }
        visit(top.name, path, top.pdfCount);
        Folder done = std::move(top);
        stack.pop_back();
        if (!stack.empty())
            ReopenTop(stack, done, rootFd.Get());
    }
}
