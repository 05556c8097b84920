// Permanent delete and item sizes. Both walk folders relative to open
// directory descriptors and never follow a symbolic link below the top.
#include "fileops/remove.h"

#include "system/paths.h"
#include "system/texts.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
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
    bool holds_left = false;  // a mount below it stays, and so does it
};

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

// Deletes the folder `name` inside the open folder `parent_fd`, never
// entering a folder on another mount than `parent_fd`'s. Returns 0 or an
// errno value (ECANCELED when `watch` said stop, EBUSY when only mounts and
// what holds them stayed).
int remove_tree_at(int parent_fd, const QByteArray& name, const detail::RemoveWatch& watch)
{
    const auto removed = [&watch] {
        if (watch.removed)
            watch.removed();
    };
    detail::MountKey home;
    if (!detail::mount_key(parent_fd, "", home))
        return errno;
    FrameStack stack;
    // The path of an entry of the folder on top, from `parent_fd`.
    const auto path_of = [&stack](const char* entry) {
        QByteArray path;
        for (const Frame& f : stack.frames)
            path += f.name + '/';
        return path + entry;
    };
    // Opens a folder; EXDEV when it lies on another mount (it is not kept open).
    auto open_dir = [&home](int at, const char* n, Frame& out) -> int {
        const int fd = ::openat(at, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno;
        struct stat st {};
        detail::MountKey key;
        if (!detail::mount_key(fd, "", key, &st)) {
            const int e = errno;
            ::close(fd);
            return e;
        }
        if (key.differs(home)) {
            ::close(fd);
            return EXDEV;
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
    const auto leave_mount = [&](const QByteArray& path) {
        if (watch.mount_left)
            watch.mount_left(path);
        if (!stack.frames.empty())
            stack.frames.back().holds_left = true;
    };

    Frame root;
    root.name = name;
    if (const int e = open_dir(parent_fd, name.constData(), root)) {
        if (e == EXDEV) {
            leave_mount(name);
            return EBUSY;
        }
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
    bool left_any = false;

    while (!stack.frames.empty()) {
        DIR* dir = stack.frames.back().dir;
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno)
                return errno;
            // This folder is empty now, unless a mount below it stayed:
            // close it and remove it from its parent.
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
                        return e == EXDEV ? ENOENT : e;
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
            if (done.holds_left) {
                if (stack.frames.empty())
                    left_any = true;
                else
                    stack.frames.back().holds_left = true;
                continue;
            }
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
            const int e = errno;
            // A file with another mounted over it (a bind mount of a file).
            detail::MountKey key;
            if (e == EBUSY && detail::mount_key(fd, entry->d_name, key) && key.differs(home)) {
                leave_mount(path_of(entry->d_name));
                continue;
            }
            if (e != EISDIR && e != EPERM)
                return e;
            // It became a folder meanwhile (Linux answers EISDIR, others EPERM).
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                return errno ? errno : EPERM;
        }
        Frame child;
        child.name = QByteArray(entry->d_name);
        if (const int e = open_dir(fd, entry->d_name, child)) {
            if (e == EXDEV) {
                leave_mount(path_of(entry->d_name));
                continue;
            }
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
    return left_any ? EBUSY : 0;
}

}  // namespace

namespace detail {

bool mount_key(int dir_fd, const char* name, MountKey& out, struct stat* st)
{
    const bool self = name[0] == 0;
#if defined(__linux__) && defined(STATX_MNT_ID)
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | (self ? AT_EMPTY_PATH : 0);
    if (::statx(dir_fd, name, flags, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MNT_ID, &sx) == 0) {
        out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        out.has_mount = (sx.stx_mask & STATX_MNT_ID) != 0;
        out.mount = sx.stx_mnt_id;
        if (st) {
            *st = {};
            st->st_dev = out.dev;
            st->st_ino = static_cast<ino_t>(sx.stx_ino);
            st->st_mode = sx.stx_mode;
            st->st_size = static_cast<off_t>(sx.stx_size);
        }
        return true;
    }
    if (errno != ENOSYS)
        return false;
#endif
    struct stat own {};
    if ((self ? ::fstat(dir_fd, &own) : ::fstatat(dir_fd, name, &own, AT_SYMLINK_NOFOLLOW)) != 0)
        return false;
    out.dev = own.st_dev;
    out.has_mount = false;
    if (st)
        *st = own;
    return true;
}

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
        const int e = errno;
        MountKey home, key;
        if (e == EBUSY && mount_key(dir_fd, "", home) && mount_key(dir_fd, name.constData(), key)
            && key.differs(home)) {
            if (watch.mount_left)
                watch.mount_left(name);
            return EBUSY;
        }
        if (e != EISDIR && e != EPERM)
            return e;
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
    const QByteArray bytes = encode_path(full);
    const QByteArray parent = parent_of(bytes);
    const QByteArray name = last_name(bytes);
    if (name.isEmpty())
        return errno_text(EBUSY);  // the root folder
    const int parent_fd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0)
        return errno_text(errno);
    QByteArray mount;
    detail::RemoveWatch watch;
    watch.mount_left = [&mount](const QByteArray& at) {
        if (mount.isEmpty())
            mount = at;
    };
    const int e = detail::remove_at(parent_fd, name, watch);
    ::close(parent_fd);
    if (e && !mount.isEmpty())
        return QFile::decodeName(mount) + QStringLiteral(": ") + MOUNT_KEPT;
    if (e)
        return errno_text(e);
    return std::nullopt;
}

qint64 _entry_size(const QString& path)
{
    const QByteArray bytes = encode_path(path);
    struct stat st {};
    if (::lstat(bytes.constData(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return st.st_size;
    qint64 total = 0;
    std::vector<DIR*> stack;
    const int top = open_folder_unmarked(AT_FDCWD, bytes.constData());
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
            const int sub = open_folder_unmarked(fd, entry->d_name);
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
