/*
 * Keeps a count of watches for each folder path over one QFileSystemWatcher, made on first use and
 * parented to the application object so that it goes away with it. Each add raises the path's
 * count and each remove lowers it; the path is given up only when its count reaches zero.
 */
#include "pane/folder_watch.h"

#include <QCoreApplication>
#include <QFileSystemWatcher>

namespace corvel {

FolderWatch& FolderWatch::instance()
{
    static FolderWatch watch;
    return watch;
}

QFileSystemWatcher* FolderWatch::watcher()
{
    if (!_watcher)
        _watcher = new QFileSystemWatcher(QCoreApplication::instance());
    return _watcher;
}

bool FolderWatch::add(const QString& path)
{
    if (path.isEmpty() || !QCoreApplication::instance())
        return false;
    // The path is added when its count was zero, or when the watcher has dropped it, as it does
    // with a removed folder; the count still rises if adding fails.
    if (_count[path]++ == 0 || !watcher()->directories().contains(path))
        return watcher()->addPath(path);
    return true;
}

void FolderWatch::remove(const QString& path)
{
    auto it = _count.find(path);
    if (it == _count.end())
        return;
    if (--*it > 0)
        return;
    _count.erase(it);
    if (_watcher && _watcher->directories().contains(path))
        _watcher->removePath(path);
}

bool FolderWatch::watching(const QString& path) const
{
    return _watcher && _watcher->directories().contains(path);
}

}  // namespace corvel
