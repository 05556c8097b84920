/*
 * Packs files into new zip archives with minizip, reads archive directories back, unpacks members
 * into a folder made for them, and deletes folder trees. ZipWriter needs create first, then one
 * add_file per member, then finish; each file is streamed in buffer-sized reads with a fixed date
 * and mode. ZipReader walks the directory with first, next and current. TargetFolder reaches every
 * folder through openat from one descriptor it owns, and write_member uses that to create each
 * file. remove_tree descends depth first with one folder descriptor open at a time.
 */
#include "fileops/archive_io.h"

#include "fileops/archive.h"

#include <QFile>
#include <QList>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace corvel::detail {

namespace {

// Every entry we write is dated 1 January 1980, 00:00:00, the earliest date
// the format holds, marked as made on Unix, and given mode 0600.
constexpr uLong MADE_ON_UNIX = (3u << 8) | 20u;
// MADE_ON_UNIX puts 3, the Unix host, in the high byte and 20, spec version 2.0, in the low one;
// here the mode, with its file-type bits, fills the high 16 bits of the external attributes.
constexpr uLong UNIX_FILE_0600 = static_cast<uLong>(S_IFREG | 0600) << 16;
constexpr uLong UTF8_NAMES = 1u << 11;
// Above this size an entry gets ZIP64 size fields: deflate may grow random
// data a little, and the plain fields stop at 4 GiB.
constexpr qint64 ZIP64_FROM = 0xF0000000LL;
// The format stores a name's length in 16 bits.
constexpr qsizetype MAX_NAME_BYTES = 0xFFFF;

QString errno_text(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Maps a minizip writer code to a message. err is the errno saved just after the call and is used
// only for ZIP_ERRNO, where 0 gets a general text; unlisted codes show their number.
QString writer_text(int rc, int err)
{
    switch (rc) {
    case ZIP_ERRNO:
        return err ? errno_text(err) : QStringLiteral("cannot write the archive");
    case ZIP_PARAMERROR:
        return QStringLiteral("the zip writer refused the entry");
    case ZIP_BADZIPFILE:
        return QStringLiteral("the entry is too large for the archive");
    case ZIP_INTERNALERROR:
        return QStringLiteral("internal error of the zip writer");
    case Z_MEM_ERROR:
        return QStringLiteral("out of memory");
    default:
        return QStringLiteral("zip writer error %1").arg(rc);
    }
}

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

// The writer's file is created with O_EXCL so that an existing file, also one
// that appeared after its name was chosen, is never replaced.
struct CreateState {
    int err = 0;
};

// Stands in for minizip's open callback while the stdio read, write, seek and close callbacks
// stay, so the handle returned must be a FILE. The requested mode is ignored and the 0666
// permissions are reduced by the umask. On failure errno goes to CreateState so create can name
// the reason.
voidpf ZCALLBACK open_new_file(voidpf opaque, const void* filename, int mode)
{
    auto* state = static_cast<CreateState*>(opaque);
    const int fd = ::open(static_cast<const char*>(filename), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        state->err = errno;
        return nullptr;
    }
    // fdopen does not truncate; on failure the descriptor is closed here, as no FILE owns it yet.
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        state->err = errno;
        ::close(fd);
        return nullptr;
    }
    return f;
}

// Loops over partial writes and EINTR; on failure *err holds errno and an unknown part may already
// be written.
bool write_all(int fd, const char* data, qint64 size, int* err)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *err = errno;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

// ---- Writing ---------------------------------------------------------------

ZipWriter::~ZipWriter()
{
    // An archive never finished is closed here to release its handle; any error is dropped.
    if (_zip)
        zipClose(static_cast<zipFile>(_zip), nullptr);
}

bool ZipWriter::create(const QString& path)
{
    zlib_filefunc64_def funcs;
    // Only the open callback is swapped, with state as its opaque pointer, so the errno survives
    // minizip's bare null.
    fill_fopen64_filefunc(&funcs);
    CreateState state;
    funcs.zopen64_file = open_new_file;
    funcs.opaque = &state;
    const QByteArray encoded = QFile::encodeName(path);
    _zip = zipOpen2_64(encoded.constData(), APPEND_STATUS_CREATE, nullptr, &funcs);
    if (!_zip) {
        _error = state.err ? errno_text(state.err) : QStringLiteral("cannot create the archive");
        return false;
    }
    return true;
}

PackResult ZipWriter::add_file(const QString& path, const QString& name, QByteArray& buffer,
                               const std::atomic<bool>& cancel, const StepFn& step)
{
    auto* zf = static_cast<zipFile>(_zip);
    const QByteArray stored = name.toUtf8();
    if (stored.size() > MAX_NAME_BYTES)
        return {QStringLiteral("the name is too long for a zip entry"), false};

    // O_NONBLOCK keeps open from waiting on a FIFO or device, which the S_ISREG test then rejects;
    // reads from a regular file are not affected by it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {errno_text(errno), false};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return {errno_text(err), false};
    }
    // These failures come before anything is written, so the archive stays usable and
    // archive_broken is false.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return {S_ISDIR(st.st_mode) ? errno_text(EISDIR) : QStringLiteral("not a regular file"), false};
    }

    // With dosDate 0, minizip builds the stored date from tmz_date; hour, minute and second stay 0
    // from the value-initialisation.
    zip_fileinfo info {};
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_mon = 0;
    info.tmz_date.tm_year = 1980;
    info.dosDate = 0;
    info.internal_fa = 0;
    info.external_fa = UNIX_FILE_0600;
    bool ascii = true;
    // The UTF-8 flag is set only if some byte is 0x80 or above; an ASCII name reads the same
    // either way.
    for (const char c : stored)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;

    errno = 0;
    // Level 6 raw deflate (negative window bits, no zlib header), no password, and ZIP64 fields
    // only above ZIP64_FROM: a 5 GiB file gets them, a 1 GiB file does not.
    int rc = zipOpenNewFileInZip4_64(zf, stored.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     Z_DEFLATED, 6, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                     nullptr, 0, MADE_ON_UNIX, ascii ? 0 : UTF8_NAMES,
                                     st.st_size > ZIP64_FROM ? 1 : 0);
    // A failed open may have left part of a local header behind, so the archive counts as broken.
    if (rc != ZIP_OK) {
        const int err = errno;
        ::close(fd);
        return {writer_text(rc, err), true};
    }

    PackResult result;
    // On cancel the loop ends with no error set, and the entry is closed below holding what was
    // written so far. A read error keeps the archive usable.
    while (!cancel.load()) {
        const ssize_t n = ::read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The entry keeps what was read so far; the error line says so.
            result.error = errno_text(errno);
            break;
        }
        if (n == 0)
            break;
        errno = 0;
        rc = zipWriteInFileInZip(zf, buffer.constData(), static_cast<unsigned>(n));
        if (rc != ZIP_OK) {
            result = {writer_text(rc, errno), true};
            break;
        }
        step(n);
    }
    ::close(fd);
    errno = 0;
    // Closing writes the entry's CRC and sizes and runs on every path. Its failure replaces a read
    // error but not an earlier writer error.
    rc = zipCloseFileInZip(zf);
    if (rc != ZIP_OK && !result.archive_broken)
        result = {writer_text(rc, errno), true};
    return result;
}

bool ZipWriter::finish()
{
    if (!_zip)
        return false;
    errno = 0;
    // Writes the central directory. The handle is dropped whatever the result, so the destructor
    // will not close it again.
    const int rc = zipClose(static_cast<zipFile>(_zip), nullptr);
    _zip = nullptr;
    if (rc != ZIP_OK) {
        _error = writer_text(rc, errno);
        return false;
    }
    return true;
}

// ---- Reading ---------------------------------------------------------------

ZipReader::~ZipReader()
{
    close();
}

bool ZipReader::open(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // minizip says only "no"; ask the system first for a clearer reason.
    const int probe = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        _error = errno_text(errno);
        return false;
    }
    ::close(probe);
    _unz = unzOpen64(encoded.constData());
    if (!_unz) {
        _error = QStringLiteral("no zip directory found (the file is damaged or not a zip archive)");
        return false;
    }
    return true;
}

void ZipReader::close()
{
    if (_unz) {
        unzClose(static_cast<unzFile>(_unz));
        _unz = nullptr;
    }
}

// Shared tail of first and next. Running off the end gives false with the error left empty, so
// loops stop cleanly; any other code also gives false but records a damaged directory.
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
    // The first call only learns the name's length. The second fetches the name into a buffer one
    // byte longer, room for the zero minizip appends, which truncate then drops.
    int rc = unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) {
        _error = QStringLiteral("the zip directory is damaged (") + reader_text(rc, 0) + QLatin1Char(')');
        return out;
    }
    QByteArray raw(static_cast<qsizetype>(info.size_filename) + 1, '\0');
    rc = unzGetCurrentFileInfo64(uf, &info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0, nullptr, 0);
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
    return out;
}

// Sums the uncompressed sizes of all non-folder entries, saturating at the largest qint64: with
// total at max - 10 and a 50-byte entry, room is 10 and total becomes max.
std::optional<qint64> ZipReader::total_size(const QString& path, QString* error)
{
    ZipReader reader;
    if (!reader.open(path)) {
        *error = reader.error();
        return std::nullopt;
    }
    qint64 total = 0;
    for (bool more = reader.first(); more; more = reader.next()) {
        const MemberInfo info = reader.current();
        if (!info.ok)
            break;
        if (!info.is_folder) {
            const qint64 room = std::numeric_limits<qint64>::max() - total;
            total += info.size > static_cast<quint64>(room) ? room : static_cast<qint64>(info.size);
        }
    }
    if (!reader.error().isEmpty()) {
        *error = reader.error();
        return std::nullopt;
    }
    return total;
}

// ---- Unpacking -------------------------------------------------------------

TargetFolder::~TargetFolder()
{
    close();
}

bool TargetFolder::create(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // mkdir refuses an existing path, so the target is always a folder created here; the message
    // names only its last part.
    if (::mkdir(encoded.constData(), 0777) != 0) {
        _error = QFile::decodeName(encoded.mid(encoded.lastIndexOf('/') + 1)) + QStringLiteral(": ")
            + errno_text(errno);
        return false;
    }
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

// Returns a descriptor for rel, a "/"-separated path under the target, creating missing folders
// with 0777 less the umask and refusing a symbolic link at each part. A subfolder descriptor
// belongs to this object: the caller must not close it, and it is valid only until a call for
// another path or close(). Empty rel gives the target itself.
int TargetFolder::open_folder(const QString& rel, QString* error)
{
    if (rel.isEmpty())
        return _fd;
    if (_cached_fd >= 0 && rel == _cached_rel)
        return _cached_fd;
    int cur = _fd;
    // Example: "a/b" opens a in the target, then b in a, and closes a; b becomes the cached
    // descriptor.
    for (const QString& part : rel.split(QLatin1Char('/'))) {
        const QByteArray name = QFile::encodeName(part);
        int next = ::openat(cur, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST means the name appeared between openat and mkdirat; the second openat decides
            // whether it is usable.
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
    // Only one path is cached; the previous descriptor is closed here.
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

QString TargetFolder::write_member(ZipReader& reader, const MemberInfo& info, const QString& rel,
                                   QByteArray& buffer, const std::atomic<bool>& cancel, const StepFn& step)
{
    if (info.encrypted)
        return QStringLiteral("the entry is encrypted (password-protected zips are not supported)");
    if (info.method != 0 && info.method != Z_DEFLATED)
        return QStringLiteral("unsupported compression method %1").arg(info.method);

    // Example: "a/b/c.txt" gives parent "a/b" and leaf "c.txt"; "c.txt" has slash -1, so parent is
    // empty and mid(0) is the whole name.
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : rel.left(slash);
    const QByteArray leaf = QFile::encodeName(rel.mid(slash + 1));
    QString error;
    const int dir = open_folder(parent, &error);
    if (dir < 0)
        return error;

    auto* uf = static_cast<unzFile>(reader.handle());
    errno = 0;
    int rc = unzOpenCurrentFile(uf);
    if (rc != UNZ_OK)
        return reader_text(rc, errno);
    // O_NOFOLLOW: nothing is ever written through a link.
    const int fd = ::openat(dir, leaf.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    // O_TRUNC overwrites a file of that name. On failure the member opened above is closed again.
    if (fd < 0) {
        error = errno == ELOOP ? QStringLiteral("a symbolic link is in the way") : errno_text(errno);
        unzCloseCurrentFile(uf);
        return error;
    }

    quint64 written = 0;
    bool stopped = false;
    while (true) {
        if (cancel.load()) {
            stopped = true;
            break;
        }
        errno = 0;
        const int n = unzReadCurrentFile(uf, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0) {
            error = reader_text(n, errno);
            break;
        }
        if (n == 0)
            break;
        written += static_cast<quint64>(n);
        // The directory's size bounds the output: data inflating past it stops here.
        if (written > info.size) {
            error = QStringLiteral("more data than the archive records");
            break;
        }
        int err = 0;
        if (!write_all(fd, buffer.constData(), n, &err)) {
            error = errno_text(err);
            break;
        }
        step(n);
    }
    rc = unzCloseCurrentFile(uf);
    // unzCloseCurrentFile reports a CRC mismatch only after the whole entry was read, and the size
    // check catches data ending early. Neither check applies after cancel.
    if (error.isEmpty() && !stopped) {
        if (rc == UNZ_CRCERROR)
            error = reader_text(rc, 0);
        else if (written != info.size)
            error = QStringLiteral("the data ends early (the archive is damaged or truncated)");
    }
    if (::close(fd) != 0 && error.isEmpty() && !stopped)
        error = errno_text(errno);
    // Any error removes the partial file. After cancel the file stays and an empty string is
    // returned.
    if (!error.isEmpty())
        ::unlinkat(dir, leaf.constData(), 0);
    return error;
}

// ---- Removing --------------------------------------------------------------

void remove_tree(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const qsizetype slash = encoded.lastIndexOf('/');
    // Example: "/tmp/x" gives parent "/tmp" and name "x"; "/x" has its slash at 0 and gets parent
    // "/".
    const QByteArray parent = slash <= 0 ? QByteArray("/") : encoded.left(slash);
    const QByteArray name = encoded.mid(slash + 1);
    const int top = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return;
    // Not a folder, or a symbolic link: the name itself is unlinked, never what a link points to.
    int cur = ::openat(top, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (cur < 0) {
        ::unlinkat(top, name.constData(), 0);
        ::close(top);
        return;
    }
    // One level per folder entered: its name, the identity of the folder it
    // was entered from (checked on the way back up), and the names in it
    // that could not be removed. Only one descriptor is open at a time, so
    // depth is not limited by the number of open files.
    struct Level {
        QByteArray name;
        dev_t up_dev;
        ino_t up_ino;
        QSet<QByteArray> failed;
    };
    struct stat st {};
    ::fstat(top, &st);
    ::close(top);
    QList<Level> stack;
    stack.append({name, st.st_dev, st.st_ino, {}});
    while (true) {
        bool descended = false;
        // The listing reads through a duplicate so that closedir leaves cur open. cur is always
        // freshly opened, by openat or "..", so each listing starts at the top; the failed set
        // keeps names already given up on from being retried endlessly.
        const int listing = ::dup(cur);
        DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!d && listing >= 0)
            ::close(listing);
        while (d) {
            const dirent* e = ::readdir(d);
            if (!e)
                break;
            const QByteArray entry(e->d_name);
            if (entry == "." || entry == ".." || stack.last().failed.contains(entry))
                continue;
            // Each name is tried as a file first. For a folder, Linux answers EISDIR and POSIX
            // allows EPERM, and the folder is then entered.
            if (::unlinkat(cur, e->d_name, 0) == 0)
                continue;
            if (errno == EISDIR || errno == EPERM) {
                const int child = ::openat(cur, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) {
                    ::fstat(cur, &st);
                    stack.append({entry, st.st_dev, st.st_ino, {}});
                    ::close(cur);
                    cur = child;
                    descended = true;
                    break;
                }
            }
            stack.last().failed.insert(entry);
        }
        if (d)
            ::closedir(d);
        if (descended)
            continue;
        const Level done = stack.takeLast();
        const int up = ::openat(cur, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(cur);
        if (up < 0)
            return;
        if (::fstat(up, &st) != 0 || st.st_dev != done.up_dev || st.st_ino != done.up_ino) {
            // The tree was moved meanwhile: stop rather than wander.
            ::close(up);
            return;
        }
        // A folder still holding failed names cannot be removed, so its parent marks it failed
        // too; at the top the failure is dropped.
        if (::unlinkat(up, done.name.constData(), AT_REMOVEDIR) != 0 && !stack.isEmpty())
            stack.last().failed.insert(done.name);
        if (stack.isEmpty()) {
            ::close(up);
            return;
        }
        cur = up;
    }
}

}  // namespace corvel::detail
