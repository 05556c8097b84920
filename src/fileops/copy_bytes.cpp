// The bytes of a file: a clone of its blocks where the file system offers
// one (FICLONE), else a copy made inside the kernel (copy_file_range) in
// pieces, else plain reads and writes; the holes of a sparse file stay holes.
// Every piece is counted, and Cancel is looked at before each.
#include "fileops/copy_parts.h"
#include "fileops/copy_worker.h"

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace corvel::detail {
namespace {

// Sizes chosen by measurement (bench/bench_copy_blocks.cpp, a 256 MB file
// on ext4 and on tmpfs, warm cache):
// - plain reads and writes go through a buffer of RW_BLOCK: 128 KiB was the
//   fastest of 64 KiB to 1 MiB; 1 MiB blocks, which no longer stay in the
//   processor's cache, took three to five times as long;
// - the kernel copies pieces that start at CHUNK and double up to
//   PIECE_MAX: the processor time was the same from 1 MiB pieces to one call
//   for the whole file, the few large calls a little faster by the clock,
//   and a 64 MiB piece still leaves Cancel and progress a piece away (well
//   under a tenth of a second on a disk).
constexpr size_t RW_BLOCK = 128 * 1024;
// The buffer starts on a page, as the kernel copies a page at a time.
constexpr size_t PAGE = 4096;
constexpr off_t PIECE_MAX = 64 * CHUNK;

CopyRangeHook g_copy_range_hook;

ssize_t copy_range(int in, off_t* from, int out, off_t* to, size_t len)
{
    if (g_copy_range_hook)
        return g_copy_range_hook(in, from, out, to, len);
#ifdef __linux__
    return ::copy_file_range(in, from, out, to, len, 0);
#else
    Q_UNUSED(in);
    Q_UNUSED(from);
    Q_UNUSED(out);
    Q_UNUSED(to);
    Q_UNUSED(len);
    errno = ENOSYS;
    return -1;
#endif
}

// The answers by which the kernel says it does not copy between these two
// files (another file system, one that does not take part, a file that is
// not what it seems): reads and writes do it instead.
bool refused(int e)
{
    return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF || e == EPERM;
}

// Shares the blocks of `in` with the empty file `out`: 0, or an errno value.
int clone_blocks(int in, int out)
{
#if defined(__linux__) && defined(FICLONE)
    return ::ioctl(out, FICLONE, in) == 0 ? 0 : errno;
#else
    Q_UNUSED(in);
    Q_UNUSED(out);
    return EOPNOTSUPP;
#endif
}

// A clone not offered here leaves the target as it was.
bool clone_not_offered(int e)
{
    return e == EOPNOTSUPP || e == EXDEV || e == EINVAL || e == ENOTTY || e == ENOSYS || e == EBADF || e == EPERM;
}

}  // namespace

void set_copy_range_hook(CopyRangeHook hook) { g_copy_range_hook = std::move(hook); }

// False on Cancel (no line) or on a failure (its line added).
bool CopyEngine::_data(int in, int out, const struct stat& st, const QByteArray& rel)
{
    if (_cancelled())
        return false;
    if (st.st_size > 0) {
        const int e = clone_blocks(in, out);
        if (e == 0) {
            _ctx.add(st.st_size);
            return true;
        }
        // A clone that failed midway may have left blocks: start afresh.
        if (!clone_not_offered(e) && ::ftruncate(out, 0) != 0)
            return _fail(rel, errno);
    }

    const auto release = [](char* p) { std::free(p); };
    std::unique_ptr<char, decltype(release)> buffer(nullptr, release);
#ifdef POSIX_FADV_SEQUENTIAL
    // Read from start to end: the system reads ahead further.
    if (st.st_size >= CHUNK)
        (void)::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // The kernel is asked first, except for a file that says it is empty
    // (files of /proc say so and hold bytes): reads tell the truth there.
    bool kernel = st.st_size > 0;
    bool kernel_moved = false;
    off_t piece = CHUNK;
    // One piece of at most `len` bytes at `pos` in both files: the bytes
    // copied, 0 at the end of the file, -1 on a failure (errno).
    const auto one = [&](off_t pos, off_t len) -> ssize_t {
        if (kernel) {
            off_t from = pos;
            off_t to = pos;
            ssize_t n;
            do
                n = copy_range(in, &from, out, &to, static_cast<size_t>(std::min(len, piece)));
            while (n < 0 && errno == EINTR);
            if (n > 0) {
                kernel_moved = true;
                piece = std::min(piece * 2, PIECE_MAX);
                return n;
            }
            if (kernel_moved || (n < 0 && !refused(errno)))
                return n;
            // Not offered between these files (or nothing from a file that
            // said it held bytes): reads and writes from here on.
            kernel = false;
        }
        if (!buffer) {
            buffer.reset(static_cast<char*>(std::aligned_alloc(PAGE, RW_BLOCK)));
            if (!buffer) {
                errno = ENOMEM;
                return -1;
            }
        }
        ssize_t n;
        do
            n = ::pread(in, buffer.get(), static_cast<size_t>(std::min<off_t>(len, RW_BLOCK)), pos);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return n;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::pwrite(out, buffer.get() + off, static_cast<size_t>(n - off), pos + off);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            off += w;
        }
        return n;
    };
    // Copies from `pos` to `end`, or with `end` < 0 to the end of the file
    // (which may have grown since it was looked at). 0 done, 1 cancelled,
    // -1 failed.
    const auto range = [&](off_t pos, off_t end) -> int {
        while (end < 0 || pos < end) {
            if (_cancelled())
                return 1;
            if (_ctx.before_block) {
                _ctx.before_block();
                if (_cancelled())
                    return 1;
            }
            const ssize_t n = one(pos, end < 0 ? PIECE_MAX : end - pos);
            if (n < 0) {
                _fail(rel, errno);
                return -1;
            }
            if (n == 0)
                return 0;  // the end of the file, or shorter than it was
            pos += n;
            _ctx.add(n);
        }
        return 0;
    };

#ifdef SEEK_DATA
    const bool sparse = st.st_size > 0 && static_cast<qint64>(st.st_blocks) * 512 < st.st_size;
#else
    const bool sparse = false;
#endif
    if (!sparse)
        return range(0, -1) == 0;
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
        if (range(data, hole) != 0)
            return false;
        pos = hole;
    }
    if (::ftruncate(out, end) != 0)
        return _fail(rel, errno);
#endif
    return true;
}

}  // namespace corvel::detail
