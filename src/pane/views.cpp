#include "pane/views.h"

#include "pane/cloud.h"
#include "pane/folder_model.h"
#include "pane/folder_watch.h"
#include "pane/widgets.h"
#include "previews/thumbs.h"
#include "system/paths.h"
#include "system/services.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <type_traits>

namespace corvel {

// ---- DetailsView and IconsView ---------------------------------------------

namespace {

// Items an icon or list view lays out before it lets the event loop run.
constexpr int ICON_LAYOUT_BATCH = 2000;

}  // namespace

namespace {

template <typename View>
void setup_folder_view(View* view)
{
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Items are dragged out as file URLs; drops become requests.
    setup_dnd(view);
}

}  // namespace

DetailsView::DetailsView(FilePane* pane) : DropMixin<QTreeView>(pane), _pane(pane)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setSortingEnabled(true);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setup_folder_view(this);
}

void DetailsView::selectAll()
{
    QItemSelectionModel* sel = selectionModel();
    if (!sel || !model() || selectionMode() == SingleSelection || selectionMode() == NoSelection) {
        QTreeView::selectAll();
        return;
    }
    const QModelIndex root = rootIndex();
    const int rows = model()->rowCount(root);
    const int columns = model()->columnCount(root);
    if (rows == 0 || columns == 0)
        return;
    sel->select(QItemSelection(model()->index(0, 0, root), model()->index(rows - 1, columns - 1, root)),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void DetailsView::setSelectionModel(QItemSelectionModel* selection)
{
    DropMixin<QTreeView>::setSelectionModel(selection);
    // The header shows no selection of its own, yet each time it is painted
    // it asks the selection whether each column is wholly selected, a pass
    // over every row: it gets a selection that stays empty.
    if (!model() || !header())
        return;
    if (!_header_selection || _header_selection->model() != model()) {
        delete _header_selection;
        _header_selection = new QItemSelectionModel(model(), this);
    }
    header()->setSelectionModel(_header_selection);
}

namespace {

// Rows changed at once beyond which a view repaints what it shows.
constexpr int MANY_CHANGED = 64;

bool many_changed(const QModelIndex& top_left, const QModelIndex& bottom_right)
{
    return bottom_right.row() - top_left.row() > MANY_CHANGED;
}

}  // namespace

void DetailsView::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right, const QList<int>& roles)
{
    if (many_changed(top_left, bottom_right))
        viewport()->update();
    else
        DropMixin<QTreeView>::dataChanged(top_left, bottom_right, roles);
}

void IconsView::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right, const QList<int>& roles)
{
    // Cells other than the one shown change no item's size.
    if (many_changed(top_left, bottom_right) && top_left.column() > modelColumn())
        viewport()->update();
    else
        DropMixin<QListView>::dataChanged(top_left, bottom_right, roles);
}

QString DetailsView::pane_folder() const { return _pane->current_path(); }
FolderModel* DetailsView::source_model() const { return _pane->source_model; }

bool DetailsView::start_edit(const QModelIndex& index)
{
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

void DetailsView::emit_files_dropped(const QStringList& sources, const QString& destination,
                                 Transfer action)
{
    Q_EMIT files_dropped(sources, destination, action);
}

IconsView::IconsView(FilePane* pane) : DropMixin<QListView>(pane), _pane(pane)
{
    setResizeMode(QListView::Adjust);
    setWordWrap(true);
    setUniformItemSizes(false);
    // Items of differing sizes are measured one by one: a large folder is
    // laid out a batch at a time, the window answering in between.
    setLayoutMode(QListView::Batched);
    setBatchSize(ICON_LAYOUT_BATCH);
    setup_folder_view(this);
}

QRegion IconsView::visualRegionForSelection(const QItemSelection& selection) const
{
    qsizetype items = 0;
    for (const QItemSelectionRange& range : selection)
        items += range.height();
    if (items > 256)
        return QRegion(viewport()->rect());
    return DropMixin<QListView>::visualRegionForSelection(selection);
}

QString IconsView::pane_folder() const { return _pane->current_path(); }
FolderModel* IconsView::source_model() const { return _pane->source_model; }

bool IconsView::start_edit(const QModelIndex& index)
{
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

void IconsView::emit_files_dropped(const QStringList& sources, const QString& destination,
                                 Transfer action)
{
    Q_EMIT files_dropped(sources, destination, action);
}

namespace {

// Shows a list view as icons of one of three sizes, or as a list.
void apply_list_mode(QListView* view, const QString& mode)
{
    struct Size {
        const char* key;
        int icon;
        QSize grid;
    };
    static const Size sizes[] = {
        {"xlarge", 160, QSize(215, 230)},
        {"large", 96, QSize(150, 158)},
        {"medium", 56, QSize(112, 116)},
    };
    const Size* found = nullptr;
    for (const Size& s : sizes) {
        if (mode == QLatin1String(s.key))
            found = &s;
    }
    const bool drag = view->dragEnabled();
    if (found) {
        view->setViewMode(QListView::IconMode);
        view->setIconSize(QSize(found->icon, found->icon));
        view->setGridSize(found->grid);
        view->setFlow(QListView::LeftToRight);
    } else {
        view->setViewMode(QListView::ListMode);
        view->setIconSize(QSize(16, 16));
        view->setGridSize(QSize());
        view->setFlow(QListView::TopToBottom);
    }
    view->setWrapping(true);
    // The order is the sort order: items are not placed by hand. Changing the
    // mode or the movement resets dragging and dropping, so set them back.
    view->setMovement(QListView::Static);
    view->setResizeMode(QListView::Adjust);
    view->setDragEnabled(drag);
    view->viewport()->setAcceptDrops(false);
}

}  // namespace

void IconsView::apply_mode(const QString& mode)
{
    apply_list_mode(this, mode);
    // The list view's static movement switched dragging and dropping off.
    setup_dnd(this);
}

// ---- FilePane --------------------------------------------------------------

FilePane::FilePane(FolderModel* model, QWidget* parent, ThumbnailCache* cache)
    : QWidget(parent), source_model(model), thumbs(cache)
{
    proxy = new FileFilterProxy(this);
    proxy->setSourceModel(source_model);
    // Connected after the proxy: when the open folder leaves the model the
    // proxy has already dropped it.
    connect(source_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &FilePane::_on_rows_leaving);
    connect(source_model, &QAbstractItemModel::modelReset, this, [this] { _schedule_check(); });
    connect(FolderWatch::instance().watcher(), &QFileSystemWatcher::directoryChanged, this,
            [this](const QString& changed) {
                if (changed == _watched || changed == _watched_parent)
                    _schedule_check();
            });
    if (cache) {
        proxy->set_thumbs(cache);
        connect(cache, &ThumbnailCache::updated, proxy, &FileFilterProxy::thumb_arrived);
        connect(cache, &ThumbnailCache::updated, this, &FilePane::_result_thumb_arrived);
    }

    details = new DetailsView(this);
    icons = new IconsView(this);
    details->setModel(proxy);
    icons->setModel(proxy);
    icons->setSelectionModel(details->selectionModel());
    proxy->set_selection_model(details->selectionModel());

    const auto hook_view = [this](auto* view) {
        using View = std::remove_pointer_t<decltype(view)>;
        connect(view, &QAbstractItemView::doubleClicked, this, &FilePane::_on_activate);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
            Q_EMIT context_menu_requested(view->viewport()->mapToGlobal(pos));
        });
        connect(view, &View::files_dropped, this, &FilePane::files_dropped);
    };
    hook_view(details);
    hook_view(icons);
    // One delegate per view: a view takes every editor its delegate reports
    // on as its own, and the folder views edit names.
    const auto folder_path = [this](const QModelIndex& index) { return from_proxy(index); };
    details->setItemDelegate(new CloudDelegate(folder_path, details));
    icons->setItemDelegate(new CloudDelegate(folder_path, icons));
    connect(details->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                _on_selection_delta(selected, deselected);
                Q_EMIT selection_changed();
            });
    connect(proxy, &FileFilterProxy::entry_sizes_changed, this, [this] { _sel_dirty = true; });

    QHeaderView* header = details->header();
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(COL_NAME, QHeaderView::Interactive);
    header->resizeSection(COL_NAME, 320);
    header->resizeSection(COL_SIZE, 90);
    header->resizeSection(COL_TYPE, 130);
    header->resizeSection(COL_DATE, 160);
    header->resizeSection(COL_ORIGIN, 320);
    header->resizeSection(COL_DELETED, 160);
    // In the Trash, where an item came from and when it left come right
    // after its name, where a window of the usual width shows them.
    header->moveSection(header->visualIndex(COL_ORIGIN), COL_NAME + 1);
    header->moveSection(header->visualIndex(COL_DELETED), COL_NAME + 2);
    _show_trash_columns();
    details->sortByColumn(COL_NAME, Qt::AscendingOrder);

    _build_results();

    _cloud_timer = new QTimer(this);
    _cloud_timer->setInterval(CLOUD_REPAINT_MS);
    connect(_cloud_timer, &QTimer::timeout, this, &FilePane::_repaint_marks);

    stack = new QStackedWidget(this);
    stack->addWidget(details);
    stack->addWidget(icons);
    stack->addWidget(results);
    stack->addWidget(results_icons);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);

    set_view_mode(QStringLiteral("details"));
}

FilePane::~FilePane()
{
    FolderWatch::instance().remove(_watched);
    FolderWatch::instance().remove(_watched_parent);
}

QModelIndex FilePane::_view_root() const
{
    return proxy->mapFromSource(proxy->root_source());
}

void FilePane::_watch(const QString& path)
{
    if (path == _watched && (!_watch_held || FolderWatch::instance().watching(path)))
        return;
    // The folder itself tells of its removal; the folder holding it tells of
    // a rename (a watched folder does not report being renamed).
    const QString parent = path == QLatin1String("/") ? QString() : parent_of(path);
    FolderWatch::instance().remove(_watched);
    FolderWatch::instance().remove(_watched_parent);
    _watched = path;
    _watched_parent = parent;
    _watch_held = FolderWatch::instance().add(_watched);
    FolderWatch::instance().add(_watched_parent);
}

void FilePane::_schedule_check()
{
    if (_check_pending)
        return;
    _check_pending = true;
    QTimer::singleShot(0, this, [this] {
        _check_pending = false;
        // A tab behind the current one moves when it is shown again: moving
        // now would take the shared model's watch from the current tab.
        if (isHidden()) {
            _check_on_show = true;
            return;
        }
        ensure_folder();
    });
}

void FilePane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_check_on_show) {
        _check_on_show = false;
        _schedule_check();
    }
}

void FilePane::_on_rows_leaving(const QModelIndex& parent, int first, int last)
{
    QModelIndex at = proxy->root_source();
    while (at.isValid() && at.parent() != parent)
        at = at.parent();
    if (!at.isValid() || at.row() < first || at.row() > last)
        return;
    // The open folder, or one above it, is leaving the model. Until the pane
    // has looked at the disk, show the folder that held it, never the
    // model's top level.
    const QModelIndex holder = proxy->mapFromSource(parent);
    details->setRootIndex(holder);
    icons->setRootIndex(holder);
    _schedule_check();
}

bool FilePane::ensure_folder()
{
    if (_path.isEmpty())
        return true;
    if (QFileInfo(_path).isDir()) {
        const bool watch_lost = _watch_held && !FolderWatch::instance().watching(_path);
        if (!proxy->root_source().isValid() || watch_lost) {
            // Still there, but the model let go of it (hidden by a filter),
            // or it was removed and made again: list it anew.
            refresh();
        }
        return true;
    }
    const QString gone = _path;
    QString up = gone;
    do
        up = parent_of(up);
    while (up != QLatin1String("/") && !QFileInfo(up).isDir());
    vanished_notice = QStringLiteral("The folder ") + isolated(gone)
        + QStringLiteral(" was moved or deleted; now showing ") + isolated(up);
    set_path(up);
    Q_EMIT folder_vanished(gone, up);
    return false;
}

void FilePane::set_path(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return;
    if (in_results)
        end_results();
    const QString clean = absolute_path(path);
    const bool moved = clean != _path;
    _path = clean;
    _watch(_path);
    const QModelIndex source = source_model->setRootPath(_path);
    proxy->set_root_source(source.isValid() ? source : source_model->index(_path));
    _show_trash_columns();
    const QModelIndex root = _view_root();
    if (moved) {
        // What was selected lies in the folder left behind: keep no hidden
        // selection that a command could act on.
        details->selectionModel()->clear();
    }
    details->setRootIndex(root);
    icons->setRootIndex(root);
    if (is_network_path(_path))
        _cloud_timer->start();
    else
        _cloud_timer->stop();
    Q_EMIT path_changed(_path);
    Q_EMIT selection_changed();
}

void FilePane::_show_trash_columns()
{
    const bool trash = proxy->shows_trash();
    details->setColumnHidden(COL_ORIGIN, !trash);
    details->setColumnHidden(COL_DELETED, !trash);
    // A sort by a column no longer shown gives way to the names.
    if (!trash && proxy->sortColumn() >= COL_ORIGIN)
        details->sortByColumn(COL_NAME, Qt::AscendingOrder);
}

void FilePane::set_view_mode(const QString& mode)
{
    view_mode = mode;
    if (in_results) {
        _show_results_view();
        return;
    }
    // A tab behind the current one leaves the keyboard where it is.
    _show_folder_view(!isHidden());
}

void FilePane::_show_folder_view(bool take_focus)
{
    if (view_mode == QLatin1String("details")) {
        stack->setCurrentWidget(details);
    } else {
        icons->apply_mode(view_mode);
        stack->setCurrentWidget(icons);
    }
    if (take_focus)
        focus_view()->setFocus();
}

QAbstractItemView* FilePane::focus_view() const
{
    const bool table = view_mode == QLatin1String("details");
    if (in_results)
        return table ? static_cast<QAbstractItemView*>(results) : results_icons;
    return table ? static_cast<QAbstractItemView*>(details) : icons;
}

void FilePane::set_filter_text(const QString& text)
{
    proxy->set_needle(text);
}

QString FilePane::filter_text() const
{
    return proxy->needle();
}

QStringList FilePane::selected_paths() const
{
    QStringList paths;
    QSet<QString> seen;
    const auto add = [&](const QString& p) {
        if (!p.isEmpty() && !seen.contains(p)) {
            seen.insert(p);
            paths.append(p);
        }
    };
    if (in_results) {
        for (const QModelIndex& index : results->selectionModel()->selectedRows(0)) {
            const QStandardItem* cell = results_model->item(index.row(), 0);
            add(cell ? cell->data(Qt::UserRole).toString() : QString());
        }
        return paths;
    }
    // The name cells of the selection: whole rows in the table, single cells
    // in the icon modes. Both views share this selection. Only entries of the
    // open folder count: nothing else is ever acted on.
    const QModelIndex root = _view_root();
    if (!root.isValid())
        return paths;
    for (const QModelIndex& index : details->selectionModel()->selectedIndexes()) {
        if (index.column() != COL_NAME || index.parent() != root)
            continue;
        add(source_model->filePath(proxy->mapToSource(index)));
    }
    return paths;
}

int FilePane::_tally(const QItemSelection& selection, qint64* bytes) const
{
    // Name cells of the open folder, as selected_paths counts them.
    const QModelIndex root = _view_root();
    if (!root.isValid())
        return 0;
    int count = 0;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.left() > COL_NAME || range.right() < COL_NAME || range.parent() != root)
            continue;
        count += range.bottom() - range.top() + 1;
        if (bytes)
            *bytes += proxy->entry_sizes(root, range.top(), range.bottom());
    }
    return count;
}

void FilePane::_on_selection_delta(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (_sel_dirty)
        return;  // counted afresh when next asked
    // Rows only (a pass over the ranges): when more rows left the selection
    // than stay in it, counting those that stay is the smaller job.
    const int coming = _tally(selected, nullptr);
    const int going = _tally(deselected, nullptr);
    if (going > 1024 && going > _sel_count - going + coming) {
        _sel_dirty = true;
        return;
    }
    qint64 added = 0;
    qint64 removed = 0;
    _sel_count += _tally(selected, &added) - _tally(deselected, &removed);
    _sel_bytes += added - removed;
}

void FilePane::_check_selection_totals()
{
    // The count is checked against the selection (a pass over its ranges,
    // not its rows); changes the selection model did not report, such as
    // rows dropped by a reset, show as a different count.
    const QItemSelection now = details->selectionModel()->selection();
    if (!_sel_dirty && _tally(now, nullptr) == _sel_count)
        return;
    qint64 bytes = 0;
    _sel_count = _tally(now, &bytes);
    _sel_bytes = bytes;
    _sel_dirty = false;
}

int FilePane::selection_count()
{
    _check_selection_totals();
    return _sel_count;
}

qint64 FilePane::selection_size()
{
    _check_selection_totals();
    return _sel_bytes;
}

void FilePane::select_paths(const QStringList& paths)
{
    QItemSelectionModel* sel = focus_view()->selectionModel();
    sel->clearSelection();
    proxy->show_all_rows();
    QItemSelection selection;
    if (in_results) {
        const QSet<QString> wanted(paths.begin(), paths.end());
        for (int row = 0; row < results_model->rowCount(); ++row) {
            const QStandardItem* cell = results_model->item(row, 0);
            if (cell && wanted.contains(cell->data(Qt::UserRole).toString()))
                selection.select(results_model->index(row, 0),
                                 results_model->index(row, results_model->columnCount() - 1));
        }
    } else {
        const QModelIndex root = _view_root();
        const int last = proxy->columnCount(root) - 1;
        for (const QString& p : paths) {
            const QModelIndex source = source_model->index(p);
            if (!source.isValid())
                continue;
            const QModelIndex shown = proxy->mapFromSource(source);
            // Only entries listed in the open folder can be selected.
            if (!shown.isValid() || shown.parent() != root)
                continue;
            selection.select(shown.siblingAtColumn(0), shown.siblingAtColumn(last));
        }
    }
    sel->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The first of them becomes the current item too, so that the keys (F2,
    // the arrows) go on from what was just selected.
    if (!selection.isEmpty())
        sel->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
}

void FilePane::select_all()
{
    if (!ensure_folder())
        return;
    proxy->show_all_rows();
    focus_view()->selectAll();
}

bool FilePane::rename_current()
{
    if (in_results)
        return false;
    QAbstractItemView* view = focus_view();
    const QModelIndex current = view->currentIndex();
    if (!current.isValid())
        return false;
    const QModelIndex name = current.siblingAtColumn(COL_NAME);
    source_model->setReadOnly(false);
    const bool opened = view == details ? details->start_edit(name) : icons->start_edit(name);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return opened;
}

void FilePane::_on_activate(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QModelIndex source = proxy->mapToSource(index);
    const QString p = source_model->filePath(source);
    if (p.isEmpty())
        return;
    if (source_model->isDir(source))
        enter_folder(p);
    else
        Q_EMIT open_requested(p);
}

void FilePane::enter_folder(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return;
    const QString clean = absolute_path(path);
    if (!_path.isEmpty() && clean != _path) {
        history.append(_path);
        future.clear();
    }
    set_path(clean);
}

void FilePane::open_current()
{
    const QModelIndex current = focus_view()->currentIndex();
    if (!current.isValid())
        return;
    if (in_results) {
        _on_result_activate(current);
        return;
    }
    _on_activate(current);
}

void FilePane::refresh()
{
    forget_cloud_marks();
    if (!_path.isEmpty() && !QFileInfo(_path).isDir()) {
        ensure_folder();
        return;
    }
    const QString remembered = _path;
    source_model->setRootPath(QString());
    set_path(remembered);
}

QString FilePane::from_proxy(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != proxy)
        return QString();
    return source_model->filePath(proxy->mapToSource(index));
}

void FilePane::_repaint_marks()
{
    if (QAbstractItemView* view = focus_view(); view && view->isVisible())
        view->viewport()->update();
}

void FilePane::_show_results_view()
{
    if (view_mode == QLatin1String("details")) {
        stack->setCurrentWidget(results);
    } else {
        apply_list_mode(results_icons, view_mode);
        stack->setCurrentWidget(results_icons);
    }
    if (!isHidden())
        focus_view()->setFocus();
}

}  // namespace corvel
