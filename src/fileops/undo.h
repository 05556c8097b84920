// Undo and redo of a window's file jobs. Every job leaves one entry; Undo
// replays the newest entry backwards and keeps it for Redo, which replays it
// forwards again. A replay never stops at the first failure: each step that
// fails adds a line to the problems the window shows afterwards.
//
// Nothing is ever written over by a replay: an item moved back, copied again
// or made again takes "name (2)" when its name is taken, and the entry then
// keeps the path where it landed, so that the next replay acts on that item
// and not on whatever took its old name.
//
// A replay that moves, copies or makes items runs its steps in a ReplayJob,
// which a window runs on its own thread (the job layer shows its progress
// window); one that puts items in the Trash runs at once. undo() and redo()
// do both on the calling thread.
//
// An item leaves the Trash through a replay only while it is still the one
// that went there (the Trash's record names the same origin, and its device,
// inode and size are as they were); otherwise it stays, with the problem
// "{name} is no longer in the Trash". It loses the Trash's record of it (on
// Linux its .trashinfo) and its Put Back entry. Items a replay trashes get
// both like any other, and the entry keeps where the Trash put them, so that
// a later replay brings back that very item.
#pragma once

#include "fileops/job.h"
#include "system/records.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace corvel {

// (first path, second path): (source, target) of a move or a copy, (origin,
// path inside the Trash) of a delete to the Trash.
using PathPair = std::pair<QString, QString>;

// One record per job.
struct UndoEntry {
    QString kind;           // "move", "copy", "trash", "rename", "create"
    QList<PathPair> pairs;  // move, copy, trash
    QString old_path;       // rename: the former path
    QString new_path;       // rename: the new path
    QString path;           // create: the item made
    QString what;           // create: "folder" or "file"
    QString trashed;        // create: where an undo put the item in the Trash; empty until then
    QString label;          // "Move of report.txt", "Rename to notes.txt", ...
    // The items of this entry that the Trash holds, by their path there, as
    // they were when they went (trash; create after an undo; a move out of
    // the Trash after an undo).
    QHash<QString, TrashedItem> in_trash;
};

// What undo and redo hand back: the status message and the problem lines.
struct HistoryResult {
    QString message;
    QStringList problems;
};

// One step of a replay that moves, copies or makes an item, and what became
// of it.
struct ReplayStep {
    enum class Kind { move_back, copy_again, create_again };
    Kind kind = Kind::move_back;
    QString source;   // move_back, copy_again: the item; create_again: the path in the Trash, or empty
    QString target;   // where it goes; create_again: the path to make
    QString what;     // create_again: "folder" or "file"
    // The Trash's record of `source`, removed once the item has left the
    // Trash; empty when there is none.
    QString info;
    // Set when `source` lies in the Trash: the item that went there, which
    // it must still be before it leaves (check_trashed); it then goes back
    // to the place its record names.
    std::optional<TrashedItem> from_trash;
    int pair = -1;    // the entry's pair this step replays, or -1
    // Filled in by the job:
    bool done = false;  // the step succeeded
    QString landed;     // where the item is now ("name (2)" when the name was taken)
};

// Carries out the steps of one replay, in order, on its own thread (started
// through the job runner) or on the calling thread (run_here). Progress
// counts bytes: what a step copies counts in full, a rename the item's own
// size. Cancel stops before the next step, and a copy under way is taken
// away again: each item is replayed whole or left as it was.
class ReplayJob : public Job {
    Q_OBJECT
public:
    explicit ReplayJob(QList<ReplayStep> steps, QObject* parent = nullptr);
    ~ReplayJob() override;

    // Runs the steps on the calling thread.
    void run_here();
    // Once the job has ended: the steps with what became of them. Its
    // problem lines are errors().
    const QList<ReplayStep>& steps() const { return _steps; }

protected:
    void run() override;

private:
    struct Engine;
    // One step; a failure that gave no line of its own gets one.
    void _try(ReplayStep& step, Engine& engine);
    bool _move_back(const QString& source, const QByteArray& target, QString& landed, Engine& engine);
    bool _copy_again(const QString& source, const QString& copy_path, QString& landed, Engine& engine);
    // A create made again: the step's `target` made anew (a `what`), or
    // brought back from the Trash (`source`).
    bool _create_again(ReplayStep& step, Engine& engine);
    // Whether the item in the Trash is still the one that went there (true
    // when there is none to check); `target` then becomes the place its
    // record names. Else a problem line is added.
    bool _still_trashed(const std::optional<TrashedItem>& item, QByteArray& target);
    void _add(qint64 bytes);
    // Makes `folder` and the folders above it when missing; a failure adds
    // its line.
    bool _ready_folder(const QByteArray& folder);

    QList<ReplayStep> _steps;
    qint64 _done = 0;
    qint64 _total = 1;
    QString _name;
    QSet<QByteArray> _ready;  // folders made or found during this replay
};

// A replay under way: the entry taken off its list, which way it runs, the
// steps its job has to carry out (none when the replay is already done),
// and the problems met so far.
struct Replay {
    UndoEntry entry;
    bool forward = false;  // a redo
    QList<ReplayStep> steps;
    QStringList problems;
};

class UndoStack {
public:
    // The most entries each of the two lists holds.
    static constexpr int LIMIT = 25;

    void push_move(const QList<PathPair>& pairs);
    void push_copy(const QList<PathPair>& pairs);
    void push_rename(const QString& old_path, const QString& new_path);
    // `kind` is "folder" or "file".
    void push_create(const QString& path, const QString& kind = QStringLiteral("folder"));
    // The items a delete put in the Trash; pushes nothing for an empty list.
    void push_trash(const QList<TrashedItem>& items);
    // Appends `entry` to the undo list (the newest LIMIT kept) and empties
    // the redo list.
    void push(UndoEntry entry);

    bool can_undo() const { return !_undo.isEmpty(); }
    bool can_redo() const { return !_redo.isEmpty(); }
    // "Undo Move of report.txt", or "Undo" with nothing to undo.
    QString undo_label() const;
    QString redo_label() const;

    // Replays the newest entry backwards (undo) or forwards (redo) on the
    // calling thread: ("Undone: {label}", problems), or ("Nothing to undo").
    HistoryResult undo();
    HistoryResult redo();

    // The same in two halves, for a window that runs the steps as a job:
    // begin takes the entry off its list (no value when the list is empty)
    // and does what needs no job; the caller runs `steps` in a ReplayJob when
    // there are any, then hands the ended job (or nullptr) to finish, which
    // records what became of the items, files the entry on the other list and
    // gives the result. `abandon` puts the entry back when its job never ran.
    std::optional<Replay> begin_undo();
    std::optional<Replay> begin_redo();
    HistoryResult finish(Replay replay, const ReplayJob* job);
    void abandon(Replay replay);

    const QList<UndoEntry>& undo_entries() const { return _undo; }
    const QList<UndoEntry>& redo_entries() const { return _redo; }

    // "{verb} of {name}" for one pair, else "{verb} of {n} item(s)".
    static QString _count(const QList<PathPair>& pairs, const QString& verb);

    // The status message of a replay that found nothing to do.
    static inline const QString NOTHING_TO_UNDO = QStringLiteral("Nothing to undo");
    static inline const QString NOTHING_TO_REDO = QStringLiteral("Nothing to redo");

private:
    // The steps of replaying `entry` backwards or forwards; what puts items
    // in the Trash is done here at once, its problems added to `problems`.
    QList<ReplayStep> _backward(UndoEntry& entry, QStringList& problems);
    QList<ReplayStep> _forward(UndoEntry& entry, QStringList& problems);
    // Hands the paths to the Trash in one call and records in the Put Back
    // book (and in `entry`, when given) where they went; a failure, or an
    // item no Trash takes, is one problem line.
    QList<TrashedItem> _trash_all(const QStringList& paths, QStringList& problems, UndoEntry* entry = nullptr);
    HistoryResult _run_here(std::optional<Replay> replay, const QString& nothing);
    // Files the entry on the list it moves to, keeping the newest LIMIT.
    static void _file(QList<UndoEntry>& list, UndoEntry entry);

    QList<UndoEntry> _undo;
    QList<UndoEntry> _redo;
};

}  // namespace corvel
