// Reading a zip archive back: its whole directory, checked as it is read,
// and each entry unpacked into one new folder, every folder and file below it
// reached without ever following a symbolic link. Used only by the archive
// unit.
#pragma once

#include "fileops/zip_stamps.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace corvel::detail {

// Called after each block with the number of bytes it moved.
using StepFn = std::function<void(qint64)>;

struct MemberInfo {
    bool ok = false;
    QString name;          // the stored name, decoded
    bool is_folder = false;
    bool encrypted = false;
    int method = 0;
    quint64 size = 0;      // uncompressed
    quint64 packed = 0;    // compressed
    quint32 crc = 0;
    EntryStamp stamp;      // the time and permission bits it keeps
};

class ZipReader {
public:
    ZipReader() = default;
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens the archive and reads its whole directory (summing the sizes);
    // false with the reason when it cannot be read to the end.
    bool open(const QString& path, const std::atomic<bool>* cancel = nullptr);
    // Move to the first or next entry; false at the end or on a failure
    // (then error() says why).
    bool first();
    bool next();
    MemberInfo current();
    void close();
    QString error() const { return _error; }
    void* handle() const { return _unz; }
    // A descriptor of the archive for reading entry data directly.
    int fd() const { return _fd; }
    // The number of entries and the sum of the uncompressed sizes of the
    // file entries, known once open.
    quint64 count() const { return _count; }
    qint64 total() const { return _total; }
    // Claims the bytes [from, to) of the archive for one entry; false when
    // another entry claimed any of them.
    bool claim(qint64 from, qint64 to);
    // Why the archive must not be unpacked at all, found while unpacking.
    void refuse(const QString& why) { _refusal = why; }
    const QString& refusal() const { return _refusal; }

    // The sum of the uncompressed sizes of the file entries, or no value
    // with the reason when the archive cannot be read.
    static std::optional<qint64> total_size(const QString& path, QString* error);

private:
    bool step(int rc);
    void* _unz = nullptr;
    int _fd = -1;
    qint64 _end = -1;  // where minizip sees the end of the file
    quint64 _count = 0;
    qint64 _total = 0;
    std::vector<std::pair<qint64, qint64>> _in_order;  // claimed ranges, ascending
    std::map<qint64, qint64> _out_of_order;
    QString _refusal;
    QString _error;
};

// Why `bytes` would not fit on the disk of `folder` (a message for the
// user), or an empty text when they fit or the free space is unknown.
QString room_to_unpack(const QString& folder, qint64 bytes);

// A file entry opened for unpacking: its new, empty file and where its data
// lies in the archive. Owns both descriptors.
struct OpenMember {
    OpenMember() = default;
    OpenMember(OpenMember&& other) noexcept;
    OpenMember& operator=(OpenMember&&) = delete;
    ~OpenMember();
    int fd = -1;       // the new file
    int dir = -1;      // its folder, for removing it should its data fail
    QByteArray leaf;   // its name in that folder
    qint64 start = 0;  // where its data starts in the archive
    MemberInfo info;
};

// The new folder an archive is unpacked into. Every folder and file below it
// is reached relative to its descriptor, one part at a time, refusing links.
class TargetFolder {
public:
    TargetFolder() = default;
    ~TargetFolder();
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    // Makes the folder, which must not exist yet.
    bool create(const QString& path);
    bool make_folder(const QString& rel, QString* error);
    // Keeps the time and permission bits of the folder entry `rel` for
    // apply_folder_stamps: a folder's time changes with every entry put
    // into it, and its bits could keep those entries out.
    void stamp_later(const QString& rel, const EntryStamp& stamp);
    // Puts the kept stamps on their folders, the deepest first. A folder
    // keeps room for its owner to write into it (and so to move or remove
    // what was unpacked); nothing else of the user's defaults is widened.
    void apply_folder_stamps();
    // Opens the reader's current entry for unpacking to `rel`: checks its
    // header and that its data is its own, and makes its file, empty, with
    // the permission bits it keeps (the user's default permissions narrow
    // them). The data is poured by a MemberPourer, on any thread. Returns
    // the reason of a failure instead; a refusal of the whole archive is
    // also left in the reader.
    std::variant<OpenMember, QString> open_member(ZipReader& reader, const MemberInfo& info, const QString& rel);
    void close();
    QString error() const { return _error; }

private:
    int open_folder(const QString& rel, QString* error);
    int _fd = -1;
    QString _cached_rel;
    int _cached_fd = -1;
    QList<std::pair<QString, EntryStamp>> _folder_stamps;
    QString _error;
};

// Pours opened entries, one after another: inflates each entry's data from
// the archive into its file, checks its size and CRC, puts its time and
// closes it; a file whose data fails is removed. One per thread.
class MemberPourer {
public:
    // Returns the reason of a failure, or an empty text (also when `stop`
    // said stop: the caller removes the whole folder then).
    QString pour(OpenMember member, int archive_fd, const std::function<bool()>& stop, const StepFn& step);

private:
    QByteArray _input;
    QByteArray _output;
};

// A thread beside the one reading the archive, pouring the large entries it
// is offered while the reader goes on with the next ones: inflating is most
// of an unpacking's time, and each entry's data is its own.
class PourPool {
public:
    PourPool(int archive_fd, const std::atomic<bool>& cancel);
    ~PourPool();
    PourPool(const PourPool&) = delete;
    PourPool& operator=(const PourPool&) = delete;

    // Takes `member` (entry number `index`) when there is room in the
    // queue; false leaves it to the caller.
    bool offer(OpenMember& member, int index);
    // Waits until everything offered is poured, calling `meanwhile` now and
    // then on the waiting thread.
    void finish(const std::function<void()>& meanwhile = {});
    // Stops pouring (what is queued is closed unpoured) and waits.
    void abandon();
    // Bytes poured so far; any thread.
    qint64 poured() const { return _poured.load(); }
    // The entries whose data failed ("{name}: {reason}"), with their numbers.
    std::vector<std::pair<int, QString>> take_failures();

private:
    static constexpr std::size_t QUEUED = 4;
    static constexpr int REPORT_EVERY_MS = 50;
    void _run();
    bool _idle_and_closed() const;

    const int _archive_fd;
    const std::atomic<bool>& _cancel;
    std::atomic<bool> _abandoned {false};
    std::atomic<qint64> _poured {0};
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::pair<int, OpenMember>> _queue;
    std::vector<std::pair<int, QString>> _failures;
    bool _busy = false;
    bool _closing = false;
    std::thread _thread;
};

}  // namespace corvel::detail
