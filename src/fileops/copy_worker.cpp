// The worker thread of a copy or move job, and the engine that carries out
// its rows.
#include "fileops/copy_engine.h"
#include "fileops/fileops.h"

#include "system/paths.h"
#include "system/texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace corvel {
namespace {

detail::BlockHook g_block_hook;

using detail::FileKey;

const QString SAME_FILE = QStringLiteral("the target is the item itself");
const QString HOLDS_SOURCE = QStringLiteral("the item it would replace holds it");
const QString NOT_UTF8 = QStringLiteral("the name is not valid UTF-8");
const QString INTO_ITSELF = QStringLiteral("a folder cannot be copied into itself");
const QString KEPT_CHANGED =
    QStringLiteral("the copy is complete but the original was kept, since it changed during the move");

// "name (2)" up to "name (MAX_NUMBER)" are tried for a name that is taken.
constexpr int MAX_NUMBER = 100000;
// Attempts at a free temporary name before giving up.
constexpr int TEMP_TRIES = 100;

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

// "report (2).txt": the number goes between the stem and the extension, as
// in the names the conflict question gives.
QByteArray numbered(const QByteArray& name, int n)
{
    const qsizetype dot = name.lastIndexOf('.');
    bool has_ext = false;
    for (qsizetype i = 0; i < dot && !has_ext; ++i)
        has_ext = name.at(i) != '.';
    const QByteArray stem = has_ext ? name.left(dot) : name;
    const QByteArray ext = has_ext ? name.mid(dot) : QByteArray();
    return stem + " (" + QByteArray::number(n) + ')' + ext;
}

QByteArray name_at(const QByteArray& target, int n)
{
    return n <= 1 ? target : join_path(parent_of(target), numbered(last_name(target), n));
}

bool valid_utf8(const QByteArray& bytes) { return QFile::encodeName(QFile::decodeName(bytes)) == bytes; }

// Where an entry goes: a name in an open folder, or a full path (AT_FDCWD).
struct Spot {
    int dir;
    QByteArray name;
    const char* c() const { return name.constData(); }
};

// `full` seen from the open folder `dir` that holds it (or as it is).
Spot spot(int dir, const QByteArray& full) { return {dir, dir == AT_FDCWD ? full : last_name(full)}; }

// A hidden name beside `target` for the file being written: ".NAME.xxxxxx".
QByteArray temp_beside(const QByteArray& target)
{
    static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QByteArray suffix(7, '.');
    for (int i = 1; i < 7; ++i)
        suffix[i] = DIGITS[QRandomGenerator::global()->bounded(36)];
    const QByteArray leaf = last_name(target);
    QByteArray base = leaf.left(NAME_MAX - 1 - suffix.size());
    // A name cut short stays valid UTF-8 when it was, so it reads back as text.
    if (base.size() < leaf.size() && valid_utf8(leaf)) {
        while (!base.isEmpty() && !valid_utf8(base))
            base.chop(1);
    }
    return join_path(parent_of(target), '.' + base + suffix);
}

FileKey key_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

#ifdef __APPLE__
timespec atime_of(const struct stat& st) { return st.st_atimespec; }
timespec mtime_of(const struct stat& st) { return st.st_mtimespec; }
#else
timespec atime_of(const struct stat& st) { return st.st_atim; }
timespec mtime_of(const struct stat& st) { return st.st_mtim; }
#endif

// Owner (where allowed, as cp -a does), permission bits and flags of `st`
// onto the open item `fd`. 0 or an errno value.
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

// The attributes that travel with a copy: the user's own always, access
// lists and security labels where the process may set them (as cp -a).
bool travels(const char* name)
{
    return std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "security.", 9) == 0
        || std::strcmp(name, "system.posix_acl_access") == 0 || std::strcmp(name, "system.posix_acl_default") == 0;
}

using Xattrs = std::vector<std::pair<QByteArray, QByteArray>>;

// The travelling attributes of the open item `fd`. 0 or an errno value.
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

// Sets them on `fd`; what the target's file system or the process's rights
// refuse is passed over, as cp -a does. 0 or an errno value.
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

int copy_xattrs(int in, int out)
{
    Xattrs attrs;
    if (const int e = read_xattrs(in, attrs))
        return e;
    return attrs.empty() ? 0 : write_xattrs(out, attrs);
}

// ---- Names -----------------------------------------------------------------

// True when the selected item's name, which came as text, may stand for a
// name whose bytes are not valid UTF-8: its folder holds such a name that
// reads as the same text, so the bytes cannot tell which item was meant.
bool lossy_name(const QString& path)
{
    const QString name = last_name(path);
    if (!name.contains(QChar::ReplacementCharacter))
        return false;
    DIR* dir = ::opendir(parent_of(enc(path)).constData());
    if (!dir)
        return false;
    bool lossy = false;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray raw(e->d_name);
        if (!valid_utf8(raw) && QFile::decodeName(raw) == name) {
            lossy = true;
            break;
        }
    }
    ::closedir(dir);
    return lossy;
}

// True when the existing folder `holder` contains `path` at any depth,
// judged by device and inode of the resolved parents of `path`.
bool lies_inside(const QString& path, const struct stat& holder)
{
    const QString parent = QFileInfo(path).absolutePath();
    QString at = QFileInfo(parent).canonicalFilePath();
    if (at.isEmpty())
        return false;
    for (;;) {
        struct stat st {};
        if (::stat(enc(at).constData(), &st) == 0 && same_file(st, holder))
            return true;
        if (at == QLatin1String("/"))
            return false;
        at = parent_of(at);
    }
}

// Creates the file at `where` for writing, only if the name is free.
int create_new(const Spot& where, mode_t mode = 0600)
{
    return ::openat(where.dir, where.c(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

#ifdef O_TMPFILE
// A file without a name gets one through /proc, or directly with the right
// to read any folder (root).
bool can_link_open_files()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// Gives the open file without a name the name `to`, only if it is free.
int link_open_file(int fd, const Spot& to)
{
    if (::linkat(fd, "", to.dir, to.c(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return errno;
    // Without the right to link a descriptor directly: through /proc.
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, proc.constData(), to.dir, to.c(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}
#else
int link_open_file(int, const Spot&) { return ENOTSUP; }
#endif

}  // namespace

// ---- Renaming without replacing --------------------------------------------

namespace detail {

int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to, bool kernel)
{
    if (kernel) {
#if defined(__linux__)
        if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return errno;
#elif defined(__APPLE__)
        if (::renameatx_np(from_dir, from, to_dir, to, RENAME_EXCL) == 0)
            return 0;
        if (errno != ENOTSUP)
            return errno;
#endif
    }
    // The file system cannot promise it: claim the name first.
    struct stat st {};
    if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(st.st_mode)) {
        // An empty folder made under the new name holds it; a folder may
        // be renamed over an empty folder, never over anything else.
        if (::mkdirat(to_dir, to, 0700) != 0)
            return errno;
        if (::renameat(from_dir, from, to_dir, to) == 0)
            return 0;
        const int e = errno;
        (void)::unlinkat(to_dir, to, AT_REMOVEDIR);  // only while it is still empty
        return e == ENOTEMPTY ? EEXIST : e;
    }
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
        if (::unlinkat(from_dir, from, 0) == 0)
            return 0;
        const int e = errno;
        (void)::unlinkat(to_dir, to, 0);
        return e;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;  // EEXIST among them
    // No hard links either: look, then rename.
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

// ---- One row ---------------------------------------------------------------

bool CopyEngine::_fail(const QByteArray& rel, int err) { return _fail(rel, errno_text(err)); }

bool CopyEngine::_fail(const QByteArray& rel, const QString& reason)
{
    const QString name = rel.isEmpty() ? _top : _top + QLatin1Char('/') + QFile::decodeName(rel);
    _errors->append(name + QStringLiteral(": ") + reason);
    return false;
}

void CopyEngine::_moved(const QByteArray& s, const QByteArray& t, const struct stat& st)
{
    if (_recording)
        _copied.push_back({s, t, st.st_dev, st.st_ino, st.st_size, mtime_of(st), st.st_mode});
}

bool CopyEngine::transfer(const QString& source, QString& target, bool replace, bool move, QStringList& errors)
{
    _errors = &errors;
    _top = last_name(source);
    _recording = false;
    _copied.clear();
    const QByteArray s = enc(source);
    QByteArray t = enc(target);
    if (lossy_name(source))
        return _fail({}, NOT_UTF8);
    struct stat src {};
    if (::lstat(s.constData(), &src) != 0)
        return _fail({}, errno);
    // Rows of one job mostly share their destination: it is looked at once.
    if (const QByteArray dest_folder = parent_of(t); dest_folder != _last_dest) {
        struct stat dest {};
        if (::stat(dest_folder.constData(), &dest) == 0) {
            _guarded.insert(key_of(dest));
            _last_dest = dest_folder;
        }
    }
    if (replace) {
        struct stat tgt {};
        if (::lstat(t.constData(), &tgt) == 0) {
            // The target is the source, a hard link to it, a link to it, or
            // the item a source link points to: replacing would destroy it.
            struct stat followed {};
            if (same_file(src, tgt))
                return _fail({}, SAME_FILE);
            if (::stat(s.constData(), &followed) == 0 && same_file(followed, tgt))
                return _fail({}, SAME_FILE);
            if (::stat(t.constData(), &followed) == 0 && same_file(followed, src))
                return _fail({}, SAME_FILE);
            // Replacing a folder that holds the source would take the source with it.
            if (S_ISDIR(tgt.st_mode) && lies_inside(source, tgt))
                return _fail({}, HOLDS_SOURCE);
        } else if (errno != ENOENT) {
            return _fail({}, errno);
        }
    }
    bool ok = false;
    if (move) {
        ok = _move(s, t, replace, src);
    } else {
        QByteArray placed;
        _recording = _ctx.whole_or_nothing;
        ok = _copy_any(s, t, {}, replace, &placed);
        _recording = false;
        if (!placed.isEmpty())
            t = placed;
        if (_ctx.whole_or_nothing && (!ok || _cancelled())) {
            // A copy that failed or was cancelled midway leaves nothing.
            _remove_copies();
            ok = false;
        }
    }
    target = QFile::decodeName(t);
    _copied.clear();
    return ok;
}

// A move: a rename where the disk allows it, else a copy and then the
// source's removal, entry by entry, of what is still as it was copied.
bool CopyEngine::_move(const QByteArray& s, QByteArray& t, bool replace, const struct stat& src)
{
    struct stat old {};
    const bool taken = replace && ::lstat(t.constData(), &old) == 0;

    if (taken && !S_ISDIR(old.st_mode) && !S_ISDIR(src.st_mode)) {
        // One item over another: a rename swaps them in one step.
        if (::rename(s.constData(), t.constData()) == 0) {
            if (_ctx.count_renamed)
                _ctx.add(_entry_size(QFile::decodeName(t)));
            return true;
        }
        _recording = true;
        QByteArray placed;
        const bool ok = _copy_any(s, t, {}, true, &placed);
        _recording = false;
        if (!ok || _cancelled())
            return false;  // the old item is replaced only by a whole copy
        return _remove_sources(s);
    }

    // A folder replaced, or replacing: the old item steps aside under a
    // hidden name and goes only once the new one stands in its place.
    QByteArray aside;
    if (taken) {
        int e = EEXIST;
        for (int i = 0; i < TEMP_TRIES && e == EEXIST; ++i) {
            aside = temp_beside(t);
            e = rename_noreplace(AT_FDCWD, t.constData(), AT_FDCWD, aside.constData());
        }
        if (e)
            return _fail({}, e);
    }
    const auto put_back = [&] {
        if (!taken)
            return;
        for (int n = 1; n <= MAX_NUMBER; ++n)
            if (rename_noreplace(AT_FDCWD, aside.constData(), AT_FDCWD, name_at(t, n).constData()) != EEXIST)
                return;
    };
    const auto drop_aside = [&] {
        if (taken)
            (void)_remove(QFile::decodeName(aside));
    };

    int e = 0;
    for (int n = 1; n <= MAX_NUMBER; ++n) {
        const QByteArray candidate = name_at(t, n);
        e = rename_noreplace(AT_FDCWD, s.constData(), AT_FDCWD, candidate.constData());
        if (e == 0) {
            t = candidate;
            drop_aside();
            if (_ctx.count_renamed)
                _ctx.add(_entry_size(QFile::decodeName(t)));
            return true;
        }
        if (e != EEXIST && e != ENOTEMPTY)
            break;
    }
    if (e == EEXIST || e == ENOTEMPTY) {
        put_back();
        return _fail({}, e);
    }

    // Another disk, or no right to rename: copy, then remove the source.
    _recording = true;
    QByteArray placed;
    const bool ok = _copy_any(s, t, {}, false, &placed);
    _recording = false;
    if (!placed.isEmpty())
        t = placed;
    if (!ok || (_cancelled() && (taken || _ctx.whole_or_nothing))) {
        // Not complete: only what this row made goes, and the old item comes
        // back. A plain move cancelled midway keeps what it copied.
        if (!_cancelled() || taken || _ctx.whole_or_nothing)
            _remove_copies();
        put_back();
        return false;
    }
    if (_cancelled())
        return false;  // the copy stays, as does the source
    const bool removed = _remove_sources(s);
    drop_aside();
    return removed;
}

// Removes the copied source entries, children before their folders, each
// only if it is still the entry that was copied (device, inode, size and
// modification time); a folder goes only once it is empty.
bool CopyEngine::_remove_sources(const QByteArray& top)
{
    bool all = true;
    QSet<QByteArray> holding;  // folders that keep something
    const auto rel_of = [&](const QByteArray& path) {
        return path.size() > top.size() ? path.mid(top.size() + 1) : QByteArray();
    };
    const auto keep = [&](const QByteArray& path) {
        all = false;
        holding.insert(parent_of(path));
    };
    for (auto it = _copied.crbegin(); it != _copied.crend(); ++it) {
        const Moved& m = *it;
        if (S_ISDIR(m.mode)) {
            if (::rmdir(m.source.constData()) == 0)
                continue;
            const int e = errno;
            keep(m.source);
            if (holding.contains(m.source))
                continue;  // what it keeps has its own line
            if (e != ENOTEMPTY && e != EEXIST) {
                _fail(rel_of(m.source), e);
                continue;
            }
            // Every entry that was copied has gone: what is left arrived
            // during the move.
            QStringList added;
            if (DIR* dir = ::opendir(m.source.constData())) {
                while (const dirent* d = ::readdir(dir)) {
                    const char* n = d->d_name;
                    if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
                        added.append(QFile::decodeName(QByteArray(n)));
                }
                ::closedir(dir);
            }
            added.sort();
            QString what = added.mid(0, 3).join(QStringLiteral(", "));
            if (added.size() > 3)
                what += QStringLiteral(" and %1 more").arg(added.size() - 3);
            _fail(rel_of(m.source), QStringLiteral("the copy is complete but the original was kept, since ") + what
                                        + QStringLiteral(" appeared in it during the move"));
            continue;
        }
        struct stat now {};
        if (::lstat(m.source.constData(), &now) != 0) {
            if (errno == ENOENT)
                continue;  // gone already
            keep(m.source);
            _fail(rel_of(m.source), errno);
            continue;
        }
        const timespec mt = mtime_of(now);
        if (now.st_dev != m.dev || now.st_ino != m.ino || now.st_size != m.size || mt.tv_sec != m.mtime.tv_sec
            || mt.tv_nsec != m.mtime.tv_nsec) {
            keep(m.source);
            _fail(rel_of(m.source), KEPT_CHANGED);
            continue;
        }
        if (::unlink(m.source.constData()) != 0) {
            keep(m.source);
            _fail(rel_of(m.source), errno);
        }
    }
    return all;
}

// Takes away what this row made, never anything else: its files, and its
// folders once they are empty.
void CopyEngine::_remove_copies()
{
    for (auto it = _copied.crbegin(); it != _copied.crend(); ++it) {
        if (S_ISDIR(it->mode))
            (void)::rmdir(it->target.constData());
        else
            (void)::unlink(it->target.constData());
    }
    _copied.clear();
}

bool CopyEngine::_copy_any(const QByteArray& s, const QByteArray& t, const QByteArray& rel, bool replace,
                           QByteArray* placed)
{
    struct stat st {};
    if (::lstat(s.constData(), &st) != 0)
        return _fail(rel, errno);
    if (S_ISDIR(st.st_mode)) {
        if (_guarded.contains(key_of(st)))
            return _fail(rel, INTO_ITSELF);
        return _copy_tree(s, t, rel, replace, st, placed);
    }
    if (S_ISLNK(st.st_mode))
        return _copy_link(s, t, rel, replace, st, placed);
    if (!S_ISREG(st.st_mode)) {
        if (!_copy_special(t, rel, replace, st, placed))
            return false;
        _moved(s, *placed, st);
        return true;
    }
    // The file is copied from what was opened, whatever the name holds
    // meanwhile; O_NONBLOCK, as a pipe may have taken its place.
    Fd in(::open(s.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0)
        return _fail(rel, errno);
    if (::fstat(in.fd, &st) != 0)
        return _fail(rel, errno);
    if (!S_ISREG(st.st_mode))
        return _fail(rel, QStringLiteral("it changed while it was copied"));
    return _copy_file(s, t, rel, replace, in.fd, st, placed);
}

bool CopyEngine::_copy_tree(const QByteArray& s, const QByteArray& t, const QByteArray& rel, bool replace,
                            const struct stat& st, QByteArray* placed)
{
    // The names first. Files are then copied relative to the two open
    // folders; the subfolders come after, once both are closed, so that a
    // deep tree never holds more than a few folders open.
    struct Entry {
        QByteArray name;
        unsigned char type;
    };
    std::vector<Entry> entries;
    Xattrs attrs;
    DIR* dir = nullptr;
    {
        const int fd = ::open(s.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return _fail(rel, errno);
        if (const int e = read_xattrs(fd, attrs)) {
            ::close(fd);
            return _fail(rel, e);
        }
        dir = ::fdopendir(fd);
        if (!dir) {
            const int e = errno;
            ::close(fd);
            return _fail(rel, e);
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const char* n = entry->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat es {};
                if (::fstatat(::dirfd(dir), n, &es, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(es.st_mode) ? DT_DIR : S_ISREG(es.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            entries.push_back({QByteArray(n), type});
        }
        const int e = errno;
        if (e) {
            ::closedir(dir);
            return _fail(rel, e);
        }
    }
    struct DirCloser {
        DIR*& d;
        ~DirCloser()
        {
            if (d)
                ::closedir(d);
        }
    } close_source{dir};

    QByteArray at = t;
    bool merge = false;
    struct stat old {};
    if (replace && ::lstat(t.constData(), &old) == 0) {
        if (S_ISDIR(old.st_mode)) {
            if (same_file(old, st))
                return _fail(rel, SAME_FILE);
            merge = true;  // "Replace" copies the entries into the folder there
        } else if (S_ISLNK(old.st_mode)) {
            // Never copy into a folder through a link: the link itself goes.
            if (::unlink(t.constData()) != 0)
                return _fail(rel, errno);
        } else {
            return _fail(rel, ENOTDIR);
        }
    }
    if (!merge) {
        const mode_t mode = (st.st_mode & 07777) | S_IRWXU;
        bool made = false;
        for (int n = 1; n <= MAX_NUMBER && !made; ++n) {
            at = name_at(t, n);
            if (::mkdir(at.constData(), mode) == 0) {
                made = true;
            } else if (errno == ENOENT && rel.isEmpty() && n == 1) {
                QDir().mkpath(QFile::decodeName(parent_of(t)));
                made = ::mkdir(at.constData(), mode) == 0;
                if (!made && errno != EEXIST)
                    return _fail(rel, errno);
            } else if (errno != EEXIST) {
                return _fail(rel, errno);
            }
        }
        if (!made)
            return _fail(rel, EEXIST);
    }
    *placed = at;
    if (!merge) {
        struct stat made {};
        if (::lstat(at.constData(), &made) == 0)
            _guarded.insert(key_of(made));
        _moved(s, at, st);
    }

    bool ok = true;
    {
        Fd to(::open(at.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (to.fd < 0)
            return _fail(rel, errno);
        for (const Entry& entry : entries) {
            if (entry.type == DT_DIR)
                continue;
            if (_cancelled())
                return false;
            const QByteArray child_rel = rel.isEmpty() ? entry.name : rel + '/' + entry.name;
            const QByteArray from = join_path(s, entry.name);
            QByteArray child;
            if (entry.type == DT_REG) {
                Fd in(::openat(::dirfd(dir), entry.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
                struct stat fs {};
                if (in.fd >= 0 && ::fstat(in.fd, &fs) == 0 && S_ISREG(fs.st_mode)) {
                    ok = _copy_file(from, join_path(at, entry.name), child_rel, merge, in.fd, fs, &child, to.fd) && ok;
                    continue;
                }
                // Not a file any more: looked at again below.
            }
            ok = _copy_any(from, join_path(at, entry.name), child_rel, merge, &child) && ok;
        }
    }
    ::closedir(dir);
    dir = nullptr;
    for (const Entry& entry : entries) {
        if (entry.type != DT_DIR)
            continue;
        if (_cancelled())
            return false;
        const QByteArray child_rel = rel.isEmpty() ? entry.name : rel + '/' + entry.name;
        QByteArray child;
        ok = _copy_any(join_path(s, entry.name), join_path(at, entry.name), child_rel, merge, &child) && ok;
    }
    if (_cancelled())
        return false;
    Fd fd(::open(at.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0)
        return _fail(rel, errno);
    int e = copy_owner_and_mode(fd.fd, st);
    if (!e && !attrs.empty())
        e = write_xattrs(fd.fd, attrs);
    if (!e)
        e = copy_times(fd.fd, st);
    if (e)
        return _fail(rel, e);
    return ok;
}

// Puts the finished item `made` (a hidden name beside the target) at `t`:
// over what is there when replacing, else at the first free name of "t",
// "t (2)", "t (3)"... On failure `made` is removed.
bool CopyEngine::_place(const QByteArray& made, const QByteArray& t, const QByteArray& rel, bool replace,
                        QByteArray* placed, int dir)
{
    const Spot from = spot(dir, made);
    if (replace) {
        if (::renameat(from.dir, from.c(), dir, spot(dir, t).c()) == 0) {
            *placed = t;
            return true;
        }
        const int e = errno;
        (void)::unlinkat(from.dir, from.c(), 0);
        return _fail(rel, e);
    }
    for (int n = 1; n <= MAX_NUMBER; ++n) {
        const QByteArray candidate = name_at(t, n);
        const int e = rename_noreplace(from.dir, from.c(), dir, spot(dir, candidate).c());
        if (e == 0) {
            *placed = candidate;
            return true;
        }
        if (e != EEXIST) {
            (void)::unlinkat(from.dir, from.c(), 0);
            return _fail(rel, e);
        }
    }
    (void)::unlinkat(from.dir, from.c(), 0);
    return _fail(rel, EEXIST);
}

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
        QDir().mkpath(QFile::decodeName(parent_of(t)));  // a destination gone meanwhile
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

// The bytes of `in` to `out` in blocks of CHUNK, counting each block; the
// holes of a sparse file stay holes. False on Cancel (no line) or failure.
bool CopyEngine::_data(int in, int out, const struct stat& st, const QByteArray& rel)
{
    std::unique_ptr<char[]> buffer;
    // One block from `*from` in `in` to `*to` in `out` (or from and to the
    // files' offsets): the bytes moved, 0 at the end of the file, -1 on a
    // failure (errno).
    bool kernel_copy = st.st_size > 0;
    bool kernel_moved = false;
    const auto block = [&](off_t* from, off_t* to, size_t len) -> ssize_t {
#ifdef __linux__
        if (kernel_copy) {
            ssize_t n;
            do
                n = ::copy_file_range(in, from, out, to, len, 0);
            while (n < 0 && errno == EINTR);
            if (n > 0)
                kernel_moved = true;
            if (n > 0 || kernel_moved)
                return n;
            if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP
                && errno != EBADF && errno != EPERM)
                return n;
            // Not offered between these files (or a file that lies about its
            // size): plain reads and writes from here on.
            kernel_copy = false;
        }
#endif
        if (!buffer)
            buffer.reset(new char[CHUNK]);
        ssize_t n;
        do
            n = from ? ::pread(in, buffer.get(), len, *from) : ::read(in, buffer.get(), len);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return n;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = to ? ::pwrite(out, buffer.get() + off, static_cast<size_t>(n - off), *to + off)
                                 : ::write(out, buffer.get() + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            off += w;
        }
        if (from) {
            *from += n;
            *to += n;
        }
        return n;
    };
    const auto next_block = [&]() -> int {  // 0 go on, 1 cancelled
        if (_cancelled())
            return 1;
        if (_ctx.before_block) {
            _ctx.before_block();
            if (_cancelled())
                return 1;
        }
        return 0;
    };

#ifdef SEEK_DATA
    const bool sparse = st.st_size > 0 && static_cast<qint64>(st.st_blocks) * 512 < st.st_size;
#else
    const bool sparse = false;
#endif
    if (!sparse) {
        for (;;) {
            if (next_block())
                return false;
            const ssize_t n = block(nullptr, nullptr, static_cast<size_t>(CHUNK));
            if (n < 0)
                return _fail(rel, errno);
            if (n == 0)
                return true;
            _ctx.add(n);
        }
    }
#ifdef SEEK_DATA
    // Only the data ranges are copied; the holes between them are counted
    // as done and left as holes.
    const off_t end = st.st_size;
    off_t pos = 0;
    while (pos < end) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO)
                return _fail(rel, errno);
            data = end;
        }
        data = std::min(data, end);
        off_t hole = data < end ? ::lseek(in, data, SEEK_HOLE) : end;
        if (hole < 0)
            return _fail(rel, errno);
        hole = std::min(hole, end);
        if (data > pos)
            _ctx.add(data - pos);
        off_t from = data;
        off_t to = data;
        while (from < hole) {
            if (next_block())
                return false;
            const ssize_t n = block(&from, &to, static_cast<size_t>(std::min<off_t>(CHUNK, hole - from)));
            if (n < 0)
                return _fail(rel, errno);
            if (n == 0)
                break;  // shorter than it was
            _ctx.add(n);
        }
        pos = std::max(hole, from);
    }
    if (::ftruncate(out, end) != 0)
        return _fail(rel, errno);
#endif
    return true;
}

}  // namespace detail

// ---- The worker ------------------------------------------------------------

namespace detail {
void set_block_hook(BlockHook hook) { g_block_hook = std::move(hook); }
}  // namespace detail

FileOpWorker::FileOpWorker(QList<PlanRow> plan, QString operation, qint64 total, QObject* parent)
    : Job(ProgressUnit::bytes, parent),
      _plan(std::move(plan)),
      _operation(std::move(operation)),
      _total(total)
{
    // Folders are copied level by level on the stack; give deep trees room
    // (secondary threads on macOS get only 512 KiB by default).
    setStackSize(8 * 1024 * 1024);
}

void FileOpWorker::_emit() { report(_done, _total, _name); }

void FileOpWorker::_add(qint64 bytes)
{
    _done += bytes;
    _emit();
}

void FileOpWorker::run()
{
    if (_total <= 0) {
        // Sizes are added up here rather than before the job: a large tree
        // takes a while, and the window does not wait for it.
        qint64 total = 0;
        for (const PlanRow& row : _plan) {
            if (cancelled())
                break;
            total += _entry_size(row.source);
        }
        _total = std::max<qint64>(total, 1);
    }
    detail::CopyEngine engine({
        [this] { return cancelled(); },
        [this](qint64 bytes) { _add(bytes); },
        [this](const QString& name) { _name = name; },
        [this] {
            if (g_block_hook)
                g_block_hook(this, _name, _done);
        },
    });
    const bool move = _operation == QLatin1String("move");
    QStringList written;
    for (PlanRow& row : _plan) {
        if (cancelled())
            break;
        _name = last_name(row.source);
        _emit();
        const qsizetype lines = _errors.size();
        if (engine.transfer(row.source, row.target, row.replace, move, _errors)) {
            if (!cancelled())
                written.append(row.target);
        } else if (!cancelled() && _errors.size() == lines) {
            _errors.append(failure_line(row.source, EIO));  // never fail without a word
        }
    }
    _done = _total;
    report_now(_done, _total, _name);
    _rows_done = written;
    Q_EMIT finished_job(written);
}

}  // namespace corvel
