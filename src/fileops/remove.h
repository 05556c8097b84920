// The permanent delete and the size of an item. Both walk folders relative
// to open directory descriptors and never follow a symbolic link below the
// top; the delete never leaves the mount it started on.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <functional>
#include <optional>

namespace corvel {

// The bytes of one item; a folder counts every file and link below it,
// without entering links. 0 when the item cannot be examined.
qint64 _entry_size(const QString& path);

// Why a removal left part of an item: the failure line of each such place
// is "{path}: {MOUNT_KEPT}".
inline const QString MOUNT_KEPT = QStringLiteral("another disk is mounted here; it was left as it is");

// Deletes an item for good: a folder that is not a symbolic link with
// everything in it (links inside are removed, never followed), anything else
// alone. A folder that is another mount (a disk, a share, a bind mount) is
// never entered: it stays with what holds it. No value on success, else the
// system's description of the error, or for a mount "{path}: {MOUNT_KEPT}"
// (a folder may then be partly deleted).
std::optional<QString> _remove(const QString& path);

namespace detail {
// What a removal reports as it goes, and when it stops.
struct RemoveWatch {
    std::function<bool()> stop;     // tested before each entry; true stops the removal
    std::function<void()> removed;  // after each entry removed, folders included
    // A mount met inside and left as it is, by its path from the folder the
    // removal started in ("item/sub/mnt").
    std::function<void(const QByteArray& path)> mount_left;
};
// Deletes the entry `name` (bytes, one path component) of the open folder
// `dir_fd` as _remove does, never below a folder that lies on another mount
// than `dir_fd` (told by device and mount number, read from open
// descriptors). Returns 0 or an errno value; ECANCELED when `watch` stopped
// it (what was removed by then is gone); EBUSY when only mounts stayed (each
// told to `watch.mount_left`, and what holds them kept).
int remove_at(int dir_fd, const QByteArray& name, const RemoveWatch& watch = {});

// Which mount an open entry lies on: its device, and where the system tells
// it, the number of the mount itself (so that a bind mount of the same disk
// counts as another).
struct MountKey {
    dev_t dev = 0;
    quint64 mount = 0;
    bool has_mount = false;
    // On another mount than `other`.
    bool differs(const MountKey& other) const
    {
        return dev != other.dev || (has_mount && other.has_mount && mount != other.mount);
    }
};
// The mount of `name` in the open folder `dir_fd` (`name` empty: of
// `dir_fd` itself), links not followed; false when it cannot be examined.
bool mount_key(int dir_fd, const char* name, MountKey& out, struct stat* st = nullptr);
}  // namespace detail

}  // namespace corvel
