#include "fileops/archive_write.h"

#include "fileops/archive_entry.h"
#include "fileops/zip_stamps.h"
#include "system/texts.h"
#include "system/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace corvel::detail {

namespace {

// Every entry we write is marked as made on Unix and carries its file's
// time and permission bits (zip_stamps.h).
constexpr uLong UTF8_NAMES = 1u << 11;
// Above this size an entry gets ZIP64 size fields: deflate may grow random
// data a little, and the plain fields stop at 4 GiB.
constexpr qint64 ZIP64_FROM = 0xF0000000LL;
// The format stores a name's length in 16 bits.
constexpr qsizetype MAX_NAME_BYTES = 0xFFFF;

const QString NOT_REGULAR = QStringLiteral("not a regular file");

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

// The writer's file is created with O_EXCL so that an existing file, also one
// that appeared after its name was chosen, is never replaced.
struct CreateState {
    int err = 0;
};

voidpf ZCALLBACK open_new_file(voidpf opaque, const void* filename, int mode)
{
    auto* state = static_cast<CreateState*>(opaque);
    const int fd = ::open(static_cast<const char*>(filename), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        state->err = errno;
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        state->err = errno;
        ::close(fd);
        return nullptr;
    }
    return f;
}

}  // namespace

ZipWriter::~ZipWriter()
{
    if (_zip)
        zipClose(static_cast<zipFile>(_zip), nullptr);
}

bool ZipWriter::create(const QString& path)
{
    zlib_filefunc64_def funcs;
    fill_fopen64_filefunc(&funcs);
    CreateState state;
    funcs.zopen64_file = open_new_file;
    funcs.opaque = &state;
    const QByteArray encoded = encode_path(path);
    _zip = zipOpen2_64(encoded.constData(), APPEND_STATUS_CREATE, nullptr, &funcs);
    if (!_zip) {
        _error = QStringLiteral("Cannot create ") + path + QStringLiteral(": ")
            + (state.err ? errno_text(state.err) : QStringLiteral("the zip writer failed"));
        return false;
    }
    return true;
}

namespace {

// Packing runs as a pipeline over batches of blocks: the job's thread reads
// the next blocks of the files in order, all cores deflate them side by side,
// then the job's thread writes them in order. Each block of a file is
// deflated on its own, primed with the 32 KiB before it and ended with a sync
// flush, so the pieces join into one deflate stream much as one pass would
// make it; a file's stream ends with an empty final block.
constexpr qsizetype WINDOW = 32768;
constexpr qsizetype BATCH_BYTES = 8 * zip::CHUNK;
constexpr int BATCH_BLOCKS = 256;
constexpr char FINAL_BLOCK[] = {0x03, 0x00};

struct Event {
    enum Kind { Fail, Start, Block, End, Folder } kind = Fail;
    int entry = 0;
    QString text;      // Fail, End: the reason
    qint64 size = 0;   // Start: the file's size
    qint64 mtime = 0;  // Start, Folder: the file's or folder's time and mode
    quint32 mode = 0;
    QByteArray input;  // Block
    QByteArray dict;   // Block: the 32 KiB before it in the file
    QByteArray output; // Block, once deflated
    uLong crc = 0;
    bool done = false;
};

Event event(Event::Kind kind, int entry, const QString& text = {})
{
    Event e;
    e.kind = kind;
    e.entry = entry;
    e.text = text;
    return e;
}

bool deflate_block(Event& e)
{
    z_stream s {};
    if (deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    if (!e.dict.isEmpty())
        deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(e.dict.constData()), static_cast<uInt>(e.dict.size()));
    e.output.resize(static_cast<qsizetype>(deflateBound(&s, static_cast<uLong>(e.input.size()))) + 64);
    s.next_in = reinterpret_cast<Bytef*>(e.input.data());
    s.avail_in = static_cast<uInt>(e.input.size());
    int rc = Z_OK;
    while (true) {
        s.next_out = reinterpret_cast<Bytef*>(e.output.data()) + s.total_out;
        s.avail_out = static_cast<uInt>(e.output.size() - static_cast<qsizetype>(s.total_out));
        rc = deflate(&s, Z_SYNC_FLUSH);
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            break;
        if (s.avail_in == 0 && s.avail_out != 0)
            break;
        e.output.resize(e.output.size() * 2);
    }
    e.output.resize(static_cast<qsizetype>(s.total_out));
    deflateEnd(&s);
    e.crc = crc32(0L, reinterpret_cast<const Bytef*>(e.input.constData()), static_cast<uInt>(e.input.size()));
    e.done = rc == Z_OK || rc == Z_BUF_ERROR;
    return e.done;
}

// Reads the files block by block, remembering where it stopped.
class BlockReader {
public:
    BlockReader(const QList<ArchiveEntry>& entries, const std::atomic<bool>& cancel)
        : _entries(entries), _cancel(cancel)
    {
    }
    ~BlockReader()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    bool at_end() const { return _next >= _entries.size() && _fd < 0; }

    // The events of the next batch, in order.
    QList<Event> next_batch()
    {
        QList<Event> out;
        qsizetype bytes = 0;
        int blocks = 0;
        while (bytes < BATCH_BYTES && blocks < BATCH_BLOCKS && !at_end()) {
            if (_cancel.load()) {
                // Nothing more is read: the file open now is let go too, or
                // the reader would never be at its end.
                _next = _entries.size();
                if (_fd >= 0) {
                    ::close(_fd);
                    _fd = -1;
                }
                break;
            }
            if (_fd < 0) {
                open_next(out);
                continue;
            }
            QByteArray block(zip::CHUNK, Qt::Uninitialized);
            qsizetype got = 0;
            int err = 0;
            while (got < block.size()) {
                const ssize_t n = ::read(_fd, block.data() + got, static_cast<size_t>(block.size() - got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    err = errno;
                if (n <= 0)
                    break;
                got += n;
            }
            if (got > 0) {
                block.truncate(got);
                Event e = event(Event::Block, _current);
                e.dict = _tail;
                _tail = block.right(WINDOW);
                e.input = std::move(block);
                out.append(std::move(e));
                bytes += got;
                ++blocks;
            }
            if (err || got < zip::CHUNK) {
                // End of the file, or a failure reading it: the entry keeps
                // what was read so far.
                out.append(event(Event::End, _current, err ? errno_text(err) : QString()));
                ::close(_fd);
                _fd = -1;
            }
        }
        return out;
    }

private:
    void open_next(QList<Event>& out)
    {
        const int index = static_cast<int>(_next++);
        const ArchiveEntry& entry = _entries.at(index);
        if (!entry.problem.isEmpty()) {
            out.append(event(Event::Fail, index, entry.problem));
            return;
        }
        if (entry.name.toUtf8().size() > MAX_NAME_BYTES) {
            out.append(event(Event::Fail, index, QStringLiteral("the name is too long for a zip entry")));
            return;
        }
        if (entry.folder) {
            // An empty folder: an entry of its own, with no data.
            struct stat st {};
            if (::lstat(encode_path(entry.path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                out.append(event(Event::Fail, index, errno_text(errno ? errno : ENOTDIR)));
                return;
            }
            Event e = event(Event::Folder, index);
            e.mtime = st.st_mtime;
            e.mode = st.st_mode;
            out.append(std::move(e));
            return;
        }
        const int fd = ::open(encode_path(entry.path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            // A socket, or a device without its driver, cannot be opened at all.
            out.append(event(Event::Fail, index, errno == ENXIO ? NOT_REGULAR : errno_text(errno)));
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            // Never block on a pipe or a device.
            out.append(event(Event::Fail, index, S_ISDIR(st.st_mode) ? errno_text(EISDIR) : NOT_REGULAR));
            ::close(fd);
            return;
        }
        Event e = event(Event::Start, index);
        e.size = st.st_size;
        e.mtime = st.st_mtime;
        e.mode = st.st_mode;
        out.append(std::move(e));
        _fd = fd;
        _current = index;
        _tail.clear();
    }

    const QList<ArchiveEntry>& _entries;
    const std::atomic<bool>& _cancel;
    qsizetype _next = 0;
    int _current = -1;
    int _fd = -1;
    QByteArray _tail;
};

// Deflates every block of the batch, on this thread and on helper threads.
void deflate_batch(QList<Event>& batch, const std::atomic<bool>& cancel)
{
    QList<Event*> blocks;
    for (Event& e : batch) {
        if (e.kind == Event::Block)
            blocks.append(&e);
    }
    std::atomic<qsizetype> next {0};
    const auto work = [&] {
        for (qsizetype i = next++; i < blocks.size(); i = next++) {
            if (!cancel.load())
                deflate_block(*blocks.at(i));
        }
    };
    const int helpers = qBound(0, QThread::idealThreadCount() - 1, 7);
    std::vector<std::thread> threads;
    for (int i = 0; i < helpers && i + 1 < blocks.size(); ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
}

}  // namespace

bool ZipWriter::pack(const QList<ArchiveEntry>& entries, const std::atomic<bool>& cancel, const PackHooks& hooks)
{
    auto* zf = static_cast<zipFile>(_zip);
    BlockReader reader(entries, cancel);
    int open_entry = -1;
    ZPOS64_T size = 0;
    uLong crc = 0;
    QString file;
    const auto broken = [&](int rc, int err) {
        hooks.failed(file + QStringLiteral(": ") + writer_text(rc, err));
        return false;
    };
    const auto close_entry = [&]() {
        errno = 0;
        int rc = zipWriteInFileInZip(zf, FINAL_BLOCK, sizeof FINAL_BLOCK);
        if (rc == ZIP_OK)
            rc = zipCloseFileInZipRaw64(zf, size, crc);
        open_entry = -1;
        return rc == ZIP_OK ? true : broken(rc, errno);
    };

    while (!reader.at_end()) {
        if (cancel.load()) {
            // Cancel: the entry open now is closed with what it holds.
            return open_entry < 0 || close_entry();
        }
        QList<Event> batch = reader.next_batch();
        deflate_batch(batch, cancel);
        for (Event& e : batch) {
            file = QFileInfo(entries.at(e.entry).path).fileName();
            if (cancel.load()) {
                // Cancel: the entry open now is closed with what it holds.
                return open_entry < 0 || close_entry();
            }
            switch (e.kind) {
            case Event::Fail:
                hooks.file_started(file);
                hooks.failed(file + QStringLiteral(": ") + e.text);
                break;
            case Event::Start:
            case Event::Folder: {
                hooks.file_started(file);
                const bool folder = e.kind == Event::Folder;
                const zip_fileinfo info = entry_info(e.mtime, e.mode, folder);
                const QByteArray field = time_field(e.mtime);
                const QByteArray stored = entries.at(e.entry).name.toUtf8() + (folder ? "/" : "");
                bool ascii = true;
                for (const char c : stored)
                    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
                const auto field_size = static_cast<uInt>(field.size());
                errno = 0;
                const int rc = zipOpenNewFileInZip4_64(
                    zf, stored.constData(), &info, field.constData(), field_size, field.constData(), field_size,
                    nullptr, folder ? 0 : Z_DEFLATED, folder ? 0 : 6, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                    Z_DEFAULT_STRATEGY, nullptr, 0, MADE_ON_UNIX, ascii ? 0 : UTF8_NAMES, e.size > ZIP64_FROM ? 1 : 0);
                if (rc != ZIP_OK)
                    return broken(rc, errno);
                if (folder) {
                    // Nothing follows a folder's header.
                    errno = 0;
                    const int closed = zipCloseFileInZipRaw64(zf, 0, 0);
                    if (closed != ZIP_OK)
                        return broken(closed, errno);
                    break;
                }
                open_entry = e.entry;
                size = 0;
                crc = 0;
                break;
            }
            case Event::Block: {
                if (!e.done)
                    return broken(Z_MEM_ERROR, 0);
                errno = 0;
                const int rc = zipWriteInFileInZip(zf, e.output.constData(), static_cast<unsigned>(e.output.size()));
                if (rc != ZIP_OK)
                    return broken(rc, errno);
                crc = crc32_combine(crc, e.crc, static_cast<z_off_t>(e.input.size()));
                size += static_cast<ZPOS64_T>(e.input.size());
                hooks.step(e.input.size(), file);
                e.output = QByteArray();
                break;
            }
            case Event::End:
                if (!close_entry())
                    return false;
                if (!e.text.isEmpty())
                    hooks.failed(file + QStringLiteral(": ") + e.text);
                break;
            }
        }
    }
    return open_entry < 0 || close_entry();
}

bool ZipWriter::finish()
{
    if (!_zip)
        return false;
    errno = 0;
    const int rc = zipClose(static_cast<zipFile>(_zip), nullptr);
    _zip = nullptr;
    if (rc != ZIP_OK) {
        _error = writer_text(rc, errno);
        return false;
    }
    return true;
}

}  // namespace corvel::detail
