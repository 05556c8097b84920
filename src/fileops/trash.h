// The Trash and Put Back: moving items to the Trash, the Put Back book that
// remembers where they came from, taking items out of the Trash again, and
// the job that erases items for good (a permanent delete, Empty Trash).
// Nothing here asks the user anything; the window side
// (dialogs/trash_commands.h) asks and shows the results.
//
// Nothing leaves the Trash on a guess. The trash call says where each item
// landed and what it was (device, inode and size); an item is taken out
// only while the entry at that place is still that item, and while the
// Trash's own record of it (on Linux its .trashinfo) names the same origin.
// Where the book and the record disagree, the record wins.
#pragma once

#include "fileops/job.h"
#include "system/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace corvel {

// The settings key of the Put Back book, and the most entries it keeps.
inline const QString BOOK_KEY = QStringLiteral("put_back");
inline constexpr int BOOK_LIMIT = 500;
// Beside the book, under a key of its own so that the book keeps its form (a
// map of text to text, which older versions read): what each booked item
// was when it went, as "device inode size" in decimal, by its trashed path.
// An entry without one is checked against the Trash's record alone.
inline const QString BOOK_MARKS_KEY = QStringLiteral("put_back_marks");

// (origin path, path inside a Trash folder). Restore hands back pairs of the
// same form the other way round: (path inside the Trash, restored path).
using TrashPair = std::pair<QString, QString>;

// What a move to the Trash did.
struct TrashOutcome {
    // The items that reached the Trash, in target order, as (origin,
    // trashed) and with what they were; they are recorded in the book.
    QList<TrashPair> pairs;
    QList<TrashedItem> items;
    // Items no Trash can take (another mount of the disk): left in place.
    QStringList untrashable;
    // The Trash's message when it refused an item (the items before it
    // went; those are in `pairs`).
    std::optional<QString> failure;
};

// Moves `targets` to the Trash of their disks and records them in the book:
// the work of a delete to the Trash, without its boxes.
TrashOutcome trash_paths(const QStringList& targets);

// Records the items in the book (nothing is written for an empty list).
void remember_put_back(const QList<TrashedItem>& items);

// Drops the book entries whose items have left the Trash: nothing is at
// the trashed path any more, or something else is (another device, inode or
// size than was recorded). Called after anything took items out.
void prune_put_back();

// The origin the book records for a trashed path; "" when it has none.
QString put_back_path(const QString& trashed);

// "{name} is no longer in the Trash".
QString no_longer_in_trash(const QString& name);

// The check before an item leaves the Trash: the entry at `item.trashed` is
// still the item trashed from `item.origin` (the same device, inode and size
// when they were recorded, and a Trash record, where the Trash keeps them,
// naming that origin). Returns where it goes back to, as bytes (the record's
// own, so that a name that is not UTF-8 comes back as it was); no value when
// it is not that item.
std::optional<QByteArray> check_trashed(const TrashedItem& item);

struct RestoreResult {
    QList<TrashPair> pairs;       // (trashed path, path where the item landed)
    QStringList without_record;   // targets whose origin is known to no one
    QStringList failures;         // "{name}: {reason}", "{name} is no longer in the Trash"
};

// Takes items out of the Trash: into `folder` under their Trash names when
// one is given, else back to where the Trash's own record (on Linux the
// .trashinfo file), or where it keeps none the book, says they came from.
// A book entry that no longer fits its item is passed over. Nothing is ever
// written over: a taken name gives "name (2)". The book entries of the
// items taken out go.
RestoreResult restore_from_trash(const QStringList& targets, const QString& folder = QString());

// Where the Trash's own record says a trashed item came from (on Linux the
// Path= of its .trashinfo, which must be an absolute, clean path); no value
// when there is no such record or it cannot be trusted.
std::optional<QString> _recorded_origin(const QString& trashed);
// The same as the bytes of the path.
std::optional<QByteArray> _recorded_origin_bytes(const QString& trashed);

// What the Trash's record of a trashed item says, to show it: where it came
// from (its bytes; none when the record does not say or cannot be trusted)
// and when it was deleted (invalid when not said). No value when the item
// has no record that can be read.
struct TrashRecordView {
    std::optional<QByteArray> origin;
    QDateTime deleted;
};
std::optional<TrashRecordView> read_trash_record(const QString& trashed);

// The Trash's record of a trashed item (see trash_info_for), only for an
// entry of a Trash's files folder; empty otherwise.
QString trash_record(const QString& path);

// Removes the Trash's record of `item` (see trash_record) once the item has
// left the Trash; a record whose item is still there stays.
void forget_trash_record(const QString& item);

// Makes the home Trash folder (and its info folder) when it is missing, with
// mode 0700. No value on success, else the system's description of the error.
std::optional<QString> make_home_trash();

// The names in a folder, as bytes, hidden ones included; no value when it
// cannot be listed (`err` then holds the errno value).
std::optional<QList<QByteArray>> _list_names(const QString& folder, int* err = nullptr);

// ---- Inside -----------------------------------------------------------------

// The Trash folder an item at `path` goes to (it need not exist yet).
QString _trash_dir_for(const QString& path);
// The book in its stored order, each entry with what its item was when
// known; empty when the stored value is missing or is not a map of text to
// text.
QList<TrashedItem> _book();
// Writes the book whole.
void _save_book(const QList<TrashedItem>& book);
// Moves one item out of the Trash to `target` (its folder made when
// missing), or beside it as "name (2)" when the name is taken. Returns where
// it landed, or "" after adding failure lines.
QString _restore_one(const QString& trashed, const QByteArray& target, QStringList& failures);

// ---- Erasing for good ---------------------------------------------------------

// Erases items on its own thread, counting entries: first it counts what
// lies below them, then it removes one entry after another (links are
// removed, never followed, and no other mount is entered), Cancel stopping
// it before the next entry. An item that leaves a Trash loses the Trash's
// record of it too. Each item that fails gives a line "{name}: {reason}",
// each mount left in it "{name}/{path}: {MOUNT_KEPT}", and the job goes on;
// the rows done are the items removed whole.
class RemoveJob : public Job {
    Q_OBJECT
public:
    // A permanent delete of `paths`.
    explicit RemoveJob(const QStringList& paths, QObject* parent = nullptr);
    // Empty Trash: the entries `names` of the Trash folder `files` (as listed
    // when the user was asked). Afterwards the Trash's records of items no
    // longer there go too, and its cache of folder sizes.
    RemoveJob(const QString& files, const QList<QByteArray>& names, QObject* parent = nullptr);
    ~RemoveJob() override { wait(); }

protected:
    void run() override;

private:
    struct Item {
        QByteArray folder;  // the folder holding it
        QByteArray name;    // one path component, as bytes
    };
    void _drop_orphan_records();

    QList<Item> _items;
    bool _emptying = false;
    QString _files;
};

}  // namespace corvel
