// The file-system model of a window, which every pane of the window lists
// its folder from, and how it is set up.
#pragma once

#include <QDir>
#include <QFileSystemModel>
#include <QObject>
#include <QStringList>

#include <unordered_map>
#include <vector>

namespace corvel {

// Columns of the file-system model.
inline constexpr int COL_NAME = 0;
inline constexpr int COL_SIZE = 1;
inline constexpr int COL_TYPE = 2;
inline constexpr int COL_DATE = 3;

// The window's file-system model.
//
// Its panes order rows themselves, so the model sorts its own rows only when
// that changes which rows it shows (its root folder or its filter changed),
// never after each batch of rows a listing brings: sorting a large folder
// with the model's collation after every batch is what made listing it slow.
// A rename in place is told as a change of the row, so that views place and
// filter it again.
//
// The index of a row is looked up once per folder and kept until the rows of
// any folder change, instead of by name on every call: sorting, filtering,
// mapping and laying out a large folder ask for millions of indexes.
// `remember_rows(false)` turns that off (and `true` on again).
class FolderModel : public QFileSystemModel {
    Q_OBJECT
public:
    explicit FolderModel(QObject* parent = nullptr);
    using QFileSystemModel::index;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    void remember_rows(bool on);
    // Filters the rows again from the filter alone: QFileSystemModel keeps
    // listing the hidden folders above a folder it once showed (the Trash
    // lies in .local) until its filter is set anew. The folders shown still
    // keep theirs.
    void refilter();
    bool remembering() const { return _remember; }
    // A rename in place. A name that cannot name an item ("/" or NUL in it,
    // "." or "..") and a name that another entry of the folder has are
    // refused with rename_refused; nothing is ever replaced. Blanks around
    // the name are dropped, and the name unchanged does nothing.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

Q_SIGNALS:
    // A rename in place did not happen: `text` says why.
    void rename_refused(const QString& text);

private:
    struct ShownState {
        QDir::Filters filter;
        QStringList name_filters;
        bool name_filter_disables = true;
        int column = 0;
        Qt::SortOrder order = Qt::AscendingOrder;
        bool operator==(const ShownState&) const = default;
    };
    ShownState _shown_state() const;
    QModelIndex _index_looked_up(int row, int column, const QModelIndex& parent) const;

    bool _remember = true;
    mutable const void* _last_parent = nullptr;
    mutable std::vector<void*>* _last_rows = nullptr;
    mutable const void* _prev_parent = nullptr;
    mutable std::vector<void*>* _prev_rows = nullptr;
    mutable std::unordered_map<const void*, std::vector<void*>> _rows;
    bool _sort_pending = true;
    ShownState _sorted;
};

// What the panes list: every entry but "." and "..", and with `show_hidden`
// the hidden and system ones too.
QDir::Filters folder_filters(bool show_hidden);

namespace detail {
void set_up_folder_model(FolderModel& model);
}  // namespace detail

// The file-system model of a window, set up as its panes expect it: kinds
// and icons from names alone (ExtensionIconProvider), the whole disk from its
// root, renames in place allowed, the entries of folder_filters(false).
// Owned by `parent`, or by the caller when there is none. `Model` may be a
// class derived from FolderModel.
template <class Model = FolderModel>
Model* make_folder_model(QObject* parent = nullptr)
{
    auto* model = new Model(parent);
    detail::set_up_folder_model(*model);
    return model;
}

}  // namespace corvel
