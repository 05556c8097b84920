// The worker thread of a copy or move job.
#include "fileops/fileops.h"

#include "system/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace corvel {
namespace {

detail::BlockHook g_block_hook;

const QString SAME_FILE = QStringLiteral("the target is the item itself");
const QString HOLDS_SOURCE = QStringLiteral("the item it would replace holds it");

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

QString last_name(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString join(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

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

// Owner (where allowed, as cp -a does), permission bits, times and flags of
// `st` onto the open item `fd`. 0 or an errno value.
int copy_metadata(int fd, const struct stat& st)
{
    if (::fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        return errno;
    const timespec times[2] = {atime_of(st), mtime_of(st)};
    if (::futimens(fd, times) != 0)
        return errno;
#ifdef __APPLE__
    if (st.st_flags && ::fchflags(fd, st.st_flags) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;
#endif
    return 0;
}

// Renames without ever replacing an existing entry.
int rename_noreplace(const QByteArray& from, const QByteArray& to)
{
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#elif defined(__APPLE__)
    if (::renamex_np(from.constData(), to.constData(), RENAME_EXCL) == 0)
        return 0;
    if (errno != ENOTSUP)
        return errno;
#endif
    // The file system cannot promise it: check first.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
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
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        at = slash <= 0 ? QStringLiteral("/") : at.left(slash);
    }
}

}  // namespace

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

void FileOpWorker::_note_made(const QString& target)
{
    if (target == _top_target)
        _made_top = true;
}

bool FileOpWorker::_fail(int err) { return _fail(errno_text(err)); }

bool FileOpWorker::_fail(const QString& reason)
{
    _reason = reason;
    return false;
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
    QStringList written;
    for (const PlanRow& row : _plan) {
        if (cancelled())
            break;
        _name = last_name(row.source);
        _emit();
        _reason.clear();
        if (_transfer(row.source, row.target)) {
            if (!cancelled())
                written.append(row.target);
        } else {
            _errors.append(failure_line(row.source, _reason));
        }
    }
    _done = _total;
    report_now(_done, _total, _name);
    _rows_done = written;
    Q_EMIT finished_job(written);
}

bool FileOpWorker::_transfer(const QString& source, const QString& target)
{
    const QByteArray s = enc(source);
    const QByteArray t = enc(target);
    struct stat src {};
    if (::lstat(s.constData(), &src) != 0)
        return _fail(errno);
    struct stat tgt {};
    if (::lstat(t.constData(), &tgt) == 0) {
        // The target is the source, a hard link to it, a link to it, or the
        // item a source link points to: writing would destroy the source.
        struct stat followed {};
        if (same_file(src, tgt))
            return _fail(SAME_FILE);
        if (::stat(s.constData(), &followed) == 0 && same_file(followed, tgt))
            return _fail(SAME_FILE);
        if (::stat(t.constData(), &followed) == 0 && same_file(followed, src))
            return _fail(SAME_FILE);
        // Replacing a folder that holds the source would take the source with it.
        if (S_ISDIR(tgt.st_mode) && lies_inside(source, tgt))
            return _fail(HOLDS_SOURCE);
        if (_operation == QLatin1String("move"))
            return _move(source, target);
    } else if (errno != ENOENT) {
        return _fail(errno);
    } else if (_operation == QLatin1String("move")) {
        return _move(source, target);
    }
    return _copy_any(source, target);
}

// A move: a rename where the disk allows it, else a copy and then the
// source's removal. An item already at the target is first set aside under
// a hidden name and only deleted once its replacement is complete; a failed
// or cancelled replace puts it back.
bool FileOpWorker::_move(const QString& source, const QString& target)
{
    const QByteArray s = enc(source);
    const QByteArray t = enc(target);
    struct stat st {};
    const bool replacing = ::lstat(t.constData(), &st) == 0;
    QByteArray aside;
    if (replacing) {
        const QString folder = QFileInfo(target).absolutePath();
        for (int attempt = 0;; ++attempt) {
            const QString name = QStringLiteral(".") + last_name(target) + QStringLiteral(".corvel-replaced-")
                + QString::number(QRandomGenerator::global()->generate(), 36);
            aside = enc(join(folder, name));
            const int e = rename_noreplace(t, aside);
            if (e == 0)
                break;
            if (e != EEXIST || attempt > 20)
                return _fail(e);
        }
    }
    const auto drop_aside = [&] {
        if (replacing)
            (void)_remove(QFile::decodeName(aside));
    };
    // Takes away what this row made at the target (never anything else) and
    // puts the old item back.
    const auto undo_copy = [&] {
        if (_made_top)
            (void)_remove(target);
        if (replacing)
            (void)rename_noreplace(aside, t);
    };

    const int e = rename_noreplace(s, t);
    if (e == 0) {
        drop_aside();
        _add(_entry_size(target));
        return true;
    }
    if (e == EEXIST || e == ENOTEMPTY) {
        // Something new took the name meanwhile: leave it alone.
        undo_copy();
        return _fail(e);
    }
    _top_target = target;
    _made_top = false;
    const bool copied = _copy_any(source, target);
    _top_target.clear();
    if (!copied || (cancelled() && replacing)) {
        // A failed move leaves the source whole and no half copy behind; a
        // replace that did not complete gives the old item back.
        const QString reason = _reason;
        undo_copy();
        _reason = reason;
        return copied;
    }
    if (cancelled())
        return true;  // the partial copy stays, as does the source
    if (const auto err = _remove(source)) {
        // The copy is whole and the source stays: nothing is lost.
        drop_aside();
        return _fail(*err);
    }
    drop_aside();
    return true;
}

bool FileOpWorker::_copy_any(const QString& source, const QString& target)
{
    struct stat st {};
    if (::lstat(enc(source).constData(), &st) != 0)
        return _fail(errno);
    if (S_ISLNK(st.st_mode))
        return _copy_link(source, target);
    if (S_ISDIR(st.st_mode))
        return _copy_tree(source, target);
    if (S_ISREG(st.st_mode))
        return _copy_file(source, target);
    return _copy_special(source, target);
}

bool FileOpWorker::_copy_link(const QString& source, const QString& target)
{
    const QByteArray s = enc(source);
    const QByteArray t = enc(target);
    struct stat st {};
    if (::lstat(s.constData(), &st) != 0)
        return _fail(errno);
    QByteArray text(std::max<qint64>(st.st_size, 64) + 1, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(s.constData(), text.data(), text.size());
        if (n < 0)
            return _fail(errno);
        if (n < text.size()) {
            text.truncate(n);
            break;
        }
        text.resize(text.size() * 2);
    }
    struct stat old {};
    if (::lstat(t.constData(), &old) == 0) {
        struct stat points_to {};
        if (same_file(old, st) || (::stat(s.constData(), &points_to) == 0 && same_file(points_to, old)))
            return _fail(SAME_FILE);
        if (S_ISDIR(old.st_mode))
            return _fail(EISDIR);  // a link never takes the place of a whole folder in a copy
        if (::unlink(t.constData()) != 0)
            return _fail(errno);
    }
    if (::symlink(text.constData(), t.constData()) != 0)
        return _fail(errno);
    _note_made(target);
    if (::lchown(t.constData(), st.st_uid, st.st_gid) != 0)
        (void)::lchown(t.constData(), static_cast<uid_t>(-1), st.st_gid);
    const timespec times[2] = {atime_of(st), mtime_of(st)};
    (void)::utimensat(AT_FDCWD, t.constData(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

// Pipes, sockets and devices are made anew, as cp -a does; their contents
// are never read (a pipe could block the job for ever).
bool FileOpWorker::_copy_special(const QString& source, const QString& target)
{
    const QByteArray s = enc(source);
    const QByteArray t = enc(target);
    struct stat st {};
    if (::lstat(s.constData(), &st) != 0)
        return _fail(errno);
    struct stat old {};
    if (::lstat(t.constData(), &old) == 0) {
        if (same_file(old, st))
            return _fail(SAME_FILE);
        if (S_ISDIR(old.st_mode))
            return _fail(EISDIR);
        if (::unlink(t.constData()) != 0)
            return _fail(errno);
    }
    if (::mknod(t.constData(), st.st_mode & (S_IFMT | 0777), st.st_rdev) != 0)
        return _fail(errno);
    _note_made(target);
    if (::lchown(t.constData(), st.st_uid, st.st_gid) != 0)
        (void)::lchown(t.constData(), static_cast<uid_t>(-1), st.st_gid);
    if (::chmod(t.constData(), st.st_mode & 07777) != 0)
        return _fail(errno);
    const timespec times[2] = {atime_of(st), mtime_of(st)};
    if (::utimensat(AT_FDCWD, t.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return _fail(errno);
    return true;
}

bool FileOpWorker::_copy_tree(const QString& source, const QString& target)
{
    const QByteArray s = enc(source);
    const QByteArray t = enc(target);
    struct stat st {};
    if (::lstat(s.constData(), &st) != 0)
        return _fail(errno);
    struct stat old {};
    bool reuse = false;
    if (::lstat(t.constData(), &old) == 0) {
        struct stat followed {};
        if (S_ISLNK(old.st_mode)) {
            // Never copy into a folder through a link: the link itself is replaced.
            if (::stat(t.constData(), &followed) == 0 && same_file(followed, st))
                return _fail(SAME_FILE);
            if (::unlink(t.constData()) != 0)
                return _fail(errno);
        } else if (S_ISDIR(old.st_mode)) {
            if (same_file(old, st))
                return _fail(SAME_FILE);
            reuse = true;
        } else {
            return _fail(ENOTDIR);
        }
    }
    if (!reuse) {
        const mode_t mode = (st.st_mode & 07777) | S_IRWXU;
        if (::mkdir(t.constData(), mode) != 0) {
            if (errno != ENOENT)
                return _fail(errno);
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (::mkdir(t.constData(), mode) != 0)
                return _fail(errno);
        }
        _note_made(target);
    }

    // Names first, so that no folder stays open while its entries are copied.
    QList<QByteArray> names;
    {
        DIR* dir = ::opendir(s.constData());
        if (!dir)
            return _fail(errno);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const char* n = entry->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            names.append(QByteArray(n));
        }
        const int e = errno;
        ::closedir(dir);
        if (e)
            return _fail(e);
    }
    for (const QByteArray& name : names) {
        if (cancelled())
            return true;
        const QString n = QFile::decodeName(name);
        if (!_copy_any(join(source, n), join(target, n)))
            return false;
    }
    if (cancelled())
        return true;
    Fd fd(::open(t.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0)
        return _fail(errno);
    if (const int e = copy_metadata(fd.fd, st))
        return _fail(e);
    return true;
}

bool FileOpWorker::_copy_file(const QString& source, const QString& target)
{
    _name = last_name(source);
    const QByteArray s = enc(source);
    const QByteArray t = enc(target);
    Fd in(::open(s.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.fd < 0)
        return _fail(errno);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        return _fail(errno);

    Fd out;
    struct stat old {};
    if (::lstat(t.constData(), &old) == 0) {
        if (S_ISDIR(old.st_mode))
            return _fail(EISDIR);
        if (same_file(old, st))
            return _fail(SAME_FILE);
        if (S_ISREG(old.st_mode)) {
            // Written over in place, never through a link: O_NOFOLLOW, and the
            // opened file is checked again before it is emptied.
            out.fd = ::open(t.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (out.fd < 0)
                return _fail(errno);
            struct stat opened {};
            if (::fstat(out.fd, &opened) != 0)
                return _fail(errno);
            if (same_file(opened, st))
                return _fail(SAME_FILE);
            if (!S_ISREG(opened.st_mode))
                return _fail(EEXIST);
            if (::ftruncate(out.fd, 0) != 0)
                return _fail(errno);
        } else {
            // A link (to the source or anywhere else), pipe or device: replace the
            // entry itself, never write into what it leads to.
            struct stat followed {};
            if (::stat(t.constData(), &followed) == 0 && same_file(followed, st))
                return _fail(SAME_FILE);
            if (::unlink(t.constData()) != 0)
                return _fail(errno);
        }
    } else if (errno != ENOENT) {
        return _fail(errno);
    }
    if (out.fd < 0) {
        out.fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out.fd < 0)
            return _fail(errno);
        _note_made(target);
    }

    qint64 copied = 0;
#ifdef __linux__
    bool kernel_copy = st.st_size > 0;
#endif
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (cancelled())
            return true;  // the partly written target stays as it is
        if (g_block_hook) {
            g_block_hook(this, _name, _done);
            if (cancelled())
                return true;
        }
        ssize_t n = -1;
#ifdef __linux__
        if (kernel_copy) {
            do
                n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, static_cast<size_t>(CHUNK), 0);
            while (n < 0 && errno == EINTR);
            if (copied == 0 && ((n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS
                                           || errno == EOPNOTSUPP || errno == EBADF || errno == EPERM))
                                || n == 0)) {
                // Not offered between these files (or a file that lies about its
                // size): plain reads and writes from here on.
                kernel_copy = false;
                n = -1;
            } else if (n < 0) {
                return _fail(errno);
            }
        }
#endif
        if (n < 0) {
            if (!buffer)
                buffer.reset(new char[CHUNK]);
            do
                n = ::read(in.fd, buffer.get(), static_cast<size_t>(CHUNK));
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return _fail(errno);
            for (ssize_t off = 0; off < n;) {
                const ssize_t w = ::write(out.fd, buffer.get() + off, static_cast<size_t>(n - off));
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    return _fail(errno);
                }
                off += w;
            }
        }
        if (n == 0)
            break;
        copied += n;
        _add(n);
    }
    if (const int e = copy_metadata(out.fd, st))
        return _fail(e);
    if (::close(out.release()) != 0)
        return _fail(errno);
    return true;
}

}  // namespace corvel
