// The folders the panes show, watched by one watcher for the whole program
// (one inotify instance however many tabs are open), so that a pane hears at
// once when its folder is removed, renamed or replaced. The shared
// file-system model watches only the folder of the current tab.
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>

class QFileSystemWatcher;

namespace corvel {

class FolderWatch {
public:
    static FolderWatch& instance();

    // The watcher whose directoryChanged tells of every watched folder.
    QFileSystemWatcher* watcher();
    // Watches `path` once more (counted); whether it is watched now.
    bool add(const QString& path);
    // Gives up one watch of `path`; the last one stops watching it.
    void remove(const QString& path);
    // Whether `path` is watched now. A folder that was removed is no longer.
    bool watching(const QString& path) const;

private:
    FolderWatch() = default;
    QPointer<QFileSystemWatcher> _watcher;
    QHash<QString, int> _count;
};

}  // namespace corvel
