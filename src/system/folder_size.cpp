// The recursive size of a folder, in one pass that never follows links.
//
// Each folder is read once; the type of an entry comes from the listing
// itself (d_type) where the file system gives it, so folders are never
// examined, and only a file's size or a link's target type costs a stat.
#include "system/services.h"
#include "system/paths.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvel {
namespace {

constexpr std::size_t MAX_OPEN = 256;  // folders kept open on the way down

// Opens a folder by a path that may be longer than the system takes in one
// call, by walking it in pieces relative to the previous piece.
int open_folder(const std::string& path, int flags)
{
    constexpr std::size_t piece = 3000;
    if (path.size() < piece)
        return ::open(path.c_str(), flags);
    int at = AT_FDCWD;
    std::size_t from = 0;
    while (path.size() - from >= piece) {
        const std::size_t cut = path.rfind('/', from + piece);
        if (cut == std::string::npos || cut <= from) {
            if (at != AT_FDCWD)
                ::close(at);
            return -1;
        }
        const std::string part = path.substr(from, cut - from);
        const int next = ::openat(at, part.empty() ? "/" : part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (at != AT_FDCWD)
            ::close(at);
        if (next < 0)
            return -1;
        at = next;
        from = cut + 1;
    }
    const int fd = ::openat(at, path.c_str() + from, flags);
    if (at != AT_FDCWD)
        ::close(at);
    return fd;
}

// One folder on the way down: its sub-folders still to visit.
struct Frame {
    int fd = -1;  // kept open while its sub-folders are visited, near the top
    std::string path;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};

// One entry of a listing: its name and its type as the listing gives it
// (DT_UNKNOWN where the file system does not tell).
void count_entry(int fd, const char* name, unsigned char type, Frame& frame, FolderSize& size)
{
    if (is_dot(name))
        return;
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            have_stat = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
    }
    if (type == DT_DIR) {
        ++size.folders;
        frame.subfolders.emplace_back(name);
        return;
    }
    if (type == DT_LNK) {
        struct stat target {};
        if (::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
            ++size.folders;  // a link to a folder counts as one, but is not entered
            return;
        }
    }
    ++size.files;
    if (!have_stat)
        have_stat = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (have_stat)
        size.bytes += static_cast<qint64>(st.st_size);
}

// Counts the entries of the open folder `fd` into `size` and lists its
// sub-folders in `frame`. Takes over `fd`; keeps it open in the frame when
// `keep` is set.
void count_folder(int fd, bool keep, Frame& frame, FolderSize& size)
{
#if defined(__linux__)
    // The listing read straight into one buffer: no directory stream, so no
    // descriptor to copy or flags to look up for each folder.
    alignas(8) static thread_local char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            at += e->d_reclen;
            count_entry(fd, e->d_name, e->d_type, frame, size);
        }
    }
    if (keep)
        frame.fd = fd;
    else
        ::close(fd);
#else
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(dir))
        count_entry(fd, e->d_name, e->d_type, frame, size);
    if (keep) {
        // fdopendir owns the descriptor: keep a copy for opening the sub-folders.
        frame.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    ::closedir(dir);
#endif
}

}  // namespace

FolderSize folder_size(const QString& folder, const std::function<bool()>& stop)
{
    FolderSize size;
    if (folder.isEmpty() || (stop && stop()))
        return size;
    // The folder given may be reached through a link; folders below it never.
    const std::string top = encode_path(folder).toStdString();
    const int top_fd = open_folder(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top_fd < 0)
        return size;
    std::vector<Frame> stack(1);
    stack.back().path = top;
    count_folder(top_fd, true, stack.back(), size);

    // Depth first, each folder opened relative to its parent while the
    // parents are open, by its whole path deeper down.
    while (!stack.empty()) {
        Frame& parent = stack.back();
        if (parent.next >= parent.subfolders.size()) {
            if (parent.fd >= 0)
                ::close(parent.fd);
            stack.pop_back();
            continue;
        }
        const std::string& name = parent.subfolders[parent.next++];
        std::string path = parent.path;
        if (path.empty() || path.back() != '/')
            path += '/';
        path += name;
        if (stop && stop())
            break;
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int fd = parent.fd >= 0 ? ::openat(parent.fd, name.c_str(), flags) : open_folder(path, flags);
        if (fd < 0)
            continue;  // unreadable, or swapped for a link since it was listed
        Frame child;
        child.path = std::move(path);
        count_folder(fd, stack.size() < MAX_OPEN, child, size);
        stack.push_back(std::move(child));
    }
    for (Frame& f : stack) {
        if (f.fd >= 0)
            ::close(f.fd);
    }
    return size;
}

}  // namespace corvel
