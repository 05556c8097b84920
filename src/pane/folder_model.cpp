#include "pane/folder_model.h"

#include "fileops/items.h"
#include "pane/file_icons.h"
#include "system/texts.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>

namespace corvel {

namespace {

// The kinds and icons of every folder model. One for the whole program,
// never destroyed: a model's information thread may ask it until the model
// itself is gone, which is after anything that would own it.
ExtensionIconProvider* folder_icons()
{
    static auto* const icons = new ExtensionIconProvider;
    return icons;
}

}  // namespace

QDir::Filters folder_filters(bool show_hidden)
{
    QDir::Filters filters = QDir::AllEntries | QDir::AllDirs | QDir::NoDotAndDotDot;
    if (show_hidden)
        filters |= QDir::Hidden | QDir::System;
    return filters;
}

namespace detail {

void set_up_folder_model(FolderModel& model)
{
    model.setIconProvider(folder_icons());
    model.setRootPath(QDir::rootPath());
    model.setReadOnly(false);
    model.setFilter(folder_filters(false));
}

}  // namespace detail

FolderModel::FolderModel(QObject* parent) : QFileSystemModel(parent)
{
    // Connected before any view: the remembered rows are dropped before
    // anything asks for an index of the changed rows, and again once they
    // changed.
    const auto forget = [this] {
        _rows.clear();
        _last_parent = _prev_parent = nullptr;
        _last_rows = _prev_rows = nullptr;
    };
    connect(this, &QAbstractItemModel::rowsAboutToBeInserted, this, forget);
    connect(this, &QAbstractItemModel::rowsInserted, this, forget);
    connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, forget);
    connect(this, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(this, &QAbstractItemModel::rowsAboutToBeMoved, this, forget);
    connect(this, &QAbstractItemModel::rowsMoved, this, forget);
    connect(this, &QAbstractItemModel::layoutAboutToBeChanged, this, forget);
    connect(this, &QAbstractItemModel::layoutChanged, this, forget);
    connect(this, &QAbstractItemModel::modelAboutToBeReset, this, forget);
    connect(this, &QAbstractItemModel::modelReset, this, forget);
    // A new root folder is sorted once, as the model always did: that is
    // also where it applies a filter changed while the folder was not shown.
    connect(this, &QFileSystemModel::rootPathChanged, this, [this] { _sort_pending = true; });
    connect(this, &QFileSystemModel::fileRenamed, this,
            [this](const QString& folder, const QString&, const QString& name) {
                const QModelIndex at = index(QDir(folder).filePath(name));
                if (at.isValid())
                    Q_EMIT dataChanged(at, at.siblingAtColumn(columnCount(at.parent()) - 1));
            });
}

bool FolderModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.column() != COL_NAME || isReadOnly())
        return QFileSystemModel::setData(index, value, role);
    const QString old_name = fileName(index);
    const QString new_name = value.toString().trimmed();
    if (new_name.isEmpty() || new_name == old_name)
        return false;
    if (std::optional<QString> problem = name_problem(new_name)) {
        Q_EMIT rename_refused(*problem);
        return false;
    }
    const QString from = filePath(index);
    const QString to = QDir(filePath(index.parent())).filePath(new_name);
    struct stat there {}, self {};
    const QByteArray t = QFile::encodeName(to);
    if (::lstat(t.constData(), &there) == 0) {
        // Taken, unless only the letter case changes on a disk that ignores it.
        const bool same = ::lstat(QFile::encodeName(from).constData(), &self) == 0 && self.st_dev == there.st_dev
            && self.st_ino == there.st_ino;
        if (!same) {
            Q_EMIT rename_refused(name_taken_text(new_name));
            return false;
        }
    }
    // The model renames without replacing an entry that appears meanwhile.
    errno = 0;
    if (!QFileSystemModel::setData(index, new_name, role)) {
        const int e = errno;
        Q_EMIT rename_refused(e ? errno_text(e) : QStringLiteral("The item could not be renamed."));
        return false;
    }
    return true;
}

FolderModel::ShownState FolderModel::_shown_state() const
{
    ShownState state;
    state.filter = filter();
    state.name_filters = nameFilters();
    state.name_filter_disables = nameFilterDisables();
    return state;
}

void FolderModel::sort(int column, Qt::SortOrder order)
{
    ShownState state = _shown_state();
    state.column = column;
    state.order = order;
    // Rows that arrived: the views place them; the model's order of them
    // shows nowhere.
    if (!_sort_pending && state == _sorted)
        return;
    _sort_pending = false;
    _sorted = state;
    QFileSystemModel::sort(column, order);
}

void FolderModel::refilter()
{
    _sort_pending = true;
    setNameFilters(nameFilters());
}

void FolderModel::remember_rows(bool on)
{
    _remember = on;
    _rows.clear();
    _last_parent = _prev_parent = nullptr;
    _last_rows = _prev_rows = nullptr;
}

QModelIndex FolderModel::index(int row, int column, const QModelIndex& parent) const
{
    // The model's columns: name, size, kind, date; a parent in another
    // column has none. The common case, a row of the folder asked last,
    // kept short: a sort asks twice per comparison.
    constexpr unsigned COLUMNS = 4;
    const void* key = parent.internalPointer();
    if (key && key == _last_parent && parent.column() == 0 && static_cast<unsigned>(column) < COLUMNS
        && static_cast<size_t>(row) < _last_rows->size())
        return createIndex(row, column, (*_last_rows)[static_cast<size_t>(row)]);
    return _index_looked_up(row, column, parent);
}

QModelIndex FolderModel::_index_looked_up(int row, int column, const QModelIndex& parent) const
{
    constexpr int COLUMNS = 4;
    const void* key = parent.internalPointer();
    if (!_remember || !key || !parent.isValid() || parent.column() != 0 || row < 0 || column < 0 || column >= COLUMNS)
        return QFileSystemModel::index(row, column, parent);
    // The two folders asked last: a folder's rows and the folder holding it
    // are asked in turn when a view maps its rows.
    std::swap(_last_parent, _prev_parent);
    std::swap(_last_rows, _prev_rows);
    if (key != _last_parent) {
        auto it = _rows.find(key);
        if (it == _rows.end()) {
            std::vector<void*> rows;
            const int count = rowCount(parent);
            rows.reserve(static_cast<size_t>(count));
            for (int r = 0; r < count; ++r)
                rows.push_back(QFileSystemModel::index(r, 0, parent).internalPointer());
            it = _rows.emplace(key, std::move(rows)).first;
        }
        _last_parent = key;
        _last_rows = &it->second;
    }
    if (static_cast<size_t>(row) >= _last_rows->size())
        return QFileSystemModel::index(row, column, parent);
    return createIndex(row, column, (*_last_rows)[static_cast<size_t>(row)]);
}

}  // namespace corvel
