// The status of one entry, with the time it was made where the system keeps
// it: Linux's statx gives a birth time on file systems that record one,
// macOS's stat always has one.
#include "system/services.h"
#include "system/paths.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace corvel {

std::optional<EntryStatus> entry_status(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray name = encode_path(path);
#if defined(__linux__) && defined(STATX_BTIME)
    struct statx sx {};
    if (::statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_BASIC_STATS | STATX_BTIME, &sx)
        == 0) {
        EntryStatus st;
        st.mode = sx.stx_mode;
        st.size = static_cast<qint64>(sx.stx_size);
        st.modified = sx.stx_mtime.tv_sec;
        st.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
        return st;
    }
    if (errno != ENOSYS)
        return std::nullopt;
    // A kernel without statx: the plain status below.
#endif
    struct stat sb {};
    if (::lstat(name.constData(), &sb) != 0)
        return std::nullopt;
    EntryStatus st;
    st.mode = sb.st_mode;
    st.size = static_cast<qint64>(sb.st_size);
    st.modified = sb.st_mtime;
#if defined(Q_OS_MACOS)
    st.created = sb.st_birthtimespec.tv_sec;
#else
    st.created = sb.st_ctime;
#endif
    return st;
}

}  // namespace corvel
