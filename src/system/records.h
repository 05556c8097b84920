// The records the system layer answers with: locations, mount rows, sizes,
// applications and the status of an entry.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvel {

// (label, path) of a disk, a network or cloud location, or a Quick access row.
struct LocationRow {
    QString label;
    QString path;
    friend bool operator==(const LocationRow&, const LocationRow&) = default;
};

// One mounted file system: the options start with the file-system type.
struct MountRow {
    QString device;
    QString mount_point;
    QStringList options;
    friend bool operator==(const MountRow&, const MountRow&) = default;
};

struct FolderSize {
    qint64 bytes = 0;
    qint64 files = 0;
    qint64 folders = 0;
    friend bool operator==(const FolderSize&, const FolderSize&) = default;
};

// Told when a hand-off to another program failed: a message for the user.
using HandOffFailed = std::function<void(const QString& message)>;

// (name, application path) of a program that can open a file.
struct AppRow {
    QString name;
    QString path;
    friend bool operator==(const AppRow&, const AppRow&) = default;
};

// An application a person can pick (Open with > Other...): its name, the
// path the hand-offs take, and its icon (a theme name, an icon file, or
// empty for the icon of the path itself).
struct AppChoice {
    QString name;
    QString path;
    QString icon;
    friend bool operator==(const AppChoice&, const AppChoice&) = default;
};

// An application made of a command the user typed: the row to open with,
// or, when none could be made, why (`error` is then not empty).
struct CommandApp {
    AppRow app;
    QString error;
};

// The status of an entry itself (a link is not followed).
struct EntryStatus {
    quint32 mode = 0;    // the type and permission bits (st_mode)
    qint64 size = 0;     // bytes; a link's own size
    qint64 modified = 0;  // seconds since the epoch
    // When the entry was made (its birth time) where the file system keeps
    // one, else when its status last changed.
    qint64 created = 0;
};

// An item the Trash took: where it was, where the Trash keeps it, and what it
// was when it went (device, inode and size of the entry itself), so that
// whatever takes it out again can tell it is still that very item.
struct TrashedItem {
    QString origin;
    QString trashed;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;  // -1: nothing known of it
    friend bool operator==(const TrashedItem&, const TrashedItem&) = default;
};

// What one move to the Trash did, item by item in the order given.
struct TrashResult {
    QList<TrashedItem> moved;
    // Items that no Trash can take by a rename (they lie on another mount of
    // the disk: a bind mount, EXDEV); they stay where they are.
    QStringList untrashable;
    // The Trash refused an item: its failure line. The items after it were
    // not tried.
    std::optional<QString> failure;
};

}  // namespace corvel
