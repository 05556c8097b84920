#include "pane/results.h"

#include "fileops/search.h"
#include "pane/cloud.h"
#include "pane/filter_proxy.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "previews/thumbs.h"
#include "system/folder_listing.h"
#include "system/paths.h"
#include "system/texts.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QUrl>

#include <ctime>

namespace corvel {

namespace {

// A result cell: never editable; sorts by its hidden key when both cells
// have one, else by its text lower-cased, code point by code point.
class SortItem : public QStandardItem {
public:
    explicit SortItem(const QString& text) : QStandardItem(text) { setEditable(false); }

    bool operator<(const QStandardItem& other) const override
    {
        const QVariant mine = data(RESULT_SORT_ROLE);
        const QVariant theirs = other.data(RESULT_SORT_ROLE);
        if (mine.isValid() && theirs.isValid())
            return mine.toDouble() < theirs.toDouble();
        return compare_lower(text(), other.text()) < 0;
    }

    QStandardItem* clone() const override { return new SortItem(text()); }
};

// The name cell: its tool tip (the name, and the folder holding it) is
// made when a view asks for it, not for every row listed.
class NameItem : public SortItem {
public:
    using SortItem::SortItem;
    QVariant data(int role) const override
    {
        if (role != Qt::ToolTipRole)
            return SortItem::data(role);
        const QString path = SortItem::data(RESULT_PATH_ROLE).toString();
        return plain_tip(text() + QLatin1Char('\n') + parent_of(path));
    }
};

// The "In Folder" cell: its tool tip is the full path of that folder.
class FolderItem : public SortItem {
public:
    using SortItem::SortItem;
    QVariant data(int role) const override
    {
        if (role != Qt::ToolTipRole || !model())
            return SortItem::data(role);
        const QStandardItem* name = model()->item(row(), 0);
        return name ? plain_tip(parent_of(name->data(RESULT_PATH_ROLE).toString())) : QVariant();
    }
};

// "%d.%m.%Y %H:%M" in local time; empty for the time 0.
QString date_text(double seconds)
{
    if (seconds == 0)
        return QString();
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (!::localtime_r(&whole, &local))
        return QString();
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%d.%m.%Y %H:%M", &local);
    return QString::fromLatin1(text, static_cast<qsizetype>(n));
}

// The folder relative to the search's root: "." for the root itself.
QString folder_text(const QString& folder, const QString& root)
{
    if (folder == root)
        return QStringLiteral(".");
    if (root == QLatin1String("/"))
        return folder.mid(1);
    if (folder.startsWith(root) && folder.at(root.size()) == QLatin1Char('/'))
        return folder.mid(root.size() + 1);
    return folder;
}

// A file URL with every byte of the path kept, for paths that are not text.
QUrl url_of(const QByteArray& path)
{
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + path.toPercentEncoding("/"), QUrl::StrictMode);
}

}  // namespace

void FilePane::_build_results()
{
    results_model = new QStandardItemModel(0, RESULT_COLUMNS, this);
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
    const int widths[RESULT_COLUMNS] = {260, 90, 110, 150, 320};
    for (int c = 0; c < RESULT_COLUMNS; ++c)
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

    // One delegate per view, as for the folder views.
    const auto result_path = [this](const QModelIndex& index) { return from_results(index); };
    results->setItemDelegate(new CloudDelegate(result_path, results));
    results_icons->setItemDelegate(new CloudDelegate(result_path, results_icons));
}

QString FilePane::from_results(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != results_model)
        return QString();
    const QStandardItem* cell = results_model->item(index.row(), 0);
    return cell ? cell->data(RESULT_PATH_ROLE).toString() : QString();
}

void FilePane::begin_results(const QString& root)
{
    results_model->removeRows(0, results_model->rowCount());
    _result_items.clear();
    _results_root = root.isEmpty() ? _path : root;
    in_results = true;
    _show_results_view();
}

void FilePane::add_results(const QStringList& paths)
{
    QList<QByteArray> bytes;
    bytes.reserve(paths.size());
    for (const QString& p : paths)
        bytes.append(encode_path(p));
    add_results(bytes);
}

void FilePane::add_results(const QList<QByteArray>& paths)
{
    QList<SearchHit> hits;
    hits.reserve(paths.size());
    for (const QByteArray& p : paths)
        hits.append(search_hit(p));
    add_results(hits);
}

void FilePane::add_results(const QList<SearchHit>& hits)
{
    for (const SearchHit& hit : hits) {
        const QString path = QFile::decodeName(hit.path);
        // Bytes that are not valid UTF-8 show as replacement characters; the
        // row keeps the bytes, which still name the file.
        const bool text = encode_path(path) == hit.path;
        const QString name = last_name(path);

        auto* name_cell = new NameItem(name);
        name_cell->setIcon(_icon_cache.icon(path, hit.folder));
        name_cell->setData(path, RESULT_PATH_ROLE);
        if (!text)
            name_cell->setData(hit.path, RESULT_BYTES_ROLE);
        _result_items.insert(path, name_cell);
        if (text && !hit.folder && thumbs && thumbs->supports(path, hit.size))
            thumbs->request(path);

        auto* size_cell = new SortItem(hit.folder ? QStringLiteral("--") : human_size(hit.size));
        size_cell->setData(hit.folder ? -1.0 : static_cast<double>(hit.size), RESULT_SORT_ROLE);
        size_cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* kind_cell = new SortItem(kind_text(name, hit.folder));
        auto* date_cell = new SortItem(date_text(hit.modified));
        date_cell->setData(hit.modified, RESULT_SORT_ROLE);
        auto* folder_cell = new FolderItem(folder_text(parent_of(path), _results_root));
        results_model->appendRow({name_cell, size_cell, kind_cell, date_cell, folder_cell});
    }
}

void FilePane::end_results()
{
    if (!in_results)
        return;
    // The keyboard goes to the folder only from the result list (Esc there);
    // typing in the search box goes on in the box.
    const QWidget* focus = QApplication::focusWidget();
    const bool had_focus = focus
        && (focus == results || focus == results_icons || results->isAncestorOf(focus)
            || results_icons->isAncestorOf(focus));
    in_results = false;
    results_model->removeRows(0, results_model->rowCount());
    _result_items.clear();
    _show_folder_view(had_focus && !isHidden());
}

int FilePane::result_count() const
{
    return results_model->rowCount();
}

void FilePane::_on_result_activate(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QStandardItem* cell = results_model->item(index.row(), 0);
    if (!cell)
        return;
    const QString path = cell->data(RESULT_PATH_ROLE).toString();
    if (path.isEmpty())
        return;
    const QByteArray raw = cell->data(RESULT_BYTES_ROLE).toByteArray();
    if (!raw.isEmpty()) {
        // No folder view lists a path that is not text: the system opens it.
        Q_EMIT open_url_requested(url_of(raw));
        return;
    }
    if (search_hit(encode_path(path)).folder) {
        end_results();
        enter_folder(path);
    } else {
        Q_EMIT open_requested(path);
    }
}

void FilePane::_result_thumb_arrived(const QString& path)
{
    QStandardItem* cell = _result_items.value(path);
    if (!cell || !thumbs)
        return;
    // The preview as an icon, so the views draw it at their own icon size.
    const QIcon preview = thumbs->icon(path);
    if (!preview.isNull())
        cell->setIcon(preview);
}

}  // namespace corvel
