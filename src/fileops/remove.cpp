// Permanent delete and item sizes. Both walk folders relative to open
// directory descriptors and never follow a symbolic link below the top.
#include "fileops/remove.h"

#include "system/paths.h"
#include "system/texts.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvel {
namespace {

// Folders kept open at once while deleting; deeper ones are found again
// through ".." on the way back up, checked by device and inode.
constexpr std::size_t KEEP_OPEN = 48;

struct Frame {
    DIR* dir = nullptr;
    QByteArray name;  // name inside the parent frame
    dev_t dev = 0;
    ino_t ino = 0;
};

bool is_dot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

class FrameStack {
public:
    ~FrameStack()
    {
        for (Frame& f : frames)
            if (f.dir)
                ::closedir(f.dir);
    }
    std::vector<Frame> frames;
};

// Deletes the folder `name` inside the open folder `parent_fd`. Returns 0 or
// an errno value (ECANCELED when `watch` said stop).
int remove_tree_at(int parent_fd, const QByteArray& name, const detail::RemoveWatch& watch)
{
    const auto removed = [&watch] {
        if (watch.removed)
            watch.removed();
    };
    FrameStack stack;
    auto open_dir = [](int at, const char* n, Frame& out) -> int {
        const int fd = ::openat(at, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int e = errno;
            ::close(fd);
            return e;
        }
        out.dir = ::fdopendir(fd);
        if (!out.dir) {
            const int e = errno;
            ::close(fd);
            return e;
        }
        out.dev = st.st_dev;
        out.ino = st.st_ino;
        return 0;
    };

    Frame root;
    root.name = name;
    if (const int e = open_dir(parent_fd, name.constData(), root)) {
        // Swapped for a link or a file since it was examined: remove it alone.
        if (e == ELOOP || e == ENOTDIR) {
            if (::unlinkat(parent_fd, name.constData(), 0) != 0)
                return errno;
            removed();
            return 0;
        }
        return e;
    }
    stack.frames.push_back(root);

    while (!stack.frames.empty()) {
        DIR* dir = stack.frames.back().dir;
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno)
                return errno;
            // This folder is empty now: close it and remove it from its parent.
            Frame done = stack.frames.back();
            stack.frames.pop_back();
            int up_fd = parent_fd;
            if (!stack.frames.empty()) {
                Frame& parent = stack.frames.back();
                if (!parent.dir) {
                    Frame again;
                    const int e = open_dir(::dirfd(done.dir), "..", again);
                    if (e) {
                        ::closedir(done.dir);
                        return e;
                    }
                    if (again.dev != parent.dev || again.ino != parent.ino) {
                        ::closedir(again.dir);
                        ::closedir(done.dir);
                        return ENOENT;  // the folder was moved away while it was deleted
                    }
                    parent.dir = again.dir;
                }
                up_fd = ::dirfd(parent.dir);
            }
            ::closedir(done.dir);
            if (::unlinkat(up_fd, done.name.constData(), AT_REMOVEDIR) != 0)
                return errno;
            removed();
            continue;
        }
        if (is_dot(entry->d_name))
            continue;
        if (watch.stop && watch.stop())
            return ECANCELED;
        const int fd = ::dirfd(dir);
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return errno;
            is_dir = S_ISDIR(st.st_mode);
        }
        if (!is_dir) {
            if (::unlinkat(fd, entry->d_name, 0) == 0) {
                removed();
                continue;
            }
            if (errno != EISDIR && errno != EPERM)
                return errno;
            // It became a folder meanwhile (Linux answers EISDIR, others EPERM).
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                return errno ? errno : EPERM;
        }
        Frame child;
        child.name = QByteArray(entry->d_name);
        if (const int e = open_dir(fd, entry->d_name, child)) {
            if (e != ELOOP && e != ENOTDIR)
                return e;
            // Swapped for a link or a file: remove the entry itself, never its target.
            if (::unlinkat(fd, entry->d_name, 0) != 0)
                return errno;
            removed();
            continue;
        }
        if (stack.frames.size() >= KEEP_OPEN) {
            Frame& far = stack.frames[stack.frames.size() - KEEP_OPEN];
            if (far.dir) {
                ::closedir(far.dir);
                far.dir = nullptr;
            }
        }
        stack.frames.push_back(child);
    }
    return 0;
}

}  // namespace

namespace detail {

int remove_at(int dir_fd, const QByteArray& name, const RemoveWatch& watch)
{
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return EINVAL;
    if (watch.stop && watch.stop())
        return ECANCELED;
    struct stat st {};
    if (::fstatat(dir_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return remove_tree_at(dir_fd, name, watch);
    if (::unlinkat(dir_fd, name.constData(), 0) != 0) {
        if (errno != EISDIR && errno != EPERM)
            return errno;
        // It became a folder meanwhile (Linux answers EISDIR, others EPERM).
        return remove_tree_at(dir_fd, name, watch);
    }
    if (watch.removed)
        watch.removed();
    return 0;
}

}  // namespace detail

std::optional<QString> _remove(const QString& path)
{
    const QString full = absolute_path(path);
    const QByteArray bytes = QFile::encodeName(full);
    const QByteArray parent = parent_of(bytes);
    const QByteArray name = last_name(bytes);
    if (name.isEmpty())
        return errno_text(EBUSY);  // the root folder
    const int parent_fd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0)
        return errno_text(errno);
    const int e = detail::remove_at(parent_fd, name);
    ::close(parent_fd);
    if (e)
        return errno_text(e);
    return std::nullopt;
}

qint64 _entry_size(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(bytes.constData(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return st.st_size;
    qint64 total = 0;
    std::vector<DIR*> stack;
    const int top = ::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return 0;
    if (DIR* d = ::fdopendir(top))
        stack.push_back(d);
    else {
        ::close(top);
        return 0;
    }
    while (!stack.empty()) {
        DIR* dir = stack.back();
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            ::closedir(dir);
            stack.pop_back();
            continue;
        }
        if (is_dot(entry->d_name))
            continue;
        const int fd = ::dirfd(dir);
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
            const int sub = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                if (DIR* d = ::fdopendir(sub))
                    stack.push_back(d);
                else
                    ::close(sub);
                continue;
            }
            if (entry->d_type == DT_DIR)
                continue;  // a folder that cannot be read adds nothing
        }
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            total += st.st_size;
    }
    return total;
}

}  // namespace corvel
