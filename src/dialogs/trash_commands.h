// Deleting as a window does it: a move to the Trash at once, or a permanent
// delete after one question, erased on the shared job layer with its
// progress window and Cancel.
#pragma once

#include "fileops/trash.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace corvel {

// "report.txt" for one target, "3 items" for more.
QString delete_subject(const QStringList& targets);

// Moves `targets` to the Trash (nothing is asked), or with `permanent` asks
// "Delete permanently" (showing `preview` when it is not null, Cancel the
// default) and then erases them on a job of its own.
//
// A move to the Trash returns the items that reached it (recorded in the Put
// Back book); when the Trash refused an item, a box "Move to Trash failed"
// shows its message, and the items moved before it are still returned.
// Items that no Trash can take (another mount of the disk) get one question,
// "{name} cannot be moved to the Trash. Delete it permanently?" (No the
// default), and are erased on a job when the answer is yes. No value when
// nothing reached the Trash.
//
// A permanent delete returns an empty list once the job has started, no
// value when there was nothing to delete or the user declined; `on_erased`
// runs on the user-interface thread when a job that erases has ended (while
// `window` exists), after any failure lines were shown under "Some items
// failed".
std::optional<QList<TrashedItem>> delete_paths(QWidget* window, const QStringList& targets, bool permanent = false,
                                               const QPixmap& preview = QPixmap(),
                                               std::function<void(RemoveJob&)> on_erased = {});

// Erases `targets` on a job with the progress window "Deleting..." (no
// question asked); `on_erased` as above. False when the job could not start.
bool erase_paths(QWidget* window, const QStringList& targets, std::function<void(RemoveJob&)> on_erased = {});

}  // namespace corvel
