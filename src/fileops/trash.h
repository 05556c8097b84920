// The Trash and Put Back: moving items to the Trash and finding where they
// landed, the Put Back book that remembers where they came from, taking
// items out of the Trash again, and the job that erases items for good
// (a permanent delete, Empty Trash). Nothing here asks the user anything;
// the window side (dialogs/trash_commands.h) asks and shows the results.
#pragma once

#include "fileops/job.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace corvel {

// How recent the status change of a Trash entry must be, in seconds, for it
// to count as an item trashed just now.
inline constexpr double JUST_TRASHED = 120.0;
// The settings key of the Put Back book, and the most entries it keeps.
inline const QString BOOK_KEY = QStringLiteral("put_back");
inline constexpr int BOOK_LIMIT = 500;

// (origin path, path inside a Trash folder). Restore hands back pairs of the
// same form the other way round: (path inside the Trash, restored path).
using TrashPair = std::pair<QString, QString>;

// What a move to the Trash did.
struct TrashOutcome {
    // The items that reached the Trash and were found there, in target
    // order; they are recorded in the book.
    QList<TrashPair> pairs;
    // The Trash's message when it refused an item (the items before it may
    // have gone; those are in `pairs`).
    std::optional<QString> failure;
};

// Moves `targets` to the Trash of their disks, finds where each landed and
// records them in the book: the work of a delete to the Trash, without its
// boxes.
TrashOutcome trash_paths(const QStringList& targets);

// The trash pairs of the origins found in the Trash, in the given order;
// call it straight after the items were trashed. Each Trash folder is
// listed at most once per call, and each Trash entry is paired at most once.
// An entry whose Trash record (on Linux its .trashinfo) names another origin
// is another item of the same name and is passed over.
QList<TrashPair> locate_in_trash(const QStringList& origins);

// Records the pairs in the book (nothing is written for an empty list).
void remember_put_back(const QList<TrashPair>& pairs);

// The origin the book records for a trashed path; "" when it has none.
QString put_back_path(const QString& trashed);

struct RestoreResult {
    QList<TrashPair> pairs;       // (trashed path, path where the item landed)
    QStringList without_record;   // targets whose origin is known to no one
    QStringList failures;         // "{name}: {reason}"
};

// Takes items out of the Trash: into `folder` under their Trash names when
// one is given, else back to where the book, or else the Trash's own record
// (on Linux the .trashinfo file), says they came from. Nothing is ever
// written over: a taken name gives "name (2)".
RestoreResult restore_from_trash(const QStringList& targets, const QString& folder = QString());

// Where the Trash's own record says a trashed item came from (on Linux the
// Path= of its .trashinfo, which must be an absolute, clean path); no value
// when there is no such record or it cannot be trusted.
std::optional<QString> _recorded_origin(const QString& trashed);

// Makes the home Trash folder (and its info folder) when it is missing, with
// mode 0700. No value on success, else the system's description of the error.
std::optional<QString> make_home_trash();

// The names in a folder, as bytes, hidden ones included; no value when it
// cannot be listed (`err` then holds the errno value).
std::optional<QList<QByteArray>> _list_names(const QString& folder, int* err = nullptr);

// ---- Inside -----------------------------------------------------------------

// The Trash folder an item at `path` goes to (it need not exist yet).
QString _trash_dir_for(const QString& path);
// Whether a Trash entry's name is the name "{stem}{ext}" given again by the
// Trash: the stem, then text that begins with a blank, then the extension.
bool _renamed_copy(const QString& entry, const QString& stem, const QString& ext);
// The book as (trashed path, origin path) in its stored order; empty when the
// stored value is missing or is not a map of text to text.
QList<TrashPair> _book();
// Writes the book whole.
void _save_book(const QList<TrashPair>& book);
// Moves one item out of the Trash to `target` (its folder made when
// missing), or beside it as "name (2)" when the name is taken. Returns where
// it landed, or "" after adding failure lines.
QString _restore_one(const QString& trashed, const QString& target, QStringList& failures);

// ---- Erasing for good ---------------------------------------------------------

// Erases items on its own thread, counting entries: first it counts what
// lies below them, then it removes one entry after another (links are
// removed, never followed), Cancel stopping it before the next entry. An
// item that leaves a Trash loses the Trash's record of it too. Each item that
// fails gives a line "{name}: {reason}" and the job goes on; the rows done
// are the items removed whole.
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

namespace detail {
// Test hooks. The status-change time (seconds since the epoch) the Trash
// search uses for an entry, given the one read from the disk; none set: the
// time read.
using ChangeTimeHook = std::function<double(const QString& entry, double ctime)>;
void set_change_time_hook(ChangeTimeHook hook);
// How many Trash folders the Trash search has listed since the program started.
int trash_listings();
}  // namespace detail

}  // namespace corvel
