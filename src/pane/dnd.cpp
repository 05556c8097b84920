#include "pane/dnd.h"

#include "system/paths.h"
#include "system/services.h"

#include <QAbstractProxyModel>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMimeData>
#include <QUrl>

namespace corvel {

Transfer drop_action(Qt::KeyboardModifiers modifiers, const QString& source, const QString& dest)
{
    if (modifiers & Qt::ControlModifier)
        return Transfer::Copy;
    if (modifiers & Qt::MetaModifier)
        return Transfer::Move;
    return same_disk(source, dest) ? Transfer::Move : Transfer::Copy;
}

void setup_dnd(QAbstractItemView* view)
{
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    // The system delivers drops to the viewport, which must take them itself.
    view->viewport()->setAcceptDrops(true);
    view->setDropIndicatorShown(true);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::MoveAction);
}

bool drag_has_urls(const QMimeData* data)
{
    return data && data->hasUrls();
}

QStringList local_sources(const QMimeData* data)
{
    QStringList paths;
    if (!drag_has_urls(data))
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

bool accept_url_drag(QDragMoveEvent* event)
{
    if (!drag_has_urls(event->mimeData())) {
        event->ignore();
        return false;
    }
    event->acceptProposedAction();
    return true;
}

void accept_as_copy(QDropEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

namespace {

// Maps a view index down through any proxies to the file-system model.
QModelIndex to_source(QModelIndex index, const QFileSystemModel* source_model)
{
    while (index.isValid() && index.model() != source_model) {
        const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model());
        if (!proxy)
            return {};
        index = proxy->mapToSource(index);
    }
    return index;
}

}  // namespace

std::optional<DropRequest> drop_request(QDropEvent* event, const QAbstractItemView* view,
                                        const QString& pane_folder,
                                        const QFileSystemModel* source_model)
{
    const QStringList sources = local_sources(event->mimeData());
    if (sources.isEmpty()) {
        event->ignore();
        return std::nullopt;
    }

    // A view whose folder is gone shows no folder: nothing can be put there.
    const QModelIndex root = view->rootIndex();
    if (!root.isValid() || pane_folder.isEmpty() || !QFileInfo(pane_folder).isDir()) {
        event->ignore();
        return std::nullopt;
    }
    QString destination = pane_folder;
    const QModelIndex at = view->indexAt(event->position().toPoint());
    if (at.isValid() && at.parent() == root && source_model) {
        const QModelIndex source = to_source(at, source_model);
        // Links to folders count as folders; a file row leaves the pane's folder.
        if (source.isValid() && source_model->fileInfo(source).isDir())
            destination = source_model->filePath(source);
    }
    if (destination.isEmpty()) {
        // A view that shows no folder yet has nowhere to put the items.
        event->ignore();
        return std::nullopt;
    }
    destination = absolute_path(destination);

    accept_as_copy(event);
    return DropRequest{sources, destination,
                       drop_action(event->modifiers(), sources.first(), destination)};
}

}  // namespace corvel
