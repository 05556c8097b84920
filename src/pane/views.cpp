#include "pane/views.h"

#include "pane/cloud.h"
#include "pane/folder_watch.h"
#include "pane/widgets.h"
#include "previews/thumbs.h"
#include "system/paths.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeDatabase>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

namespace corvel {

QString _human(qint64 num_bytes)
{
    return human_size(num_bytes);
}

int compare_lower(const QString& a, const QString& b)
{
    const auto* pa = reinterpret_cast<const char16_t*>(a.constData());
    const auto* pb = reinterpret_cast<const char16_t*>(b.constData());
    const qsizetype na = a.size();
    const qsizetype nb = b.size();
    qsizetype i = 0;
    qsizetype j = 0;
    const auto next = [](const char16_t* p, qsizetype n, qsizetype& k) -> char32_t {
        char32_t c = p[k++];
        if (QChar::isHighSurrogate(c) && k < n && QChar::isLowSurrogate(p[k]))
            c = QChar::surrogateToUcs4(static_cast<char16_t>(c), p[k++]);
        return c;
    };
    while (i < na && j < nb) {
        char32_t ca = next(pa, na, i);
        char32_t cb = next(pb, nb, j);
        if (ca == cb)
            continue;
        // ASCII needs no table look-up; everything else goes through Qt's.
        ca = ca < 128 ? (ca >= 'A' && ca <= 'Z' ? ca + 32 : ca) : QChar::toLower(ca);
        cb = cb < 128 ? (cb >= 'A' && cb <= 'Z' ? cb + 32 : cb) : QChar::toLower(cb);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (i < na)
        return 1;
    if (j < nb)
        return -1;
    return 0;
}

int compare_names(const QString& a, const QString& b)
{
    const int c = compare_lower(a, b);
    if (c != 0)
        return c;
    // "Archive.zip" and "archive.zip": the exact text decides, so a listing
    // comes out in the same order every time.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// ---- ExtensionIconProvider -------------------------------------------------

namespace {

struct Kind {
    QIcon icon;
    QString type;
};

// The name that stands for a file's kind: everything from its first dot on
// ("x.tar.gz" for "backup.tar.gz"), or the whole name when it has no dot or
// begins with one.
QString kind_name(const QString& file_name)
{
    const qsizetype dot = file_name.indexOf(QLatin1Char('.'));
    if (dot <= 0 || file_name.size() - dot > 24)
        return file_name;
    return QStringLiteral("x") + file_name.mid(dot);
}

const Kind& kind_of(const QString& file_name, const QIcon& fallback)
{
    // One memo per thread: the model asks from its information thread, and
    // keeping the memo thread-local needs no lock.
    thread_local QHash<QString, Kind> memo;
    const QString key = kind_name(file_name);
    auto it = memo.constFind(key);
    if (it != memo.constEnd())
        return *it;
    if (memo.size() > 4096)
        memo.clear();
    static const QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForFile(key, QMimeDatabase::MatchExtension);
    Kind kind;
    kind.icon = QIcon::fromTheme(mime.iconName());
    if (kind.icon.isNull())
        kind.icon = QIcon::fromTheme(mime.genericIconName());
    if (kind.icon.isNull())
        kind.icon = fallback;
    kind.type = mime.comment().isEmpty() ? mime.name() : mime.comment();
    return *memo.insert(key, kind);
}

}  // namespace

ExtensionIconProvider::ExtensionIconProvider()
{
    setOptions(DontUseCustomDirectoryIcons);
    _folder = QFileIconProvider::icon(Folder);
    _file = QFileIconProvider::icon(File);
    _drive = QFileIconProvider::icon(Drive);
}

QIcon ExtensionIconProvider::icon(IconType type) const
{
    switch (type) {
    case Folder:
        return _folder;
    case File:
        return _file;
    case Drive:
        return _drive;
    default:
        return QFileIconProvider::icon(type);
    }
}

QIcon ExtensionIconProvider::icon(const QFileInfo& info) const
{
    if (info.isRoot())
        return _drive;
    if (info.isDir())
        return _folder;
    return kind_of(info.fileName(), _file).icon;
}

QString ExtensionIconProvider::type(const QFileInfo& info) const
{
    if (info.isRoot())
        return QStringLiteral("Drive");
    if (info.isDir())
        return QStringLiteral("Folder");
    return kind_of(info.fileName(), _file).type;
}

// ---- IconCache -------------------------------------------------------------

namespace detail {

QString IconCache::key(const QString& path, bool is_dir)
{
    if (is_dir)
        return QStringLiteral("<dir>");
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString ext = split_name(name).ext.toLower();
    return ext.isEmpty() ? QStringLiteral("<file>") : ext;
}

QIcon IconCache::icon(const QString& path, bool is_dir)
{
    const QString k = key(path, is_dir);
    auto it = _icons.constFind(k);
    if (it != _icons.constEnd())
        return *it;
    const QIcon found = _provider.icon(QFileInfo(path));
    _icons.insert(k, found);
    return found;
}

}  // namespace detail

// ---- FileFilterProxy -------------------------------------------------------

FileFilterProxy::FileFilterProxy(QObject* parent) : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(true);
}

void FileFilterProxy::setSourceModel(QAbstractItemModel* model)
{
    if (_fs)
        disconnect(_fs, nullptr, this, nullptr);
    _fs = qobject_cast<QFileSystemModel*>(model);
    _keys.clear();
    if (_fs) {
        // Connected before the proxy's own handlers, so that a change never
        // meets a key read before it.
        const auto forget = [this] { _keys.clear(); };
        connect(_fs, &QAbstractItemModel::rowsAboutToBeRemoved, this, forget);
        connect(_fs, &QAbstractItemModel::rowsAboutToBeMoved, this, forget);
        connect(_fs, &QAbstractItemModel::layoutAboutToBeChanged, this, forget);
        connect(_fs, &QAbstractItemModel::modelAboutToBeReset, this, forget);
        connect(_fs, &QFileSystemModel::fileRenamed, this, forget);
        connect(_fs, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& top_left, const QModelIndex& bottom_right) {
                    for (int row = top_left.row(); row <= bottom_right.row(); ++row)
                        _keys.remove(top_left.siblingAtRow(row).internalPointer());
                });
    }
    QSortFilterProxyModel::setSourceModel(model);
    if (_fs) {
        // A rename in place changes a name without telling the proxy: place
        // and filter the row again.
        connect(_fs, &QFileSystemModel::fileRenamed, this, [this] { invalidate(); });
    }
}

void FileFilterProxy::set_needle(const QString& text)
{
    const QString needle = text.trimmed().toLower();
    if (needle == _needle)
        return;
    _needle = needle;
    _refilter();
}

void FileFilterProxy::_refilter()
{
    // Filtering asks for every row's index once: look them up by row.
    auto* folders = qobject_cast<FolderModel*>(_fs);
    if (folders)
        folders->remember_rows(true);
    invalidateRowsFilter();
    if (folders)
        folders->remember_rows(false);
}

void FileFilterProxy::set_root_source(const QModelIndex& index)
{
    const bool same = QModelIndex(_root) == index;
    _root = QPersistentModelIndex(index);
    // Without a needle every row passes whatever the folder is.
    if (!same && !_needle.isEmpty())
        _refilter();
}

void FileFilterProxy::set_thumbs(ThumbnailCache* cache)
{
    _thumbs = cache;
}

void FileFilterProxy::thumb_arrived(const QString& path)
{
    if (!_fs)
        return;
    const QModelIndex source = _fs->index(path, COL_NAME);
    if (!source.isValid())
        return;
    const QModelIndex shown = mapFromSource(source);
    if (shown.isValid())
        Q_EMIT dataChanged(shown, shown, {Qt::DecorationRole});
}

bool FileFilterProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    if (_needle.isEmpty())
        return true;
    if (source_parent != QModelIndex(_root))
        return true;
    const QModelIndex name = sourceModel()->index(source_row, COL_NAME, source_parent);
    const QString text = name.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return false;
    return text.toLower().contains(_needle);
}

void FileFilterProxy::_fill(SortKey& key, const QFileSystemModel* fs, const QModelIndex& source)
{
    key = SortKey();
    key.node = source.internalPointer();
    key.dir = fs->isDir(source);
    key.size = fs->size(source);
    key.name = source.data(QFileSystemModel::FileNameRole).toString();
}

FileFilterProxy::SortKey& FileFilterProxy::_key(const QModelIndex& source) const
{
    const void* node = source.internalPointer();
    auto it = _keys.find(node);
    if (it != _keys.end())
        return *it;
    SortKey key;
    _fill(key, _fs, source);
    return *_keys.insert(node, key);
}

namespace {

qint64 file_time(const QFileSystemModel* fs, const QModelIndex& source)
{
    return fs->fileInfo(source).lastModified().toMSecsSinceEpoch();
}

}  // namespace

const FileFilterProxy::RowKey* FileFilterProxy::_row_key(const QModelIndex& source) const
{
    const int row = source.row();
    if (row < 0 || static_cast<size_t>(row) >= _row_keys.size())
        return nullptr;
    // The same row of another folder holds another node.
    const RowKey& key = _row_keys[static_cast<size_t>(row)];
    return key.node == source.internalPointer() ? &key : nullptr;
}

void FileFilterProxy::_prepare_rows(int column)
{
    _row_keys.clear();
    _row_keys_column = -1;
    if (!_fs || !_root.isValid())
        return;
    const QModelIndex root(_root);
    const int count = _fs->rowCount(root);
    _row_keys.resize(static_cast<size_t>(count));
    _keys.reserve(count);
    for (int row = 0; row < count; ++row) {
        const QModelIndex source = _fs->index(row, COL_NAME, root);
        SortKey& key = _key(source);
        RowKey& slot = _row_keys[static_cast<size_t>(row)];
        slot.node = key.node;
        slot.dir = key.dir;
        if (column == COL_SIZE && !key.dir) {
            slot.num = key.size;
        } else if (column == COL_DATE) {
            if (!key.has_mtime) {
                key.mtime = file_time(_fs, source);
                key.has_mtime = true;
            }
            slot.num = key.mtime;
        } else if (column == COL_TYPE) {
            if (!key.has_type) {
                key.type = _fs->type(source);
                key.has_type = true;
            }
            slot.text = key.type;
        } else {
            slot.text = key.name;
        }
    }
    _row_keys_column = column;
}

bool FileFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (!_fs)
        return QSortFilterProxyModel::lessThan(left, right);
    const int column = left.column();
    if (column == _row_keys_column) {
        const RowKey* l = _row_key(left);
        const RowKey* r = l ? _row_key(right) : nullptr;
        if (r) {
            if (l->dir != r->dir)
                return sortOrder() == Qt::AscendingOrder ? l->dir : r->dir;
            if ((column == COL_SIZE && !l->dir) || column == COL_DATE)
                return l->num < r->num;
            if (column == COL_TYPE)
                return compare_lower(l->text, r->text) < 0;
            return compare_names(l->text, r->text) < 0;
        }
    }
    // Look `left` up again after `right`: adding a key may move the others.
    _key(left);
    SortKey& r = _key(right);
    SortKey& l = _key(left);
    if (l.dir != r.dir)
        return sortOrder() == Qt::AscendingOrder ? l.dir : r.dir;
    if (column == COL_SIZE && !l.dir)
        return l.size < r.size;
    if (column == COL_DATE) {
        for (auto [key, index] : {std::pair<SortKey*, const QModelIndex*>{&l, &left}, {&r, &right}}) {
            if (!key->has_mtime) {
                key->mtime = file_time(_fs, *index);
                key->has_mtime = true;
            }
        }
        return l.mtime < r.mtime;
    }
    if (column == COL_TYPE) {
        for (auto [key, index] : {std::pair<SortKey*, const QModelIndex*>{&l, &left}, {&r, &right}}) {
            if (!key->has_type) {
                key->type = _fs->type(*index);
                key->has_type = true;
            }
        }
        return compare_lower(l.type, r.type) < 0;
    }
    return compare_names(l.name, r.name) < 0;
}

void FileFilterProxy::sort(int column, Qt::SortOrder order)
{
    // The same order again changes nothing: read no keys for it.
    if (!_fs || (dynamicSortFilter() && sortColumn() == column && sortOrder() == order)) {
        QSortFilterProxyModel::sort(column, order);
        return;
    }
    auto* folders = qobject_cast<FolderModel*>(_fs);
    if (folders)
        folders->remember_rows(true);
    _prepare_rows(column);
    QSortFilterProxyModel::sort(column, order);
    _row_keys.clear();
    _row_keys.shrink_to_fit();
    _row_keys_column = -1;
    if (folders)
        folders->remember_rows(false);
}

// ---- FolderModel -----------------------------------------------------------

FolderModel::FolderModel(QObject* parent) : QFileSystemModel(parent) {}

void FolderModel::remember_rows(bool on)
{
    _remember = on;
    _rows.clear();
    _last_parent = nullptr;
    _last_rows = nullptr;
}

QModelIndex FolderModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!_remember || !parent.isValid() || row < 0 || column < 0 || column >= columnCount(parent))
        return QFileSystemModel::index(row, column, parent);
    const void* key = parent.internalPointer();
    if (key != _last_parent) {
        auto it = _rows.find(key);
        if (it == _rows.end()) {
            QList<void*> rows;
            const int count = rowCount(parent);
            rows.reserve(count);
            for (int r = 0; r < count; ++r)
                rows.append(QFileSystemModel::index(r, 0, parent).internalPointer());
            it = _rows.insert(key, rows);
        }
        _last_parent = key;
        _last_rows = &*it;
    }
    if (row >= _last_rows->size())
        return QFileSystemModel::index(row, column, parent);
    return createIndex(row, column, _last_rows->at(row));
}

QVariant FileFilterProxy::data(const QModelIndex& index, int role) const
{
    if (role == Qt::ToolTipRole && index.column() == COL_NAME && _fs) {
        const QString path = _fs->filePath(mapToSource(index));
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString name = path.mid(slash + 1);
        if (name.isEmpty())
            return plain_tip(path);
        const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
        return plain_tip(name + QLatin1Char('\n') + folder);
    }
    if (role == Qt::DecorationRole && index.column() == COL_NAME && _fs && _thumbs) {
        // A map look-up, or a request for later: nothing here touches the file.
        // The size is the model's, read by its own listing.
        const QModelIndex source = mapToSource(index);
        const QString path = _fs->filePath(source);
        if (_thumbs->supports(path, _fs->size(source))) {
            const QIcon preview = _thumbs->icon(path);
            if (!preview.isNull())
                return preview;
            _thumbs->request(path);
        }
    }
    return QSortFilterProxyModel::data(index, role);
}

// ---- DetailsView and IconsView ---------------------------------------------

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

QString DetailsView::pane_folder() const { return _pane->current_path(); }
QFileSystemModel* DetailsView::source_model() const { return _pane->source_model; }

bool DetailsView::start_edit(const QModelIndex& index)
{
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

void DetailsView::emit_files_dropped(const QStringList& sources, const QString& destination,
                                 const QString& action)
{
    Q_EMIT files_dropped(sources, destination, action);
}

IconsView::IconsView(FilePane* pane) : DropMixin<QListView>(pane), _pane(pane)
{
    setResizeMode(QListView::Adjust);
    setWordWrap(true);
    setUniformItemSizes(false);
    setup_folder_view(this);
}

QString IconsView::pane_folder() const { return _pane->current_path(); }
QFileSystemModel* IconsView::source_model() const { return _pane->source_model; }

bool IconsView::start_edit(const QModelIndex& index)
{
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

void IconsView::emit_files_dropped(const QStringList& sources, const QString& destination,
                                 const QString& action)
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

namespace {

QString parent_folder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

// ---- FilePane --------------------------------------------------------------

FilePane::FilePane(QFileSystemModel* model, QWidget* parent, ThumbnailCache* cache)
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
    }

    details = new DetailsView(this);
    icons = new IconsView(this);
    details->setModel(proxy);
    icons->setModel(proxy);
    icons->setSelectionModel(details->selectionModel());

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
    connect(details->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Q_EMIT selection_changed(); });

    QHeaderView* header = details->header();
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(COL_NAME, QHeaderView::Interactive);
    header->resizeSection(COL_NAME, 320);
    header->resizeSection(COL_SIZE, 90);
    header->resizeSection(COL_TYPE, 130);
    header->resizeSection(COL_DATE, 160);
    details->sortByColumn(COL_NAME, Qt::AscendingOrder);

    results_model = new QStandardItemModel(0, 5, this);
    results_model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"),
                                              QStringLiteral("Kind"), QStringLiteral("Date Modified"),
                                              QStringLiteral("In Folder")});

    results = new QTreeView(this);
    results->setModel(results_model);
    results->setRootIsDecorated(false);
    results->setUniformRowHeights(true);
    results->setAlternatingRowColors(true);
    results->setSortingEnabled(true);
    results->setSelectionMode(QAbstractItemView::ExtendedSelection);
    results->setSelectionBehavior(QAbstractItemView::SelectRows);
    results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without a click on a header the rows stay in the order they came.
    results->header()->setSortIndicator(-1, Qt::AscendingOrder);
    const int widths[] = {260, 90, 110, 150, 320};
    for (int c = 0; c < 5; ++c)
        results->header()->resizeSection(c, widths[c]);

    results_icons = new QListView(this);
    results_icons->setModel(results_model);
    results_icons->setSelectionMode(QAbstractItemView::ExtendedSelection);
    results_icons->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_icons->setContextMenuPolicy(Qt::CustomContextMenu);
    results_icons->setResizeMode(QListView::Adjust);
    results_icons->setWordWrap(true);
    results_icons->setUniformItemSizes(false);
    results_icons->setSelectionModel(results->selectionModel());
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(results),
                                    static_cast<QAbstractItemView*>(results_icons)}) {
        connect(view, &QAbstractItemView::doubleClicked, this, &FilePane::_on_result_activate);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
            Q_EMIT context_menu_requested(view->viewport()->mapToGlobal(pos));
        });
    }
    connect(results->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Q_EMIT selection_changed(); });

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
    const QString parent = path == QLatin1String("/") ? QString() : parent_folder(path);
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
        up = parent_folder(up);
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
    const QModelIndex root = _view_root();
    if (moved) {
        // What was selected lies in the folder left behind: keep no hidden
        // selection that a command could act on.
        details->selectionModel()->clear();
    }
    details->setRootIndex(root);
    icons->setRootIndex(root);
    Q_EMIT path_changed(_path);
    Q_EMIT selection_changed();
}

void FilePane::set_view_mode(const QString& mode)
{
    view_mode = mode;
    if (in_results) {
        _show_results_view();
        return;
    }
    if (mode == QLatin1String("details")) {
        stack->setCurrentWidget(details);
    } else {
        icons->apply_mode(mode);
        stack->setCurrentWidget(icons);
    }
    // A tab behind the current one leaves the keyboard where it is.
    if (!isHidden())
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

void FilePane::select_paths(const QStringList& paths)
{
    QItemSelectionModel* sel = focus_view()->selectionModel();
    sel->clearSelection();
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
}

void FilePane::select_all()
{
    if (!ensure_folder())
        return;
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

void FilePane::begin_results(const QString& root)
{
    results_model->removeRows(0, results_model->rowCount());
    _result_items.clear();
    _results_root = root.isEmpty() ? _path : root;
    in_results = true;
    _show_results_view();
}

void FilePane::end_results()
{
    if (!in_results)
        return;
    in_results = false;
    results_model->removeRows(0, results_model->rowCount());
    _result_items.clear();
    set_view_mode(view_mode);
}

void FilePane::_on_result_activate(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QStandardItem* cell = results_model->item(index.row(), 0);
    const QString p = cell ? cell->data(Qt::UserRole).toString() : QString();
    if (p.isEmpty())
        return;
    if (QFileInfo(p).isDir()) {
        end_results();
        enter_folder(p);
    } else {
        Q_EMIT open_requested(p);
    }
}

int FilePane::result_count() const
{
    return results_model->rowCount();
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
