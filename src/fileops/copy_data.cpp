// The copy of an item with its metadata: a file's data (by copy_bytes.cpp),
// its owner, permission bits, extended attributes and times; links, pipes
// and devices made anew; further hard links of a file linked to its first
// copy.
#include "fileops/copy_parts.h"
#include "fileops/copy_worker.h"

#include "system/paths.h"

#include <QDir>

#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvel::detail {
namespace {

// The attributes that travel with a copy: the user's own always, access
// lists and security labels where the process may set them (as cp -a).
bool travels(const char* name)
{
    return std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "security.", 9) == 0
        || std::strcmp(name, "system.posix_acl_access") == 0 || std::strcmp(name, "system.posix_acl_default") == 0;
}

int copy_xattrs(int in, int out)
{
    Xattrs attrs;
    if (const int e = read_xattrs(in, attrs))
        return e;
    return attrs.empty() ? 0 : write_xattrs(out, attrs);
}

}  // namespace

int copy_owner_and_mode(int fd, const struct stat& st)
{
    if (::fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        return errno;
#ifdef __APPLE__
    if (st.st_flags && ::fchflags(fd, st.st_flags) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;
#endif
    return 0;
}

int copy_times(int fd, const struct stat& st)
{
    const timespec times[2] = {atime_of(st), mtime_of(st)};
    return ::futimens(fd, times) == 0 ? 0 : errno;
}

// ---- Extended attributes ---------------------------------------------------

int read_xattrs(int fd, Xattrs& out)
{
#ifdef __linux__
    char small[1024];
    QByteArray big;
    char* list = small;
    ssize_t n = ::flistxattr(fd, small, sizeof small);
    while (n < 0 && errno == ERANGE) {
        const ssize_t need = ::flistxattr(fd, nullptr, 0);
        if (need < 0)
            break;
        big.resize(need + 256);
        list = big.data();
        n = ::flistxattr(fd, list, static_cast<size_t>(big.size()));
    }
    if (n < 0)
        return errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : errno;
    for (const char* name = list; name < list + n; name += std::strlen(name) + 1) {
        if (!travels(name))
            continue;
        QByteArray value(256, Qt::Uninitialized);
        ssize_t got = ::fgetxattr(fd, name, value.data(), static_cast<size_t>(value.size()));
        while (got < 0 && errno == ERANGE) {
            const ssize_t need = ::fgetxattr(fd, name, nullptr, 0);
            if (need < 0)
                break;
            value.resize(need + 64);
            got = ::fgetxattr(fd, name, value.data(), static_cast<size_t>(value.size()));
        }
        if (got < 0) {
            if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)
                continue;  // gone meanwhile
            return errno;
        }
        value.truncate(got);
        out.emplace_back(QByteArray(name), std::move(value));
    }
#else
    Q_UNUSED(fd);
    Q_UNUSED(out);
#endif
    return 0;
}

// What the target's file system or the process's rights refuse is passed
// over, as cp -a does.
int write_xattrs(int fd, const Xattrs& attrs)
{
#ifdef __linux__
    for (const auto& [name, value] : attrs) {
        if (::fsetxattr(fd, name.constData(), value.constData(), static_cast<size_t>(value.size()), 0) == 0)
            continue;
        if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != EPERM && errno != EACCES)
            return errno;
    }
#else
    Q_UNUSED(fd);
    Q_UNUSED(attrs);
#endif
    return 0;
}

// ---- Files, links and other items ------------------------------------------

// A further link of a file this job has copied already becomes a link to
// that copy. `*linked` says whether it did; false only on a failure.
bool CopyEngine::_link_again(const QByteArray& t, const QByteArray& rel, bool replace, const struct stat& st,
                             QByteArray* placed, bool* linked, int dir)
{
    *linked = false;
    const auto it = _links.constFind(key_of(st));
    if (it == _links.constEnd())
        return true;
    const timespec mtime = mtime_of(st);
    if (it->size != st.st_size || it->mtime.tv_sec != mtime.tv_sec || it->mtime.tv_nsec != mtime.tv_nsec)
        return true;  // another file has that inode now, or it changed
    struct stat first {};
    if (::lstat(it->copy.constData(), &first) != 0 || key_of(first) != it->copy_key)
        return true;  // that copy is gone or changed: copy anew
    QByteArray tmp;
    int e = EEXIST;
    for (int i = 0; i < TEMP_TRIES && e == EEXIST; ++i) {
        tmp = temp_beside(t);
        e = ::linkat(AT_FDCWD, it->copy.constData(), dir, spot(dir, tmp).c(), 0) == 0 ? 0 : errno;
    }
    if (e)
        return true;  // no link here (another disk, too many links): copy anew
    if (!_place(tmp, t, rel, replace, placed, dir))
        return false;
    *linked = true;
    return true;
}

bool CopyEngine::_copy_link(const QByteArray& s, const QByteArray& t, const QByteArray& rel, bool replace,
                            const struct stat& st, QByteArray* placed)
{
    QByteArray text(std::max<qint64>(st.st_size, 64) + 1, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(s.constData(), text.data(), static_cast<size_t>(text.size()));
        if (n < 0)
            return _fail(rel, errno);
        if (n < text.size()) {
            text.truncate(n);
            break;
        }
        text.resize(text.size() * 2);
    }
    if (replace) {
        struct stat old {};
        if (::lstat(t.constData(), &old) == 0) {
            struct stat points_to {};
            if (same_file(old, st) || (::stat(s.constData(), &points_to) == 0 && same_file(points_to, old)))
                return _fail(rel, SAME_FILE);
            if (S_ISDIR(old.st_mode))
                return _fail(rel, EISDIR);  // a link never takes the place of a whole folder in a copy
        }
    }
    QByteArray tmp;
    int e = EEXIST;
    for (int i = 0; i < TEMP_TRIES && e == EEXIST; ++i) {
        tmp = temp_beside(t);
        e = ::symlink(text.constData(), tmp.constData()) == 0 ? 0 : errno;
    }
    if (e)
        return _fail(rel, e);
    if (::lchown(tmp.constData(), st.st_uid, st.st_gid) != 0)
        (void)::lchown(tmp.constData(), static_cast<uid_t>(-1), st.st_gid);
    const timespec times[2] = {atime_of(st), mtime_of(st)};
    (void)::utimensat(AT_FDCWD, tmp.constData(), times, AT_SYMLINK_NOFOLLOW);
    if (!_place(tmp, t, rel, replace, placed))
        return false;
    _moved(s, *placed, st);
    return true;
}

// Pipes, sockets and devices are made anew, as cp -a does; their contents
// are never read (a pipe could block the job for ever).
bool CopyEngine::_copy_special(const QByteArray& t, const QByteArray& rel, bool replace, const struct stat& st,
                               QByteArray* placed)
{
    if (replace) {
        struct stat old {};
        if (::lstat(t.constData(), &old) == 0) {
            if (same_file(old, st))
                return _fail(rel, SAME_FILE);
            if (S_ISDIR(old.st_mode))
                return _fail(rel, EISDIR);
        }
    }
    QByteArray tmp;
    int e = EEXIST;
    for (int i = 0; i < TEMP_TRIES && e == EEXIST; ++i) {
        tmp = temp_beside(t);
        e = ::mknod(tmp.constData(), st.st_mode & (S_IFMT | 0777), st.st_rdev) == 0 ? 0 : errno;
    }
    if (e)
        return _fail(rel, e);
    if (::lchown(tmp.constData(), st.st_uid, st.st_gid) != 0)
        (void)::lchown(tmp.constData(), static_cast<uid_t>(-1), st.st_gid);
    const timespec times[2] = {atime_of(st), mtime_of(st)};
    if (::chmod(tmp.constData(), st.st_mode & 07777) != 0
        || ::utimensat(AT_FDCWD, tmp.constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        e = errno;
        (void)::unlink(tmp.constData());
        return _fail(rel, e);
    }
    return _place(tmp, t, rel, replace, placed);
}

// A file: its bytes, owner, permission bits, extended attributes and times
// go to a hidden file beside the target, which then takes the target's name.
bool CopyEngine::_copy_file(const QByteArray& s, const QByteArray& t, const QByteArray& rel, bool replace, int in,
                            const struct stat& st, QByteArray* placed, int dir)
{
    if (_ctx.named)
        _ctx.named(QFile::decodeName(last_name(s)));
    if (replace) {
        struct stat old {};
        if (::fstatat(dir, spot(dir, t).c(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(old.st_mode))
                return _fail(rel, EISDIR);
            if (same_file(old, st))
                return _fail(rel, SAME_FILE);
        }
    }
    // Also when the other links are gone meanwhile (moved by an earlier row).
    if (st.st_nlink > 1 || !_links.isEmpty()) {
        bool linked = false;
        if (!_link_again(t, rel, replace, st, placed, &linked, dir))
            return false;
        if (linked) {
            _moved(s, *placed, st);
            return true;
        }
    }

    // The new file has no name until it is whole: a file without a name
    // where the system offers one (it then takes the first free name in one
    // step), else a hidden name beside the target. Replacing goes through a
    // hidden name, which a rename then puts over the old file in one step.
    QByteArray tmp;
    Fd out;
    bool anonymous = false;
    const auto make = [&]() -> int {
#ifdef O_TMPFILE
        if (!replace && can_link_open_files()) {
            out.fd = dir == AT_FDCWD ? ::open(parent_of(t).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)
                                     : ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (out.fd >= 0) {
                anonymous = true;
                return 0;
            }
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return errno;
        }
#endif
        for (int i = 0; i < TEMP_TRIES && out.fd < 0; ++i) {
            tmp = temp_beside(t);
            out.fd = create_new(spot(dir, tmp));
            if (out.fd < 0 && errno != EEXIST)
                return errno;
        }
        return out.fd < 0 ? EEXIST : 0;
    };
    int e = make();
    if (e == ENOENT && rel.isEmpty()) {
        (void)make_folders(parent_of(t));  // a destination gone meanwhile
        e = make();
    }
    if (e)
        return _fail(rel, e);
    const auto discard = [&] {
        ::close(out.release());
        if (!anonymous)
            (void)::unlinkat(dir, spot(dir, tmp).c(), 0);
    };
    if (!_data(in, out.fd, st, rel)) {
        discard();
        return false;
    }
    e = copy_owner_and_mode(out.fd, st);
    if (!e)
        e = copy_xattrs(in, out.fd);
    if (!e)
        e = copy_times(out.fd, st);
    struct stat written {};
    if (!e && st.st_nlink > 1 && ::fstat(out.fd, &written) != 0)
        e = errno;
    if (!e && _cancelled()) {
        discard();
        return false;
    }
    if (e) {
        discard();
        return _fail(rel, e);
    }
    if (anonymous) {
        bool named = false;
        for (int n = 1; n <= MAX_NUMBER && !named; ++n) {
            const QByteArray candidate = name_at(t, n);
            e = link_open_file(out.fd, spot(dir, candidate));
            named = e == 0;
            if (named)
                *placed = candidate;
            else if (e != EEXIST)
                break;
        }
        if (!named) {
            discard();
            return _fail(rel, e);
        }
        if (::close(out.release()) != 0) {
            e = errno;
            (void)::unlinkat(dir, spot(dir, *placed).c(), 0);
            return _fail(rel, e);
        }
    } else {
        if (::close(out.release()) != 0) {
            e = errno;
            (void)::unlinkat(dir, spot(dir, tmp).c(), 0);
            return _fail(rel, e);
        }
        if (!_place(tmp, t, rel, replace, placed, dir))
            return false;
    }
    if (st.st_nlink > 1)
        _links.insert(key_of(st), {*placed, key_of(written), st.st_size, mtime_of(st)});
    _moved(s, *placed, st);
    return true;
}

}  // namespace corvel::detail
