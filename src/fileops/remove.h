// The permanent delete and the size of an item. Both walk folders relative
// to open directory descriptors and never follow a symbolic link below the
// top.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace corvel {

// The bytes of one item; a folder counts every file and link below it,
// without entering links. 0 when the item cannot be examined.
qint64 _entry_size(const QString& path);

// Deletes an item for good: a folder that is not a symbolic link with
// everything in it (links inside are removed, never followed), anything else
// alone. No value on success, else the system's description of the error
// (a folder may then be partly deleted).
std::optional<QString> _remove(const QString& path);

namespace detail {
// What a removal reports as it goes, and when it stops.
struct RemoveWatch {
    std::function<bool()> stop;     // tested before each entry; true stops the removal
    std::function<void()> removed;  // after each entry removed, folders included
};
// Deletes the entry `name` (bytes, one path component) of the open folder
// `dir_fd` as _remove does. Returns 0 or an errno value; ECANCELED when
// `watch` stopped it (what was removed by then is gone).
int remove_at(int dir_fd, const QByteArray& name, const RemoveWatch& watch = {});
}  // namespace detail

}  // namespace corvel
