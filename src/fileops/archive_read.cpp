/*
 * Unpacks zip archives: it finds the directory, keeps members' data from overlapping, and pours
 * each member into a folder created for the run. ZipReader::open finds the end record itself,
 * gives minizip a view of the file ending there, and walks the whole directory once to total the
 * sizes. For each member, TargetFolder::open_member checks the local header through minizip,
 * claims the member's bytes in the reader and creates the output file as an OpenMember.
 * MemberPourer::pour then reads, inflates, checks and writes the data by pread on the archive
 * descriptor, on the calling thread or on PourPool's one helper thread.
 */
#include "fileops/archive_read.h"

#include "fileops/archive_entry.h"
#include "system/fd_io.h"
#include "system/paths.h"
#include "system/texts.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace corvel::detail {

namespace {

// Unpacking inflates and writes this much at a time within each step.
constexpr qsizetype PIECE = 65536;
// Compressed data is read from the archive this much at a time.
constexpr qsizetype INPUT_BLOCK = 262144;

// Used when O_EXCL finds a name taken: in a folder made by this run, only an earlier member can
// have put it there.
const QString STORED_TWICE = QStringLiteral("stored twice in the archive; the first one is kept");

QString reader_text(int rc, int err)
{
    switch (rc) {
    case UNZ_ERRNO:
        return err ? errno_text(err) : QStringLiteral("unexpected end of the archive");
    case UNZ_PARAMERROR:
        return QStringLiteral("the zip reader refused the request");
    case UNZ_BADZIPFILE:
        return QStringLiteral("damaged entry header");
    case UNZ_INTERNALERROR:
        return QStringLiteral("internal error of the zip reader");
    case UNZ_CRCERROR:
        return QStringLiteral("CRC-32 mismatch (damaged data)");
    case Z_DATA_ERROR:
        return QStringLiteral("invalid compressed data");
    case Z_BUF_ERROR:
        return QStringLiteral("compressed data ends early");
    case Z_MEM_ERROR:
        return QStringLiteral("out of memory");
    case Z_STREAM_ERROR:
        return QStringLiteral("invalid compressed stream");
    default:
        return QStringLiteral("zip reader error %1").arg(rc);
    }
}

}  // namespace

ZipReader::~ZipReader()
{
    close();
}

namespace {

// The archive as minizip reads it: a file read through a buffer of our own
// (minizip reads the directory a byte at a time), whose end is the end of the
// end-of-directory record, found by us. minizip looks for that record only
// in the last 65535 bytes, which misses it behind the longest comment.
struct ArchiveStream {
    // Opened by open_for_reading, apart from ZipReader::_fd; every read is a pread at pos, so no
    // file offset is shared.
    int fd = -1;
    // Set just past the fixed part of the chosen end record, so a comment after it is hidden and
    // minizip finds the record 22 bytes before this end.
    qint64 end = 0;     // the end of the file, as minizip sees it
    qint64 pos = 0;
    qint64 start = 0;   // the file offset of buffer[0]
    qint64 filled = 0;  // bytes in the buffer
    int err = 0;
    char buffer[65536];
};

voidpf ZCALLBACK open_for_reading(voidpf opaque, const void* filename, int)
{
    const int fd = ::open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto* stream = new ArchiveStream;
    stream->fd = fd;
    stream->end = *static_cast<const qint64*>(opaque);
    return stream;
}

// Serves reads from the 64 KiB buffer, refilling it by a pread at pos whenever pos lies outside
// it. Example: with [0, 65536) buffered, 46 bytes at 65530 take 6 from the buffer and 40 after a
// refill at 65536. End of file or an error returns the shorter count.
uLong ZCALLBACK read_archive(voidpf, voidpf opaque_stream, void* out, uLong size)
{
    auto* f = static_cast<ArchiveStream*>(opaque_stream);
    auto* to = static_cast<char*>(out);
    uLong done = 0;
    while (done < size) {
        if (f->pos < f->start || f->pos >= f->start + f->filled) {
            ssize_t n;
            do
                n = ::pread(f->fd, f->buffer, sizeof f->buffer, f->pos);
            while (n < 0 && errno == EINTR);
            if (n < 0)
                f->err = errno;
            if (n <= 0)
                break;
            f->start = f->pos;
            f->filled = n;
        }
        const qint64 take = std::min<qint64>(size - done, f->start + f->filled - f->pos);
        std::memcpy(to + done, f->buffer + (f->pos - f->start), static_cast<size_t>(take));
        done += static_cast<uLong>(take);
        f->pos += take;
    }
    return done;
}

uLong ZCALLBACK write_archive(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tell_archive(voidpf, voidpf stream)
{
    return static_cast<ZPOS64_T>(static_cast<ArchiveStream*>(stream)->pos);
}

// Seeking only sets pos; SEEK_END counts from end, not from the file's real size.
long ZCALLBACK seek_in_archive(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* f = static_cast<ArchiveStream*>(stream);
    const auto off = static_cast<qint64>(offset);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        f->pos = off;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
        f->pos += off;
        return 0;
    case ZLIB_FILEFUNC_SEEK_END:
        f->pos = f->end + off;
        return 0;
    }
    return -1;
}

int ZCALLBACK close_archive(voidpf, voidpf stream)
{
    auto* f = static_cast<ArchiveStream*>(stream);
    const int rc = ::close(f->fd);
    delete f;
    return rc;
}

int ZCALLBACK archive_error(voidpf, voidpf stream) { return static_cast<ArchiveStream*>(stream)->err; }

// Where the end-of-directory record ends: the last record whose comment runs
// exactly to the end of the file, else the last record at all; -1 if none.
qint64 end_of_directory(int fd, qint64 size)
{
    // The fixed record is 22 bytes and its comment at most 65535, so the record starts within the
    // last 22 + 65535 bytes, or anywhere in a shorter file.
    constexpr qint64 RECORD = 22;
    const qint64 span = std::min<qint64>(size, RECORD + 0xFFFF);
    QByteArray tail(span, Qt::Uninitialized);
    qint64 got = 0;
    while (got < span) {
        const ssize_t n = ::pread(fd, tail.data() + got, static_cast<size_t>(span - got), size - span + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        got += n;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(tail.constData());
    qint64 last = -1;
    // Scans backwards from the last place a whole record fits; a file under 22 bytes skips the
    // loop and gives -1. The four bytes tested are the record's signature, and bytes 20 and 21
    // hold the comment length, low byte first.
    for (qint64 i = span - RECORD; i >= 0; --i) {
        if (b[i] != 'P' || b[i + 1] != 'K' || b[i + 2] != 5 || b[i + 3] != 6)
            continue;
        const qint64 comment = b[i + 20] | (b[i + 21] << 8);
        // Example: a 1000-byte file with no comment has its record at 978; end is 1000 and the
        // comment is 0, so this record runs to the end and is chosen.
        const qint64 end = size - span + i + RECORD;
        if (end + comment == size)
            return end;
        // Scanning backwards, the first match is the highest in the file; it is kept in case none
        // fits exactly.
        if (last < 0)
            last = end;
    }
    return last;
}

}  // namespace

// Fails with a reason in _error; descriptors already opened are released by close() or the
// destructor. cancel, if given, is polled once per directory entry. On success _fd stays open for
// pread of member data.
bool ZipReader::open(const QString& path, const std::atomic<bool>* cancel)
{
    const QByteArray encoded = encode_path(path);
    // minizip says only "no"; ask the system first for a clearer reason.
    _fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
    if (_fd < 0) {
        _error = errno_text(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(_fd, &st) != 0) {
        _error = errno_text(errno);
        return false;
    }
    _end = end_of_directory(_fd, st.st_size);
    // Bytes 10 and 11 of the end record hold the total entry count and 12 to 15 the directory
    // size. Both zero means an empty archive, opened with _count 0 and no minizip handle, which
    // first() then never reaches.
    if (_end >= 22) {
        // An archive of no entries is just an end record, which minizip
        // cannot find at the very start of a file.
        unsigned char record[22];
        if (::pread(_fd, record, sizeof record, _end - 22) == qint64(sizeof record) && (record[10] | record[11]) == 0
            && (record[12] | record[13] | record[14] | record[15]) == 0) {
            _count = 0;
            return true;
        }
    }
    if (_end >= 0) {
        zlib_filefunc64_def funcs {};
        funcs.zopen64_file = open_for_reading;
        funcs.zread_file = read_archive;
        funcs.zwrite_file = write_archive;
        funcs.ztell64_file = tell_archive;
        funcs.zseek64_file = seek_in_archive;
        funcs.zclose_file = close_archive;
        funcs.zerror_file = archive_error;
        // minizip opens the file a second time, by name, through open_for_reading, which takes the
        // end from here.
        funcs.opaque = &_end;
        _unz = unzOpen2_64(encoded.constData(), &funcs);
    }
    if (!_unz) {
        _error = QStringLiteral("no zip directory found (the file is damaged or not a zip archive)");
        return false;
    }
    unz_global_info64 global {};
    if (unzGetGlobalInfo64(static_cast<unzFile>(_unz), &global) != UNZ_OK) {
        _error = QStringLiteral("the zip directory is damaged");
        return false;
    }
    _count = global.number_entry;
    // The whole directory is read once here: its sizes, and whether it can
    // be read to the end at all.
    QByteArray name(0x10000, Qt::Uninitialized);
    auto* uf = static_cast<unzFile>(_unz);
    for (bool more = first(); more; more = next()) {
        if (cancel && cancel->load()) {
            _error = QStringLiteral("cancelled");
            return false;
        }
        unz_file_info64 info {};
        const int rc = unzGetCurrentFileInfo64(uf, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                               nullptr, 0);
        if (rc != UNZ_OK) {
            _error = QStringLiteral("the zip directory is damaged (") + reader_text(rc, 0) + QLatin1Char(')');
            return false;
        }
        const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(info.size_filename), name.size());
        const bool folder = n > 0 && (name.at(n - 1) == '/' || name.at(n - 1) == '\\');
        if (!folder) {
            const qint64 room = std::numeric_limits<qint64>::max() - _total;
            _total += info.uncompressed_size > static_cast<quint64>(room) ? room
                                                                           : static_cast<qint64>(info.uncompressed_size);
        }
    }
    // A failed directory step set _error through step(); a clean end of list leaves it empty.
    return _error.isEmpty();
}

// Records [from, to) as one member's header and data, and returns false if it shares a byte with
// any earlier claim. Ranges that only touch are allowed.
bool ZipReader::claim(qint64 from, qint64 to)
{
    // The claimed ranges never overlap one another: check the neighbours on
    // both sides, among the ranges that came in order and the others.
    const auto in_order = std::upper_bound(_in_order.cbegin(), _in_order.cend(), from,
                                           [](qint64 f, const std::pair<qint64, qint64>& r) { return f < r.first; });
    // upper_bound finds the first range starting after from; it must start at or after to, and the
    // one before it must end at or before from. Example: holding [0,100) and [100,250),
    // claim(120,130) finds nothing after 120, but [100,250) ends past 120, so it is refused;
    // claim(250,400) passes and is appended.
    if (in_order != _in_order.cend() && in_order->first < to)
        return false;
    if (in_order != _in_order.cbegin() && std::prev(in_order)->second > from)
        return false;
    // The same two tests among the out-of-order ranges, which are kept ordered by start.
    const auto other = _out_of_order.upper_bound(from);
    if (other != _out_of_order.end() && other->first < to)
        return false;
    if (other != _out_of_order.begin() && std::prev(other)->second > from)
        return false;
    // Entries mostly lie in the order of the directory: those take little room.
    if (_in_order.empty() || from >= _in_order.back().second)
        _in_order.emplace_back(from, to);
    else
        _out_of_order.emplace(from, to);
    return true;
}

void ZipReader::close()
{
    if (_unz) {
        unzClose(static_cast<unzFile>(_unz));
        _unz = nullptr;
    }
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

bool ZipReader::step(int rc)
{
    if (rc == UNZ_OK)
        return true;
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        _error = QStringLiteral("the zip directory is damaged (") + reader_text(rc, 0) + QLatin1Char(')');
    return false;
}

bool ZipReader::first()
{
    if (_count == 0)
        return false;  // an empty archive: just an end record
    return step(unzGoToFirstFile(static_cast<unzFile>(_unz)));
}

bool ZipReader::next()
{
    return step(unzGoToNextFile(static_cast<unzFile>(_unz)));
}

MemberInfo ZipReader::current()
{
    MemberInfo out;
    auto* uf = static_cast<unzFile>(_unz);
    unz_file_info64 info {};
    int rc = unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) {
        _error = QStringLiteral("the zip directory is damaged (") + reader_text(rc, 0) + QLatin1Char(')');
        return out;
    }
    // Buffers sized from the first call: the name with room for minizip's trailing zero, and the
    // whole extra field, which entry_stamp reads together with info.
    QByteArray raw(static_cast<qsizetype>(info.size_filename) + 1, '\0');
    QByteArray extra(static_cast<qsizetype>(info.size_file_extra), '\0');
    rc = unzGetCurrentFileInfo64(uf, &info, raw.data(), static_cast<uLong>(raw.size()), extra.data(),
                                 static_cast<uLong>(extra.size()), nullptr, 0);
    if (rc != UNZ_OK) {
        _error = QStringLiteral("the zip directory is damaged (") + reader_text(rc, 0) + QLatin1Char(')');
        return out;
    }
    raw.truncate(static_cast<qsizetype>(info.size_filename));
    out.ok = true;
    out.name = _decode_member_name(raw);
    out.is_folder = out.name.endsWith(QLatin1Char('/')) || out.name.endsWith(QLatin1Char('\\'));
    out.encrypted = (info.flag & 1u) != 0;
    out.method = static_cast<int>(info.compression_method);
    out.size = info.uncompressed_size;
    // pour reads exactly packed bytes and compares its own CRC-32 with crc.
    out.packed = info.compressed_size;
    out.crc = static_cast<quint32>(info.crc);
    out.stamp = entry_stamp(info, extra);
    return out;
}

std::optional<qint64> ZipReader::total_size(const QString& path, QString* error)
{
    ZipReader reader;
    if (!reader.open(path)) {
        *error = reader.error();
        return std::nullopt;
    }
    return reader.total();
}

// Empty when the disk holds bytes or statvfs fails, else a message with both sizes. Free space
// counts only blocks open to unprivileged users: 1000 blocks of 4096 bytes give 4096000.
QString room_to_unpack(const QString& folder, qint64 bytes)
{
    struct statvfs vfs {};
    if (::statvfs(encode_path(folder).constData(), &vfs) != 0)
        return {};  // cannot tell: the writes will say
    const qint64 free = static_cast<qint64>(vfs.f_bavail) * static_cast<qint64>(vfs.f_frsize);
    if (bytes <= free)
        return {};
    return QStringLiteral("Not enough free space to unpack: the archive holds ") + human_size(bytes)
        + QStringLiteral(" and the disk has ") + human_size(free) + QStringLiteral(" free.");
}

// ---- Unpacking -------------------------------------------------------------

TargetFolder::~TargetFolder()
{
    close();
}

bool TargetFolder::create(const QString& path)
{
    const QByteArray encoded = encode_path(path);
    if (::mkdir(encoded.constData(), 0777) != 0) {
        _error = QFile::decodeName(last_name(encoded)) + QStringLiteral(": ")
            + errno_text(errno);
        return false;
    }
    // Folders below are opened relative to this descriptor; O_NOFOLLOW refuses a symbolic link in
    // place of the folder.
    _fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (_fd < 0) {
        _error = errno_text(errno);
        ::rmdir(encoded.constData());
        return false;
    }
    return true;
}

void TargetFolder::close()
{
    if (_cached_fd >= 0 && _cached_fd != _fd)
        ::close(_cached_fd);
    _cached_fd = -1;
    _cached_rel.clear();
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

// Returns a descriptor for rel under the target, creating missing folders part by part with openat
// and refusing symbolic links. A subfolder descriptor belongs to this object: it is valid only
// until a call for another path or close(), and the caller must not close it. Example: "a/b" opens
// a, then b in a, closes a and caches b.
int TargetFolder::open_folder(const QString& rel, QString* error)
{
    if (rel.isEmpty())
        return _fd;
    if (_cached_fd >= 0 && rel == _cached_rel)
        return _cached_fd;
    int cur = _fd;
    for (const QString& part : rel.split(QLatin1Char('/'))) {
        const QByteArray name = encode_path(part);
        int next = ::openat(cur, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST means the name appeared meanwhile; the second openat decides.
            if (::mkdirat(cur, name.constData(), 0777) != 0 && errno != EEXIST) {
                *error = errno_text(errno);
                if (cur != _fd)
                    ::close(cur);
                return -1;
            }
            next = ::openat(cur, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // ENOTDIR: a file stands where a folder is wanted; ELOOP: a link.
            *error = errno == ELOOP ? QStringLiteral("a symbolic link is in the way") : errno_text(errno);
            if (cur != _fd)
                ::close(cur);
            return -1;
        }
        if (cur != _fd)
            ::close(cur);
        cur = next;
    }
    // Only one path is cached; the previous descriptor is closed.
    if (_cached_fd >= 0 && _cached_fd != _fd)
        ::close(_cached_fd);
    _cached_fd = cur;
    _cached_rel = rel;
    return cur;
}

bool TargetFolder::make_folder(const QString& rel, QString* error)
{
    return open_folder(rel, error) >= 0;
}

// Folders are stamped at the end, not when made; a stamp with neither time nor mode is dropped.
void TargetFolder::stamp_later(const QString& rel, const EntryStamp& stamp)
{
    if (stamp.has_time || stamp.has_mode)
        _folder_stamps.append({rel, stamp});
}

void TargetFolder::apply_folder_stamps()
{
    // Deepest first, depth being the count of slashes; the stable sort keeps same-depth folders in
    // the order recorded.
    std::stable_sort(_folder_stamps.begin(), _folder_stamps.end(), [](const auto& a, const auto& b) {
        return a.first.count(QLatin1Char('/')) > b.first.count(QLatin1Char('/'));
    });
    for (const auto& [rel, stamp] : std::as_const(_folder_stamps)) {
        QString ignored;
        const int fd = open_folder(rel, &ignored);
        if (fd < 0)
            continue;
        struct stat st {};
        if (stamp.has_mode && ::fstat(fd, &st) == 0)
            ::fchmod(fd, (st.st_mode & stamp.mode & 0777) | S_IRWXU);
        put_time(fd, stamp);
    }
    _folder_stamps.clear();
}

// A string result is the member's error, or the reader's refusal when its data overlaps another's.
// On success the OpenMember owns the new file and a folder descriptor.
std::variant<OpenMember, QString> TargetFolder::open_member(ZipReader& reader, const MemberInfo& info,
                                                           const QString& rel)
{
    if (info.encrypted)
        return QStringLiteral("the entry is encrypted (password-protected zips are not supported)");
    if (info.method != 0 && info.method != Z_DEFLATED)
        return QStringLiteral("unsupported compression method %1").arg(info.method);

    // `rel` is relative to the target folder: "a/b" lies in "a", "b" in it.
    const QString parent = rel.contains(QLatin1Char('/')) ? parent_of(rel) : QString();
    OpenMember member;
    member.leaf = encode_path(last_name(rel));
    member.info = info;
    QString error;
    const int dir = open_folder(parent, &error);
    if (dir < 0)
        return error;

    auto* uf = static_cast<unzFile>(reader.handle());
    errno = 0;
    // Reads and checks the local header. The stream position it leaves is the data's start, after
    // the name and extra field; the claim below also counts the 30 bytes before it, the size of a
    // local header's fixed part.
    const int rc = unzOpenCurrentFile(uf);
    if (rc != UNZ_OK)
        return reader_text(rc, errno);
    // The minizip reader has checked the entry's local header and says
    // where its data starts; the data is read from there directly.
    member.start = static_cast<qint64>(unzGetCurrentFileZStreamPos64(uf));
    unzCloseCurrentFile(uf);
    // Each entry's data, with the fixed part of its header before it, is its
    // own: entries sharing their data are how a small archive unpacks to
    // more than any disk holds.
    if (!reader.claim(member.start - 30, member.start + static_cast<qint64>(info.packed))) {
        // Example: two directory entries pointing at one local header claim the same bytes, so the
        // second is refused.
        reader.refuse(QStringLiteral("The archive was not unpacked: the data of ") + info.name
                      + QStringLiteral(" overlaps that of another entry, as in a zip bomb."));
        return reader.refusal();
    }
    // O_NOFOLLOW: nothing is ever written through a link; O_EXCL: nothing
    // is ever written over. The kept bits, less what the user's defaults
    // take away (the system applies them to a new file).
    const mode_t mode = info.stamp.has_mode ? static_cast<mode_t>(info.stamp.mode) : 0666;
    // O_EXCL gives EEXIST for a name an earlier member took, and the first file stays.
    member.fd = ::openat(dir, member.leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (member.fd < 0) {
        // The folder is new and ours: a name there came from an earlier entry.
        return errno == EEXIST ? STORED_TWICE
            : errno == ELOOP   ? QStringLiteral("a symbolic link is in the way")
                               : errno_text(errno);
    }
    // The folder stays at hand for removing the file should its data fail,
    // whichever thread pours it.
    member.dir = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (member.dir < 0) {
        const int e = errno;
        ::close(member.fd);
        ::unlinkat(dir, member.leaf.constData(), 0);
        return errno_text(e);
    }
    return member;
}

OpenMember::OpenMember(OpenMember&& other) noexcept
    : fd(std::exchange(other.fd, -1))
    , dir(std::exchange(other.dir, -1))
    , leaf(std::move(other.leaf))
    , start(other.start)
    , info(std::move(other.info))
{
}

OpenMember::~OpenMember()
{
    if (fd >= 0)
        ::close(fd);
    if (dir >= 0)
        ::close(dir);
}

// Reads packed bytes from archive_fd at start by pread, so no offset is shared with other threads,
// and inflates or copies them into the open file. stop is polled each round, and step gets the
// bytes written. Returns empty on success or after stop; on error the file is removed.
QString MemberPourer::pour(OpenMember member, int archive_fd, const std::function<bool()>& stop,
                           const StepFn& step)
{
    const MemberInfo& info = member.info;
    // The data is read from the archive in large blocks and inflated and
    // written in small pieces, so that what is written is still in the
    // processor's cache.
    if (_input.size() != INPUT_BLOCK)
        _input.resize(INPUT_BLOCK);
    if (_output.size() != PIECE)
        _output.resize(PIECE);
    QString error;
    z_stream z {};
    const bool deflated = info.method == Z_DEFLATED;
    // Negative window bits mean raw deflate without a zlib header or trailer, the form zip stores.
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        ::unlinkat(member.dir, member.leaf.constData(), 0);
        return reader_text(Z_MEM_ERROR, 0);
    }
    const qsizetype piece = PIECE;
    quint64 consumed = 0;  // compressed bytes read
    quint64 written = 0;
    qint64 unreported = 0;
    uLong crc = crc32(0L, nullptr, 0);
    bool stopped = false;
    bool ended = false;
    const char* in = nullptr;
    qsizetype in_left = 0;
    while (!ended) {
        if (stop()) {
            stopped = true;
            break;
        }
        if (in_left == 0) {
            // All packed bytes are used and no input is left, so a deflate stream that has not
            // ended is short. A stored member gets here only when packed is 0, and the size check
            // below decides.
            if (consumed >= info.packed) {
                if (deflated)
                    error = reader_text(Z_BUF_ERROR, 0);
                break;
            }
            const qsizetype want = static_cast<qsizetype>(qMin<quint64>(INPUT_BLOCK, info.packed - consumed));
            const ssize_t got = ::pread(archive_fd, _input.data(), static_cast<size_t>(want),
                                        static_cast<off_t>(member.start + static_cast<qint64>(consumed)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // 0 bytes means the archive ends inside the member; errno 0 picks the
                // unexpected-end text.
                error = reader_text(UNZ_ERRNO, got < 0 ? errno : 0);
                break;
            }
            consumed += static_cast<quint64>(got);
            in = _input.constData();
            in_left = got;
        }
        qsizetype produced = 0;
        if (deflated) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            z.avail_in = static_cast<uInt>(in_left);
            z.next_out = reinterpret_cast<Bytef*>(_output.data());
            z.avail_out = static_cast<uInt>(piece);
            // Inflates into one 64 KiB piece; unused input stays in `in` for the next round.
            // Z_BUF_ERROR only means no progress without more input, so the loop reads more.
            const int rc_inflate = inflate(&z, Z_NO_FLUSH);
            produced = piece - z.avail_out;
            in = reinterpret_cast<const char*>(z.next_in);
            in_left = z.avail_in;
            if (rc_inflate == Z_STREAM_END) {
                ended = true;
            } else if (rc_inflate != Z_OK && rc_inflate != Z_BUF_ERROR) {
                error = reader_text(rc_inflate == Z_NEED_DICT ? Z_DATA_ERROR : rc_inflate, 0);
                break;
            }
        } else {
            produced = qMin<qsizetype>(in_left, piece);
            std::memcpy(_output.data(), in, static_cast<size_t>(produced));
            in += produced;
            in_left -= produced;
            ended = in_left == 0 && consumed >= info.packed;
        }
        if (produced == 0)
            continue;
        written += static_cast<quint64>(produced);
        // Output past the recorded size stops at once, so a member never writes more than its
        // directory entry states.
        if (written > info.size) {
            error = QStringLiteral("more data than the archive records");
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(_output.constData()), static_cast<uInt>(produced));
        // A nonzero result is taken as an errno.
        if (const int err = write_all(member.fd, _output.constData(), size_t(produced))) {
            error = errno_text(err);
            break;
        }
        unreported += produced;
        // Progress goes out in batches of at least zip::CHUNK: 16 pieces of 64 KiB make one 1 MiB
        // step, and the remainder is reported after the loop.
        if (unreported >= zip::CHUNK) {
            step(unreported);
            unreported = 0;
        }
    }
    if (deflated)
        inflateEnd(&z);
    if (unreported > 0)
        step(unreported);
    // Checks run only after a clean finish: the size first, then the CRC-32 of everything written.
    if (error.isEmpty() && !stopped) {
        if (written != info.size)
            error = QStringLiteral("the data ends early (the archive is damaged or truncated)");
        else if (static_cast<quint32>(crc) != info.crc)
            error = reader_text(UNZ_CRCERROR, 0);
    }
    // The time last, after the last write; a disk that cannot keep it does
    // not make the file fail.
    if (error.isEmpty() && !stopped)
        put_time(member.fd, info.stamp);
    const int fd = std::exchange(member.fd, -1);
    if (::close(fd) != 0 && error.isEmpty() && !stopped)
        error = errno_text(errno);
    // Removal uses the duplicated folder descriptor; after stop the partial file stays.
    if (!error.isEmpty())
        ::unlinkat(member.dir, member.leaf.constData(), 0);
    return error;
}

// ---- Pouring on a thread beside the reader ----------------------------------

PourPool::PourPool(int archive_fd, const std::atomic<bool>& cancel)
    : _archive_fd(archive_fd)
    , _cancel(cancel)
{
    // With one processor no thread starts, and offer always declines.
    if (std::thread::hardware_concurrency() > 1)
        _thread = std::thread([this] { _run(); });
}

PourPool::~PourPool()
{
    finish();
}

// Moves member into the queue only on success. On false, with no thread or with QUEUED members
// already waiting, member is left as it was.
bool PourPool::offer(OpenMember& member, int index)
{
    if (!_thread.joinable())
        return false;
    std::lock_guard lock(_mutex);
    if (_queue.size() >= QUEUED)
        return false;
    _queue.push_back({index, std::move(member)});
    _wake.notify_all();
    return true;
}

// Lets the queue drain and the current pour end, then joins. Every REPORT_EVERY_MS the lock is
// dropped to run meanwhile, so meanwhile may call take_failures on the same mutex. A second call
// finds the thread joined and returns.
void PourPool::finish(const std::function<void()>& meanwhile)
{
    if (!_thread.joinable())
        return;
    {
        std::unique_lock lock(_mutex);
        _closing = true;
        _wake.notify_all();
        while (!_idle_and_closed()) {
            _wake.wait_for(lock, std::chrono::milliseconds(REPORT_EVERY_MS));
            if (meanwhile) {
                lock.unlock();
                meanwhile();
                lock.lock();
            }
        }
    }
    _thread.join();
}

void PourPool::abandon()
{
    // Makes stop() true: the running pour stops, and queued members are dropped unpoured, their
    // descriptors closed by OpenMember's destructor.
    _abandoned = true;
    finish();
}

// Each failure is the member's index and "name: error"; the list is emptied.
std::vector<std::pair<int, QString>> PourPool::take_failures()
{
    std::lock_guard lock(_mutex);
    return std::exchange(_failures, {});
}

bool PourPool::_idle_and_closed() const
{
    // _busy covers a member taken off the queue but still pouring.
    return _closing && _queue.empty() && !_busy;
}

void PourPool::_run()
{
    MemberPourer pourer;
    const auto stop = [this] { return _cancel.load() || _abandoned.load(); };
    const auto step = [this](qint64 n) { _poured += n; };
    std::unique_lock lock(_mutex);
    for (;;) {
        // Leaves only when closing with an empty queue, so members queued before finish are still
        // poured unless stopped.
        _wake.wait(lock, [this] { return !_queue.empty() || _closing; });
        if (_queue.empty())
            break;
        auto [index, member] = std::move(_queue.front());
        _queue.pop_front();
        _busy = true;
        lock.unlock();
        const QString name = member.info.name;
        QString error;
        // After cancel or abandon, a taken member is destroyed without pouring.
        if (!stop())
            error = pourer.pour(std::move(member), _archive_fd, stop, step);
        lock.lock();
        _busy = false;
        if (!error.isEmpty())
            _failures.emplace_back(index, name + QStringLiteral(": ") + error);
        _wake.notify_all();
    }
}

}  // namespace corvel::detail
