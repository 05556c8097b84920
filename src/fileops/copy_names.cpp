// The placing of names: a finished item takes its target's name, or the
// first free "name (2)" beside it, and a name is never taken from what
// holds it; the hidden names a file is written under until it is whole.
#include "fileops/copy_parts.h"

#include "system/paths.h"


#include <limits.h>
#include <stdio.h>

#include <cerrno>

namespace corvel::detail {
namespace {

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

}  // namespace

Spot spot(int dir, const QByteArray& full) { return {dir, dir == AT_FDCWD ? full : last_name(full)}; }

QByteArray name_at(const QByteArray& target, int n)
{
    return n <= 1 ? target : join_path(parent_of(target), numbered(last_name(target), n));
}

QByteArray temp_beside(const QByteArray& target)
{
    const QByteArray suffix = '.' + random_letters(6);
    const QByteArray leaf = last_name(target);
    QByteArray base = leaf.left(NAME_MAX - 1 - suffix.size());
    // A name cut short stays valid UTF-8 when it was, so it reads back as text.
    if (base.size() < leaf.size() && valid_utf8(leaf)) {
        while (!base.isEmpty() && !valid_utf8(base))
            base.chop(1);
    }
    return join_path(parent_of(target), '.' + base + suffix);
}

int create_new(const Spot& where, mode_t mode)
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
bool can_link_open_files() { return false; }

int link_open_file(int, const Spot&) { return ENOTSUP; }
#endif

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

}  // namespace corvel::detail
