// The folder model of a window, which every pane of the window lists its
// folder from: the folders its panes show, each listed on a thread of its
// own (names and types at once, sizes and dates after) and kept up to date
// from the system's reports of changes, and how the window sets it up.
//
// A tree like the file system's: the top level holds "/", and each folder
// that was opened (or lies on the way to one) holds its entries in name order
// (listing_order). Columns: name, size, kind, date (COL_NAME .. COL_DATE).
// What the hidden-entries filter leaves out is kept aside and comes back
// when the filter lets it through; a folder on the way to the root folder is
// shown whatever the filter says. An index's internal pointer is the folder
// that holds its row.
//
// Names are bytes (see system/folder_listing.h): filePath() gives a path
// that finds the same entry again, name_bytes()/path_bytes() its exact
// bytes, and the name column shows the text.
#pragma once

#include "system/folder_listing.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

class QAbstractFileIconProvider;
class QFileIconProvider;

namespace corvel {

// Columns of the folder model.
inline constexpr int COL_NAME = 0;
inline constexpr int COL_SIZE = 1;
inline constexpr int COL_TYPE = 2;
inline constexpr int COL_DATE = 3;

class FolderModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Roles {
        FileIconRole = Qt::DecorationRole,
        FilePathRole = Qt::UserRole + 1,
        FileNameRole = Qt::UserRole + 2,
        FilePermissions = Qt::UserRole + 3,
    };

    explicit FolderModel(QObject* parent = nullptr);
    ~FolderModel() override;

    // ---- QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A rename in place. A name that cannot name an item ("/" or NUL in it,
    // "." or "..") and a name that another entry of the folder has are
    // refused with rename_refused; nothing is ever replaced. Blanks around
    // the name are dropped, and the name unchanged does nothing.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // Drops are requests for the window (pane/dnd.h), never work of the model.
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    QHash<int, QByteArray> roleNames() const override;
    // Rows are always in name order; the panes order them themselves.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // ---- Paths and entries
    QModelIndex index(const QString& path, int column = 0) const;
    // Opens `path` (a folder): makes the folders on the way to it, lists it
    // when it was not listed (or when the root was "" before: moving the root
    // away and back lists a folder again) and watches it. Returns its index;
    // the old root's index when `path` is no folder; none for "".
    QModelIndex setRootPath(const QString& path);
    QString rootPath() const { return _root_path; }
    QString filePath(const QModelIndex& index) const;
    QString fileName(const QModelIndex& index) const;
    QFileInfo fileInfo(const QModelIndex& index) const { return QFileInfo(filePath(index)); }
    QIcon fileIcon(const QModelIndex& index) const;
    bool isDir(const QModelIndex& index) const;
    // A file's size (a link's target's); 0 for folders and before it is read.
    qint64 size(const QModelIndex& index) const;
    QString type(const QModelIndex& index) const;
    QDateTime lastModified(const QModelIndex& index) const;
    QFile::Permissions permissions(const QModelIndex& index) const;
    QByteArray name_bytes(const QModelIndex& index) const;
    QByteArray path_bytes(const QModelIndex& index) const;
    // The size of the entry itself as lstat gives it (a link's own size, a
    // folder's entry); 0 when it cannot be read.
    qint64 entry_size(const QModelIndex& index) const;

    // QDir::Hidden and QDir::System decide what is shown; the other bits are
    // kept and reported back.
    void setFilter(QDir::Filters filters);
    QDir::Filters filter() const { return _filters; }
    void setReadOnly(bool on) { _read_only = on; }
    bool isReadOnly() const { return _read_only; }
    void setIconProvider(QAbstractFileIconProvider* provider);
    QAbstractFileIconProvider* iconProvider() const;

    // ---- For the panes' proxies: the rows of a folder without a lookup
    // The key of the folder whose rows `folder` (an index of it) holds: the
    // internal pointer of its rows' indexes; null when it is not loaded.
    const void* children_key(const QModelIndex& folder) const;
    QModelIndex make_index(int row, int column, const void* key) const
    {
        return createIndex(row, column, const_cast<void*>(key));
    }
    // The entry at `row` of the folder `key` (children_key), or null.
    const FolderEntry* entry_at(const void* key, int row) const;
    int row_count(const void* key) const;
    // What flags() gives for column `column` of the entry.
    Qt::ItemFlags entry_flags(const FolderEntry& e, int column) const;
    // The kind of an entry: an index into kind_texts(), whose order by
    // kind_rank() is the texts' lower-cased order. Read on first use.
    int kind_of(const void* key, int row) const;
    int kind_rank(int kind) const;
    // Whether the folder `key` is being listed.
    bool listing(const void* key) const;
    // After a layout change of folder `key`: where each row before it went
    // (-1: gone); empty when not known. Valid until the next change.
    const std::vector<int>& layout_map(const void* key) const;

    // ---- Tuning
    void set_listing_threads(int threads) { _threads = threads; }

Q_SIGNALS:
    void rootPathChanged(const QString& newPath);
    void fileRenamed(const QString& path, const QString& oldName, const QString& newName);
    // A listing of `path` is complete: every entry and its details.
    void directoryLoaded(const QString& path);
    // A rename in place did not happen: `text` says why.
    void rename_refused(const QString& text);

private:
    struct Folder;
    struct Kind {
        QString text;
        QIcon icon;
    };

    Folder* _folder_of(const QModelIndex& index) const;
    const FolderEntry* _entry(const QModelIndex& index) const;
    Folder* _children(const QModelIndex& index) const;
    QModelIndex _index_of(const Folder* f, int column = 0) const;
    static int _find(const std::vector<FolderEntry>& list, const QString& name);
    int _find_row(const Folder* f, const QString& name) const;
    bool _accepts(const FolderEntry& e) const;
    Folder* _make_folder(Folder* parent, FolderEntry& entry);
    // The row of `name` in `f`, taken in from the disk when it is there but
    // not listed yet; -1 when there is none (or the filter leaves it out).
    int _find_or_read(Folder* f, const QString& name) const;
    // The folder of the entry at `row` of `f`, made when it is a folder.
    Folder* _sub_folder(Folder* f, int row) const;
    Folder* _ensure_chain(const QString& path);
    void _pin_chain(const QString& path);
    void _fix_sub_rows(Folder* f);
    void _collect(Folder* f, QSet<const void*>& keys) const;
    void _drop(Folder* f);
    void _purge();
    const Kind& _kind(int id) const;
    void _remember_ending(const QString& ending, int kind) const;
    QString _child_path(const Folder* f, const QString& name) const;

    // Listing (listing_model_updates.cpp).
    void _list(Folder* f);
    void _watch(Folder* f);
    void _on_watched(quint64 ticket, int id);
    void _on_names(quint64 ticket, EntryList entries);
    void _on_details(quint64 ticket, quint32 first_slot, DetailList details);
    void _on_done(quint64 ticket, int error);
    // Tells the rows whose details came in (a batch at most every
    // DETAILS_MS), before the rows of `f` move.
    void _flush_details(Folder* f);
    void _flush_all_details();
    void _on_entries_changed(int id, const QList<QByteArray>& names);
    void _on_folder_gone(int id);
    void _on_reports_lost();
    void _apply_changes();
    void _apply_names(Folder* f, const QSet<QByteArray>& names);
    // Makes `rows` the shown entries of `f`, and `held` those left out;
    // `from[i]` is the row of f->rows that rows[i] was (-1: a new row).
    void _replace_rows(Folder* f, std::vector<FolderEntry> rows, std::vector<FolderEntry> held,
                       const std::vector<int>& from);
    void _repartition(Folder* f);
    void _remove_row(Folder* f, int row);
    void _insert_row(Folder* f, FolderEntry entry);

    std::unique_ptr<Folder> _top;  // holds "/"
    Folder* _root_dir = nullptr;   // the folder "/"
    QString _root_path;
    bool _root_cleared = false;    // the root was set to "" last
    QStringList _pinned;           // the paths whose chain is shown whatever the filter says
    QDir::Filters _filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs;
    bool _read_only = true;

    QAbstractFileIconProvider* _provider = nullptr;
    std::unique_ptr<QFileIconProvider> _own_provider;
    mutable std::vector<Kind> _kinds;
    mutable QHash<QString, int> _kind_ids;
    // The kind of a file whose name has one dot, by its ending (".txt"):
    // the same for every such name.
    mutable QHash<QString, int> _kind_by_ending;
    mutable std::vector<std::pair<QString, int>> _recent_endings;
    mutable std::vector<int> _kind_ranks;
    mutable bool _ranks_stale = false;
    QIcon _folder_icon;
    QIcon _drive_icon;

    int _threads = 2;
    quint64 _next_ticket = 1;
    QHash<quint64, Folder*> _tickets;
    FolderChanges* _changes = nullptr;
    QMultiHash<int, Folder*> _watches;
    QSet<Folder*> _dirty;
    QTimer _changes_timer;
    QSet<Folder*> _detailed;
    QTimer _details_timer;
    std::vector<Folder*> _graveyard;
    QTimer _purge_timer;
    std::vector<int> _layout_map;
    const void* _layout_key = nullptr;
};

// What the panes list: every entry but "." and "..", and with `show_hidden`
// the hidden and system ones too.
QDir::Filters folder_filters(bool show_hidden);

namespace detail {
void set_up_folder_model(FolderModel& model);
}  // namespace detail

// The folder model of a window, set up as its panes expect it: kinds and
// icons from names alone (ExtensionIconProvider), the whole disk from its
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
