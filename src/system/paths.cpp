/*
 * Cuts, joins and normalises absolute paths as text or as system bytes, and wraps the few POSIX
 * calls that touch the disk. rename_noreplace() never replaces what stands at the new name: it
 * uses the kernel's no-replace rename where one is offered, and otherwise claims the name first
 * with a hard link or an empty folder. rename_letter_case() takes over the EEXIST it gives when
 * only letter case changes.
 */
#include "system/paths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvel {

// The bytes equal their re-encoded text only when decoding through QFile::decodeName kept every
// byte as it was.
bool valid_utf8(const QByteArray& bytes) { return encode_path(QFile::decodeName(bytes)) == bytes; }

// Resolves "." and ".." by text alone: "a/../b/./c" in "/home/u" gives "/home/u/b/c"; a ".." above
// the root is dropped, so "/.." gives "/", and a path with no parts gives "/".
QString absolute_path(const QString& path)
{
    QString full = path;
    if (!full.startsWith(QLatin1Char('/')))
        full = QDir::currentPath() + QLatin1Char('/') + full;
    QStringList parts;
    for (const QString& part : full.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QString last_name(const QString& absolute) { return absolute.mid(absolute.lastIndexOf(QLatin1Char('/')) + 1); }

QByteArray last_name(const QByteArray& absolute) { return absolute.mid(absolute.lastIndexOf('/') + 1); }

QString parent_of(const QString& absolute)
{
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : absolute.left(slash);
}

QByteArray parent_of(const QByteArray& absolute)
{
    const qsizetype slash = absolute.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : absolute.left(slash);
}

QString join_path(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QByteArray join_path(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::stat(encode_path(path).constData(), &st) == 0;
}

bool lexists(const QString& path) { return lexists(encode_path(path)); }

bool lexists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Trailing slashes go first, so "/a/b/" names "b"; the loop keeps one character, so "///" becomes
// "/", whose empty last name falls back to "/".
QString shown_name(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QString name = last_name(trimmed);
    return name.isEmpty() ? trimmed : name;
}

NameParts split_name(const QString& name)
{
    // "a.tar.gz" gives ("a.tar", ".gz") and "report." gives ("report", "."); with no dot, or only
    // a leading one, the whole name is the stem.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {name, QString()};
    // Some character other than a dot must stand before the last dot.
    bool only_dots = true;
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.')) {
            only_dots = false;
            break;
        }
    }
    if (only_dots)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}


// Each missing parent is made by recursion before its child; the recursion stops at an existing
// folder, at "/" or at an empty path.
int make_folders(const QByteArray& path, unsigned mode)
{
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (path != "/" && !path.isEmpty()) {
        if (const int e = make_folders(parent_of(path), mode))
            return e;
    }
    // EEXIST counts as success because the folder may have been made elsewhere between the stat
    // and the mkdir.
    if (::mkdir(path.constData(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

int open_folder_unmarked(int at, const char* name)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#ifdef O_NOATIME
    const int fd = ::openat(at, name, flags | O_NOATIME);
    // O_NOATIME is granted only to the file's owner; EPERM means this user may not use it, so the
    // folder is opened again without it.
    if (fd >= 0 || errno != EPERM)
        return fd;
#endif
    return ::openat(at, name, flags);
}

QByteArray random_letters(int count)
{
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray out(count, Qt::Uninitialized);
    for (char& c : out)
        c = LETTERS[QRandomGenerator::global()->bounded(int(sizeof LETTERS - 1))];
    return out;
}

int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to, bool kernel)
{
    if (kernel) {
#if defined(__linux__)
        if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
            return 0;
        // These errors mean the call or flag is not supported here, so the claim-first path below
        // takes over; any other error is final.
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
        // The placeholder is removed only after a failed rename; ENOTEMPTY then means the name
        // holds something, so it is reported as EEXIST.
        const int e = errno;
        (void)::unlinkat(to_dir, to, AT_REMOVEDIR);  // only while it is still empty
        return e == ENOTEMPTY ? EEXIST : e;
    }
    // linkat fails with EEXIST when the name is taken, so claiming and checking are one step; if
    // the old name cannot then be unlinked, the new link is removed again.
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

int rename_noreplace(const QByteArray& from, const QByteArray& to)
{
    return rename_noreplace(AT_FDCWD, from.constData(), AT_FDCWD, to.constData());
}

namespace {

// Whether the folder `folder` holds an entry of exactly the name `name`
// (byte for byte, whatever the disk makes of letter case).
bool name_is_listed(const QByteArray& folder, const QByteArray& name)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    bool found = false;
    // Entry names are compared byte for byte, so two spellings stay apart even on a disk that
    // ignores case; a folder that cannot be opened counts as not listed.
    while (const dirent* d = ::readdir(dir)) {
        if (name == d->d_name) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

int rename_letter_case(const QByteArray& from, const QByteArray& to)
{
    struct stat a {}, b {};
    // The rename goes ahead only when both names reach the same device and inode; any other item
    // at `to`, or a failed lstat, counts as a taken name.
    if (::lstat(from.constData(), &a) != 0 || ::lstat(to.constData(), &b) != 0 || a.st_dev != b.st_dev
        || a.st_ino != b.st_ino)
        return EEXIST;
    if (::rename(from.constData(), to.constData()) != 0)
        return errno;
    // Two links of one file: the rename did nothing and the old name stays.
    return name_is_listed(parent_of(from), last_name(from)) ? EEXIST : 0;
}
}  // namespace corvel
