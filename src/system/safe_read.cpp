/*
 * Reads the whole of a small regular file into memory behind a size cap. The open never blocks,
 * and links are refused or followed as the caller asks. The one open descriptor is checked with
 * fstat and then read into a growing buffer. Every exit closes it, and each failure reports one
 * errno value through the optional pointer.
 */
#include "system/safe_read.h"
#include "system/paths.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

std::optional<QByteArray> read_small_file(const QString& path, qint64 cap, Links links, int* err)
{
    const auto fail = [err](int e) -> std::optional<QByteArray> {
        if (err)
            *err = e;
        return std::nullopt;
    };
    if (path.isEmpty())
        return fail(ENOENT);
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    const int fd = ::open(encode_path(path).constData(), flags);
    // O_NOFOLLOW makes the open fail with ELOOP on a link, so a refused link is reported as
    // EINVAL, like any other entry that is no regular file.
    if (fd < 0)
        return fail(errno == ELOOP ? EINVAL : errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(EINVAL);
    }
    if (st.st_size > cap) {
        ::close(fd);
        return fail(EFBIG);
    }
    // The size said is a hint: the file may grow while it is read, so the
    // cap is checked on what arrives.
    QByteArray data;
    // One byte past the expected size lets a file that grew be noticed. For cap 1000 and size 10
    // the buffer starts at 11 bytes; a full buffer then doubles plus 4096, never past cap + 1.
    data.resize(static_cast<qsizetype>(std::min<qint64>(cap, st.st_size)) + 1);
    qsizetype got = 0;
    for (;;) {
        if (got == data.size()) {
            if (got > cap)
                break;
            data.resize(static_cast<qsizetype>(std::min<qint64>(cap + 1, qint64(got) * 2 + 4096)));
        }
        const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return fail(e);
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got > cap)
        return fail(EFBIG);
    data.truncate(got);
    return data;
}

}  // namespace corvel
