/*
 * Builds and maintains the sidebar's tree of places. It has a Quick access section read from the
 * program's settings, a section of disks, a Locations section when there are network locations,
 * and a Trash row; each row carries its path and kind in item data roles. Folder rows are filled
 * lazily: a row with subfolders gets a "..." placeholder, and expanding it swaps the placeholder
 * for one row per subfolder, each with its own placeholder. reload rebuilds everything, saving the
 * open paths and the current row first and restoring them by walking down from the best matching
 * disk or location. DropTree takes file drops on folder rows, and the sidebar re-emits its signal;
 * clicks and context requests go out as navigate and context_menu.
 */
#include "sidebar/sidebar.h"

#include "pane/dnd.h"
#include "pane/widgets.h"
#include "system/folder_listing.h"
#include "system/words.h"
#include "system/paths.h"
#include "system/services.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QSettings>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace corvel {

namespace {

// Kinds are stored in each row's KIND role. They decide which rows expand lazily, take drops, open
// menus, and serve as roots when a path is followed.
const QString KIND_SECTION = QStringLiteral("section");
const QString KIND_QUICK = QStringLiteral("quick");
const QString KIND_VOLUME = QStringLiteral("volume");
const QString KIND_LOCATION = QStringLiteral("location");
const QString KIND_FOLDER = QStringLiteral("folder");
const QString KIND_TRASH = QStringLiteral("trash");
const QString KIND_LOADING = QStringLiteral("loading");

// Settings key of the Quick access list in the "corvel"/"corvel-explorer" settings store.
const QString QUICK_KEY = QStringLiteral("quick_access");

QString row_path(const QTreeWidgetItem* row)
{
    // A null row gives an empty path, which every caller treats as having no path.
    return row ? row->data(0, Sidebar::PATH).toString() : QString();
}

QString row_kind(const QTreeWidgetItem* row)
{
    return row ? row->data(0, Sidebar::KIND).toString() : QString();
}

// The path without trailing separators; "/" stays "/".
QString stripped(const QString& path)
{
    // "/mnt/x//" gives "/mnt/x"; the size test keeps "/" from becoming empty.
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

bool is_hidden_name(const QString& name)
{
    return name.startsWith(QLatin1Char('.'));
}

// The stored Quick access list as it stands, before the existence test. A
// value that is not text or a list of texts is read as the defaults.
QStringList stored_quick()
{
    QSettings store(QStringLiteral("corvel"), QStringLiteral("corvel-explorer"));
    // A missing key gives the defaults, while a key that is present but invalid gives an empty
    // list, so a list the user emptied stays empty.
    if (!store.contains(QUICK_KEY))
        return Sidebar::DEFAULT_QUICK();
    const QVariant value = store.value(QUICK_KEY);
    if (!value.isValid())
        return {};  // how an INI store keeps an empty list
    switch (value.typeId()) {
    case QMetaType::QString:
        return {value.toString()};
    case QMetaType::QStringList:
        return value.toStringList();
    // A list with any non-text element is rejected as a whole and replaced by the defaults.
    case QMetaType::QVariantList: {
        QStringList paths;
        for (const QVariant& entry : value.toList()) {
            if (entry.typeId() != QMetaType::QString)
                return Sidebar::DEFAULT_QUICK();
            paths.append(entry.toString());
        }
        return paths;
    }
    default:
        return Sidebar::DEFAULT_QUICK();
    }
}

}  // namespace

namespace detail {

// The sidebar's tree: takes drops of local files on folder rows and reports
// them; the row under the cursor is lit by selecting it for the drag's time.
class DropTree : public QTreeWidget {
    Q_OBJECT
public:
    // Rows can't be dragged out of the sidebar, only dropped on. A drag that rests 600 ms on a
    // collapsed row opens it.
    explicit DropTree(QWidget* parent) : QTreeWidget(parent)
    {
        setDragDropMode(QAbstractItemView::DropOnly);
        setAcceptDrops(true);
        setDragEnabled(false);
        setDropIndicatorShown(false);
        setAutoExpandDelay(600);
    }

    // Drops the remembered rows before the tree is cleared.
    void forget_rows()
    {
        // Both indexes are emptied so that no highlight or restore step refers to rows of the tree
        // about to be cleared.
        _marked = QPersistentModelIndex();
        _was_current = QPersistentModelIndex();
    }

Q_SIGNALS:
    void files_dropped(const QStringList& sources, const QString& destination,
                       Transfer action);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (!drag_has_urls(event->mimeData())) {
            event->ignore();
            return;
        }
        // The current row is remembered because marking the target changes the selection; _unmark
        // selects it again when the drag leaves or drops.
        _was_current = QPersistentModelIndex(currentIndex());
        // The dragging state lets a collapsed row open when the drag rests on it.
        setState(QAbstractItemView::DraggingState);
        event->acceptProposedAction();
    }

    void dragMoveEvent(QDragMoveEvent* event) override
    {
        // The tree's own handling scrolls near the edges and opens a row the
        // drag rests on; whether the drop is possible here is decided below.
        QTreeWidget::dragMoveEvent(event);
        const QPoint at = event->position().toPoint();
        // A row that is not a drop kind, or whose path is not an existing folder, unlights the
        // target and refuses the drop there. This is decided afresh on every move.
        if (_folder_at(at).isEmpty()) {
            _mark(nullptr);
            event->ignore();
            return;
        }
        _mark(itemAt(at));
        event->acceptProposedAction();
    }

    void dragLeaveEvent(QDragLeaveEvent* event) override
    {
        _unmark();
        QTreeWidget::dragLeaveEvent(event);
    }

    void dropEvent(QDropEvent* event) override
    {
        // The destination is read before _unmark clears the highlight. The dragging state set in
        // dragEnterEvent is reset on every path out of this handler.
        const QString destination = _folder_at(event->position().toPoint());
        _unmark();
        stopAutoScroll();
        setState(QAbstractItemView::NoState);
        if (destination.isEmpty() || !drag_has_urls(event->mimeData())) {
            event->ignore();
            return;
        }
        QStringList sources = local_sources(event->mimeData());
        if (sources.isEmpty()) {
            event->ignore();
            return;
        }
        // Our job does the work, a move included: the program the items came
        // from must not remove them itself.
        accept_as_copy(event);
        // Copy or move is chosen from the modifiers, the first source and the destination. For a
        // move, the sources are narrowed by not_in_folder, and if none remain no signal is sent.
        const Transfer action = drop_action(event->modifiers(), sources.first(), destination);
        if (action == Transfer::Move)
            sources = not_in_folder(sources, destination);
        if (!sources.isEmpty())
            Q_EMIT files_dropped(sources, destination, action);
    }

private:
    QString _folder_at(const QPoint& position) const
    {
        const QTreeWidgetItem* row = itemAt(position);
        // Sections, placeholders and the Trash row are not drop kinds, so they never take a drop.
        if (!row || !Sidebar::DROP_KINDS().contains(row_kind(row)))
            return {};
        const QString path = row_path(row);
        if (path.isEmpty() || !QFileInfo(path).isDir())
            return {};
        return path;
    }

    void _mark(QTreeWidgetItem* row)
    {
        const QModelIndex index = row ? indexFromItem(row) : QModelIndex();
        // Repeated move events over the same row do no work; the selection is cleared only when
        // the target changes.
        if (index == QModelIndex(_marked))
            return;
        _marked = QPersistentModelIndex(index);
        clearSelection();
        if (row)
            row->setSelected(true);
    }

    void _unmark()
    {
        _marked = QPersistentModelIndex();
        clearSelection();
        // If the row that was current has been removed meanwhile, its persistent index is invalid
        // and nothing is selected.
        if (QTreeWidgetItem* row = itemFromIndex(_was_current))
            row->setSelected(true);
        _was_current = QPersistentModelIndex();
    }

    QPersistentModelIndex _marked;       // the row lit as the drop target
    QPersistentModelIndex _was_current;  // the current row when the drag came in
};

}  // namespace detail

// ---- Construction ------------------------------------------------------------

QStringList Sidebar::DEFAULT_QUICK()
{
    QStringList paths;
    // The defaults are the paths of the QUICK_ACCESS rows, in their order.
    for (const LocationRow& row : QUICK_ACCESS())
        paths.append(row.path);
    return paths;
}

const QStringList& Sidebar::DROP_KINDS()
{
    // Trash, sections and placeholders are left out, so only folder-like rows accept drops.
    static const QStringList kinds = {KIND_QUICK, KIND_VOLUME, KIND_LOCATION, KIND_FOLDER};
    return kinds;
}

Sidebar::Sidebar(QWidget* parent, SidebarSources sources)
    : QWidget(parent), _sources(std::move(sources))
{
    // Icons that folders set for themselves are not used for rows.
    _icons.setOptions(QFileIconProvider::DontUseCustomDirectoryIcons);

    _tree = new detail::DropTree(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_tree);

    _tree->setHeaderHidden(true);
    _tree->setIndentation(14);
    _tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // A click already navigates, so a double click does not also toggle the row.
    _tree->setExpandsOnDoubleClick(false);
    _tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_tree, &QWidget::customContextMenuRequested, this, &Sidebar::_on_menu);
    connect(_tree, &QTreeWidget::itemClicked, this, &Sidebar::_on_clicked);
    connect(_tree, &QTreeWidget::itemExpanded, this, &Sidebar::_on_expanded);
    connect(_tree, &detail::DropTree::files_dropped, this, &Sidebar::files_dropped);

    // The tree is built last, after its signals are connected, so rows expanded while building get
    // filled through _on_expanded.
    reload();
}

Sidebar::~Sidebar() = default;

QTreeWidget* Sidebar::tree() const
{
    return _tree;
}

QList<LocationRow> Sidebar::_volumes() const
{
    // Each source given in SidebarSources replaces its system lookup separately; missing ones fall
    // back to the system.
    return _sources.volumes ? _sources.volumes() : volumes();
}

QList<LocationRow> Sidebar::_network_locations() const
{
    return _sources.network_locations ? _sources.network_locations() : network_locations();
}

QString Sidebar::_trash() const
{
    return _sources.trash ? _sources.trash() : TRASH();
}

// ---- Quick access -------------------------------------------------------------

QStringList Sidebar::quick_paths() const
{
    QStringList paths;
    for (const QString& path : stored_quick()) {
        // Entries are absolute folder paths; anything else would depend on the
        // folder the program was started from.
        if (path.startsWith(QLatin1Char('/')) && QFileInfo(path).isDir())
            paths.append(path);
    }
    return paths;
}

bool Sidebar::is_quick(const QString& path) const
{
    if (path.isEmpty())
        return false;
    // Both sides go through absolute_path, so the same folder spelled differently still matches.
    const QString target = absolute_path(path);
    const QStringList paths = quick_paths();
    return std::any_of(paths.begin(), paths.end(),
                       [&](const QString& entry) { return absolute_path(entry) == target; });
}

void Sidebar::add_quick(const QString& path)
{
    // A path already present does nothing and writes nothing; a new one is appended at the end in
    // absolute form.
    if (path.isEmpty() || is_quick(path))
        return;
    QStringList paths = quick_paths();
    paths.append(absolute_path(path));
    _store_quick(paths);
    reload();
}

void Sidebar::remove_quick(const QString& path)
{
    QStringList paths = quick_paths();
    // An empty path removes nothing, yet the filtered list is still written back, dropping stale
    // entries.
    if (!path.isEmpty()) {
        const QString target = absolute_path(path);
        paths.removeIf([&](const QString& entry) { return absolute_path(entry) == target; });
    }
    _store_quick(paths);
    reload();
}

void Sidebar::_store_quick(const QStringList& paths)
{
    QSettings store(QStringLiteral("corvel"), QStringLiteral("corvel-explorer"));
    store.setValue(QUICK_KEY, paths);
    // sync writes the store out before reload reads the list again through a fresh settings
    // object.
    store.sync();
}

// ---- Rebuilding ---------------------------------------------------------------

void Sidebar::set_show_hidden(bool on)
{
    _show_hidden = on;
    // The hidden setting changes which folders get placeholders and which rows _fill lists, so the
    // whole tree is rebuilt.
    reload();
}

void Sidebar::refresh()
{
    // A hook given in SidebarSources replaces the system's refresh of network roots before the
    // rebuild.
    if (_sources.refresh_network_roots)
        _sources.refresh_network_roots();
    else
        refresh_network_roots();
    reload();
}

void Sidebar::reload()
{
    // Open paths and the current row are read before clear, since clearing deletes the rows they
    // come from.
    const QStringList open = _open_paths();
    const std::optional<QString> current = _selected_path();

    _tree->forget_rows();
    _tree->clear();

    QTreeWidgetItem* quick = _section(QStringLiteral("Quick access"));
    for (const QString& path : quick_paths()) {
        // The system's folder of applications goes by the name people know
        // it by, whatever its folder is called ("applications" on Linux).
        const bool apps = absolute_path(path) == absolute_path(applications_folder());
        _leaf(quick, apps ? QStringLiteral("Applications") : shown_name(path), path, KIND_QUICK);
    }

    QTreeWidgetItem* mac = _section(words().this_computer);
    for (const LocationRow& row : _volumes())
        _branch(mac, row.label, row.path, KIND_VOLUME);

    const QList<LocationRow> locations = _network_locations();
    // The Locations section appears only when there is at least one network location.
    if (!locations.isEmpty()) {
        QTreeWidgetItem* section = _section(QStringLiteral("Locations"));
        for (const LocationRow& row : locations)
            _branch(section, row.label, row.path, KIND_LOCATION);
    }

    // Trash is a top-level row, not a section. It has a path, so a click navigates to it, but its
    // kind takes no drops.
    auto* trash = new QTreeWidgetItem(_tree, QStringList{QStringLiteral("Trash")});
    trash->setData(0, PATH, _trash());
    trash->setData(0, KIND, KIND_TRASH);
    trash->setIcon(0, _icons.icon(QFileIconProvider::Trashcan));

    // Sections open, and so does each disk or location with folders inside,
    // which fills it with its first level; the folder rows stay closed.
    for (int i = 0; i < _tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = _tree->topLevelItem(i);
        top->setExpanded(true);
        for (int j = 0; j < top->childCount(); ++j) {
            QTreeWidgetItem* row = top->child(j);
            const QString kind = row_kind(row);
            // A child count above zero means the placeholder is there. setExpanded emits
            // itemExpanded, whose handler swaps the placeholder for the first level.
            if ((kind == KIND_VOLUME || kind == KIND_LOCATION) && row->childCount() > 0)
                row->setExpanded(true);
        }
    }

    for (const QString& path : open) {
        // Saved rows are reopened by path, which walks down and fills the levels above them; a
        // folder that has gone since is simply not found.
        if (QTreeWidgetItem* row = _find(absolute_path(path)))
            row->setExpanded(true);
    }
    if (current)
        show_path(*current);
}

// ---- Making rows ----------------------------------------------------------------

QTreeWidgetItem* Sidebar::_section(const QString& title)
{
    auto* row = new QTreeWidgetItem(_tree, QStringList{title});
    // A section has only the enabled flag, so it can't be selected or made current, and with no
    // PATH a click on it does nothing.
    row->setFlags(Qt::ItemIsEnabled);
    row->setData(0, KIND, KIND_SECTION);
    QFont font = row->font(0);
    font.setBold(true);
    row->setFont(0, font);
    return row;
}

QTreeWidgetItem* Sidebar::_leaf(QTreeWidgetItem* parent, const QString& label,
                                const QString& path, const QString& kind)
{
    auto* row = new QTreeWidgetItem(parent, QStringList{label});
    row->setData(0, PATH, path);
    row->setData(0, KIND, kind);
    row->setIcon(0, _icons.icon(QFileInfo(path)));
    row->setToolTip(0, plain_tip(path));
    return row;
}

QTreeWidgetItem* Sidebar::_branch(QTreeWidgetItem* parent, const QString& label,
                                  const QString& path, const QString& kind)
{
    QTreeWidgetItem* row = _leaf(parent, label, path, kind);
    // The placeholder makes the expand arrow show without reading the folder's children yet.
    _add_placeholder(row);
    return row;
}

void Sidebar::_add_placeholder(QTreeWidgetItem* row)
{
    // A placeholder is added only to a row with no children yet, and only when its folder has
    // subfolders.
    if (row->childCount() > 0 || !_has_subfolders(row_path(row)))
        return;
    auto* placeholder = new QTreeWidgetItem(row, QStringList{QStringLiteral("...")});
    placeholder->setData(0, KIND, KIND_LOADING);
}

bool Sidebar::_has_subfolders(const QString& path) const
{
    if (path.isEmpty())
        return false;
    // Links to folders are not folders in their own right here. A folder of
    // very many entries is not read to its end on this thread: it may have
    // some, and expanding its row tells.
    return sub_folders_in(encode_path(path), _show_hidden) != SubFolders::none;
}

// ---- Lazy children ----------------------------------------------------------------

void Sidebar::_on_expanded(QTreeWidgetItem* row)
{
    const QString kind = row_kind(row);
    // Quick access rows are leaves and sections are filled when built, so only these kinds read
    // folders when expanded.
    if (kind == KIND_VOLUME || kind == KIND_LOCATION || kind == KIND_FOLDER)
        _fill(row);
}

void Sidebar::_fill(QTreeWidgetItem* row)
{
    const int count = row->childCount();
    // A lone placeholder is removed and the folder is read. Any other non-empty child list means
    // the row is already filled. A row with no children at all is read again on each call.
    if (count == 1 && row_kind(row->child(0)) == KIND_LOADING)
        delete row->takeChild(0);
    else if (count > 0)
        return;

    const QString folder = row_path(row);
    if (folder.isEmpty())
        return;
    QDir dir(folder);
    // A folder that is gone or unreadable leaves the row empty, with its placeholder already
    // removed.
    if (!dir.exists() || !dir.isReadable())
        return;
    // Links to folders are left out, as in _has_subfolders. Hidden names are listed here and
    // filtered below by the setting.
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System
                                          | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
    // By lower-case name; names equal in lower case by their exact text, so
    // the rows come in the same order whatever order the folder was read in.
    QStringList keys;
    keys.reserve(names.size());
    for (const QString& name : names)
        keys.append(name.toLower());
    std::vector<qsizetype> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    // For example, "b", "B" and "a" give keys "b", "b" and "a", so the rows come out as "a", "B",
    // "b"; on a tie, upper case comes before lower.
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (keys.at(a) != keys.at(b))
            return keys.at(a) < keys.at(b);
        return names.at(a) < names.at(b);
    });

    for (qsizetype i : order) {
        const QString& name = names.at(i);
        if (!_show_hidden && is_hidden_name(name))
            continue;
        // Each child's own subfolders are checked now to decide its placeholder, one check per
        // listed folder.
        _branch(row, name, join_path(folder, name), KIND_FOLDER);
    }
}

// ---- Following the pane -------------------------------------------------------------

void Sidebar::show_path(const QString& path, bool select)
{
    if (path.isEmpty())
        return;
    QTreeWidgetItem* row = _find(absolute_path(path));
    // The lookup runs even when select is false, so the rows down to the path are opened and
    // filled either way.
    if (!row || !select)
        return;
    {
        // The blocker keeps the tree's signals silent while the row becomes current.
        const QSignalBlocker blocker(_tree);
        _tree->setCurrentItem(row);
    }
    _tree->scrollToItem(row);
}

QTreeWidgetItem* Sidebar::_find(const QString& path)
{
    // The walk finds rows under disks and locations, filling them as it goes. The fallback
    // searches only rows already in the tree, such as Quick access entries that lie outside every
    // root.
    if (QTreeWidgetItem* row = _walk_to(path))
        return row;
    return _row_for(path);
}

std::pair<QTreeWidgetItem*, QString> Sidebar::_best_root(const QString& path) const
{
    QTreeWidgetItem* best = nullptr;
    QString best_path;
    for (int i = 0; i < _tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* top = _tree->topLevelItem(i);
        for (int j = 0; j < top->childCount(); ++j) {
            QTreeWidgetItem* row = top->child(j);
            const QString kind = row_kind(row);
            if (kind != KIND_VOLUME && kind != KIND_LOCATION)
                continue;
            const QString root = stripped(row_path(row));
            if (root.isEmpty())
                continue;
            // The longest matching root wins: for "/media/usb/a" with roots "/" and "/media/usb",
            // it is the second. The added '/' keeps "/media/usb2" from matching "/media/usb"; "/"
            // needs none.
            const bool matches = path == root
                || path.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
            if (matches && (!best || root.size() > best_path.size())) {
                best = row;
                best_path = root;
            }
        }
    }
    return {best, best_path};
}

QTreeWidgetItem* Sidebar::_walk_to(const QString& path)
{
    const auto [root, root_path] = _best_root(path);
    if (!root)
        return nullptr;
    if (path == root_path)
        return root;
    // For example, root "/media/usb" and path "/media/usb/a/b" give "a/b"; under "/" only the
    // leading slash is cut.
    const QString relative =
        path.mid(root_path == QLatin1String("/") ? 1 : root_path.size() + 1);
    QTreeWidgetItem* row = root;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // Each level is filled and opened before its child is looked up. A missing name stops the
        // walk with no row, and the levels already opened stay open.
        _fill(row);
        row->setExpanded(true);
        row = _child_named(row, part);
        if (!row)
            return nullptr;
    }
    return row;
}

QTreeWidgetItem* Sidebar::_child_named(QTreeWidgetItem* row, const QString& name)
{
    for (int i = 0; i < row->childCount(); ++i) {
        QTreeWidgetItem* child = row->child(i);
        const QString path = row_path(child);
        // Children match by the name shown_name gives for their path, not by their label.
        if (!path.isEmpty() && shown_name(path) == name)
            return child;
    }
    return nullptr;
}

QTreeWidgetItem* Sidebar::_row_for(const QString& path) const
{
    const QString target = absolute_path(path);
    // Searches depth-first over every loaded row in tree order, without filling any; the first row
    // whose absolute path equals the target wins.
    const std::function<QTreeWidgetItem*(QTreeWidgetItem*)> search =
        [&](QTreeWidgetItem* row) -> QTreeWidgetItem* {
        const QString own = row_path(row);
        if (!own.isEmpty() && absolute_path(own) == target)
            return row;
        for (int i = 0; i < row->childCount(); ++i) {
            if (QTreeWidgetItem* found = search(row->child(i)))
                return found;
        }
        return nullptr;
    };
    for (int i = 0; i < _tree->topLevelItemCount(); ++i) {
        if (QTreeWidgetItem* found = search(_tree->topLevelItem(i)))
            return found;
    }
    return nullptr;
}

QStringList Sidebar::_open_paths() const
{
    QStringList paths;
    const std::function<void(const QTreeWidgetItem*)> visit = [&](const QTreeWidgetItem* row) {
        for (int i = 0; i < row->childCount(); ++i) {
            const QTreeWidgetItem* child = row->child(i);
            const QString path = row_path(child);
            // Only expanded rows with a path are recorded and descended into, so a collapsed row
            // hides open rows below it. Parents come before their children, so reopening in this
            // order works from the top down.
            if (child->isExpanded() && !path.isEmpty()) {
                paths.append(path);
                visit(child);
            }
        }
    };
    for (int i = 0; i < _tree->topLevelItemCount(); ++i)
        visit(_tree->topLevelItem(i));
    return paths;
}

std::optional<QString> Sidebar::_selected_path() const
{
    // Sections, placeholders and the absence of a current row all give no path.
    const QString path = row_path(_tree->currentItem());
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// ---- Clicks and context menus ---------------------------------------------------------

void Sidebar::_on_clicked(QTreeWidgetItem* row, int)
{
    const QString path = row_path(row);
    // The kind test excludes placeholders even if one were given a path.
    if (path.isEmpty() || row_kind(row) == KIND_LOADING)
        return;
    Q_EMIT navigate(path);
}

void Sidebar::_on_menu(const QPoint& position)
{
    QTreeWidgetItem* row = _tree->itemAt(position);
    if (!row)
        return;
    const QString kind = row_kind(row);
    const QString path = row_path(row);
    // Sections, placeholders and rows without a path get no menu.
    if (kind == KIND_SECTION || kind == KIND_LOADING || path.isEmpty())
        return;
    // The row becomes current before the signal goes out, and the position is sent in global
    // screen coordinates.
    _tree->setCurrentItem(row);
    Q_EMIT context_menu(path, kind, _tree->viewport()->mapToGlobal(position));
}

}  // namespace corvel

#include "sidebar.moc"
