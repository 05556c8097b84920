// Reading a folder the way a large one needs it: every name and its type at
// once, sorted by name, then the details (size, date, permissions) read in
// the background in batches on two threads; and the changes the system
// reports in the folders being shown.
//
// Names are bytes. A name that is not UTF-8 keeps each byte that does not
// decode as the code unit U+DC80 + (byte - 0x80) of its text (a lone
// surrogate, which no decoded name holds), so that two such names stay two
// entries and encode_path gives the bytes back exactly; shown_text puts the
// replacement character in their place for display.
#pragma once

#include "system/paths.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFileSystemWatcher;
class QSocketNotifier;

namespace corvel {

// What is known of an entry, as bits of FolderEntry::flags.
enum EntryFlag : quint16 {
    ENTRY_DIR = 1 << 0,      // a folder, or a link to one
    ENTRY_LINK = 1 << 1,     // a symbolic link
    ENTRY_SYSTEM = 1 << 2,   // a socket, pipe, device or a link that leads nowhere
    ENTRY_HIDDEN = 1 << 3,   // the name starts with a dot
    ENTRY_DETAILS = 1 << 4,  // size, date and permissions have been read
    ENTRY_RAW = 1 << 5,      // the name is not UTF-8 (see above)
    ENTRY_GONE = 1 << 6,     // it went before its details could be read
};

// The details of one entry. For a link: the size, date and permissions of
// what it leads to, its own type in `mode`.
struct EntryDetails {
    qint64 size = -1;   // bytes; -1 until read
    qint64 mtime = 0;   // milliseconds since the epoch
    quint32 mode = 0;   // st_mode of the entry itself (type), permissions of its target
    quint16 flags = 0;  // the EntryFlag bits the details decide (DIR, SYSTEM, DETAILS, GONE)
};

// One entry of a folder.
struct FolderEntry {
    QString name;
    qint64 size = -1;
    qint64 mtime = 0;
    quint32 mode = 0;   // the type bits from the listing; all of st_mode once details are in
    quint32 slot = 0;   // the entry's place in the listing that read it
    quint16 flags = 0;  // EntryFlag bits
    // Kept for the reader of the listing (a model's kind of file, its
    // loaded sub-folder); a listing leaves them empty.
    mutable quint16 kind = 0;
    void* folder = nullptr;

    bool is_dir() const { return flags & ENTRY_DIR; }
    void take_details(const EntryDetails& d);
};

// ---- Names -----------------------------------------------------------------

// The text of a name read from the system; `raw` tells whether it is not
// UTF-8 (see above).
QString decode_name(const char* bytes, qsizetype size, bool* raw = nullptr);
// The bytes of a name are encode_path's (the inverse of decode_name).
// The name as shown: bytes that are not UTF-8 as U+FFFD.
QString shown_text(const QString& name);
// Compares two texts lower-cased, code point by code point, without a locale
// and without reading numbers (file10 < file2). <0, 0 or >0.
int compare_lower(const QString& a, const QString& b);
// The order of names in a listing: lower-cased code point by code point,
// with no locale and no reading of numbers (file10 before file2), and names
// equal so ("Report", "report") by their exact text. <0, 0 or >0.
int listing_order(const QString& a, const QString& b);

// ---- Reading ---------------------------------------------------------------

// How a folder is read: `fast` is getdents64 and statx where the system has
// them (Linux), `portable` is readdir and fstatat.
enum class ReadMethod { fast, portable };

// The entry `name` of the folder `folder` as it is now (its details read), or
// no value when there is none.
std::optional<FolderEntry> read_entry(const QByteArray& folder, const QByteArray& name);

// Whether a folder holds sub-folders (links to folders are not counted;
// names starting with a dot only with `hidden_too`), judged from the first
// `look_at` entries at most, without looking at any entry's details where
// the listing gives its type: a folder of a million files is not read to
// the end to say so.
enum class SubFolders { none, some, unknown };
SubFolders sub_folders_in(const QByteArray& folder, bool hidden_too, int look_at = 4096);

// One reading of one folder. Open it, read the names (sorted), then read
// the details of any range of places, from several threads at once if
// wanted (each range by one thread only). The folder stays open until the
// reader is destroyed.
class FolderReader {
public:
    explicit FolderReader(const QByteArray& folder, ReadMethod method = ReadMethod::fast);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // The errno of opening or reading the folder; 0 when it was read.
    int error() const { return _error; }
    // Reads every name and its type (links and entries of unknown type are
    // looked at now, to know whether they lead to a folder), sorted by
    // listing_order, "." and ".." left out; places 0..count-1 in that order.
    // `stop` ends the reading early (false is returned then).
    bool read_names(const std::atomic<bool>* stop = nullptr);
    size_t count() const { return _offsets.size(); }
    // The entries read, in order (taken: a second call gives none).
    std::vector<FolderEntry> take_entries() { return std::move(_entries); }
    // The details of the places first..first+count-1, into `out`.
    void read_details(size_t first, size_t count, EntryDetails* out) const;

private:
    int _fd = -1;
    int _error = 0;
    ReadMethod _method;
    std::vector<char> _names;       // the names as read, each ended by a NUL
    std::vector<quint32> _offsets;  // where each place's name starts in _names
    std::vector<FolderEntry> _entries;
};

using EntryList = std::shared_ptr<std::vector<FolderEntry>>;
using DetailList = std::shared_ptr<std::vector<EntryDetails>>;

// Lists one folder on a thread of its own: the names at once (one
// names_read), then the details in batches of places (details_read) read
// by `threads` threads, then done. Nothing is shared with the caller but
// the stop flag; every report is a queued signal carrying `ticket`.
class ListingJob : public QThread {
    Q_OBJECT
public:
    // Places whose details one batch carries.
    static constexpr size_t DETAIL_BATCH = 4096;

    ListingJob(const QByteArray& folder, quint64 ticket, int threads = 2,
               ReadMethod method = ReadMethod::fast, QObject* parent = nullptr);
    // Stops the work and waits for it.
    ~ListingJob() override;
    quint64 ticket() const { return _ticket; }
    // Before it starts: a watch the thread adds for the folder before it
    // reads it (FolderChanges::thread_watch), reported by `watched`, so
    // that the system's work of adding it is not done on the caller's thread.
    void watch_first(std::function<int(const QByteArray&)> add) { _watch_first = std::move(add); }
    // Before it starts: work the thread does once the names are handed over
    // (told how many there are), while the other threads read details; for
    // what the caller will soon need for that many rows, such as tables it
    // would otherwise build on its own thread.
    void after_names(std::function<void(size_t count)> work) { _after_names = std::move(work); }
    // Any thread: the work ends at its next check.
    void stop() { _stop.store(true, std::memory_order_relaxed); }

Q_SIGNALS:
    // The watch watch_first added: its number, or -1.
    void watched(quint64 ticket, int id);
    void names_read(quint64 ticket, corvel::EntryList entries);
    void details_read(quint64 ticket, quint32 first_slot, corvel::DetailList details);
    // `error` is the errno of reading the folder, 0 when it was read whole.
    void done(quint64 ticket, int error);

protected:
    void run() override;

private:
    const QByteArray _folder;
    const quint64 _ticket;
    const int _threads;
    const ReadMethod _method;
    std::function<int(const QByteArray&)> _watch_first;
    std::function<void(size_t)> _after_names;
    std::atomic<bool> _stop{false};
};

// How the system's reports of changes are received: `kernel` is inotify
// where the system has it (Linux), `watcher` is Qt's file system watcher,
// which tells only that a folder changed.
enum class WatchMethod { kernel, watcher };

// The changes in a set of folders, as the system reports them. A folder is
// known by a number (the same for the same folder however it was reached),
// watched as often as it was asked to be and given up as often.
class FolderChanges : public QObject {
    Q_OBJECT
public:
    explicit FolderChanges(WatchMethod method = WatchMethod::kernel, QObject* parent = nullptr);
    ~FolderChanges() override;

    // Starts (or counts once more) the watch of `folder`; its number, or -1
    // when it cannot be watched.
    int watch(const QByteArray& folder);
    // Gives up one watch of folder `id`; the last one ends it.
    void unwatch(int id);
    // What a listing thread calls to add a watch (the system's call only);
    // empty when this method of watching cannot be used from another thread.
    // The caller then counts the watch with adopt(), or the reports for it
    // are kept unheard.
    std::function<int(const QByteArray&)> thread_watch() const;
    // Counts a watch added by thread_watch() as watch() would, and tells the
    // reports that came for it meanwhile. Returns `id`.
    int adopt(int id);
    // How many folders are watched.
    int watched() const;

Q_SIGNALS:
    // The entries `names` of folder `id` were added, removed, renamed or
    // changed; no names: anything in it may have changed.
    void entries_changed(int id, const QList<QByteArray>& names);
    // The folder `id` itself was removed or moved away: it is not watched
    // any more.
    void folder_gone(int id);
    // Reports were lost: every watched folder may have changed.
    void reports_lost();

private:
    void _read_kernel();

    WatchMethod _method;
    int _fd = -1;
    QSocketNotifier* _notifier = nullptr;
    QFileSystemWatcher* _watcher = nullptr;
    QHash<int, int> _counts;            // id -> watches asked for
    QHash<int, QSet<QByteArray>> _unclaimed;  // reports for watches not adopted yet
    QSet<int> _unclaimed_gone;
    QHash<int, QString> _watched_paths;  // watcher method: id -> path
    QHash<QString, int> _path_ids;
    int _next_id = 1;
};

}  // namespace corvel
