// The file pane of one tab: the folder views over a filter-and-sort proxy of
// the window's shared file-system model, the (deep search) result views, and
// the small helpers they share.
#pragma once

#include "pane/dnd.h"

#include <QAbstractFileIconProvider>
#include <QFileSystemModel>
#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QTreeView>
#include <QWidget>

#include <vector>

class QStackedWidget;
class QStandardItem;
class QStandardItemModel;

namespace corvel {

class ThumbnailCache;

// Columns of the file-system model.
inline constexpr int COL_NAME = 0;
inline constexpr int COL_SIZE = 1;
inline constexpr int COL_TYPE = 2;
inline constexpr int COL_DATE = 3;

// Size text: "0 bytes", "1.5 KB", "1024.0 KB", ... (the same text as human_size).
QString _human(qint64 num_bytes);

// Compares two texts lower-cased, code point by code point, without a locale
// and without reading numbers (file10 < file2). <0, 0 or >0.
int compare_lower(const QString& a, const QString& b);

// The order of names in a listing: compare_lower, and for names equal to it
// ("Report", "report") their exact text, so the order never depends on how
// the folder happened to be read.
int compare_names(const QString& a, const QString& b);

// Icons and kind texts answered from the file name alone, so listing a large
// folder never opens a file to guess what it holds. Safe to call from the
// model's information thread: it keeps no shared state.
class ExtensionIconProvider : public QFileIconProvider {
public:
    ExtensionIconProvider();
    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QIcon _folder;
    QIcon _file;
    QIcon _drive;
};

namespace detail {

// Icons by file kind for rows that are not in the file-system model.
class IconCache {
public:
    QIcon icon(const QString& path, bool is_dir);
    // "<dir>", "<file>" or the lower-cased extension with its dot.
    static QString key(const QString& path, bool is_dir);
    int size() const { return static_cast<int>(_icons.size()); }

private:
    QFileIconProvider _provider;
    QHash<QString, QIcon> _icons;
};

}  // namespace detail

// Filters the children of the current folder by a text and sorts folders
// before files in both orders.
class FileFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FileFilterProxy(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* model) override;

    void set_needle(const QString& text);
    QString needle() const { return _needle; }
    void set_root_source(const QModelIndex& index);
    QModelIndex root_source() const { return _root; }
    // The previews shown as icons (none: the model's own icons).
    void set_thumbs(ThumbnailCache* cache);
    // A preview for `path` is ready: repaint its icon if it is shown.
    void thumb_arrived(const QString& path);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    struct SortKey {
        const void* node = nullptr;
        QString name;
        QString type;
        qint64 size = 0;
        qint64 mtime = 0;
        bool dir = false;
        bool has_type = false;
        bool has_mtime = false;
    };
    // What a sort of the open folder compares, by source row: a number
    // (size or file time) or a text (name or kind).
    struct RowKey {
        const void* node = nullptr;
        qint64 num = 0;
        QString text;
        bool dir = false;
    };
    SortKey& _key(const QModelIndex& source) const;
    const RowKey* _row_key(const QModelIndex& source) const;
    void _prepare_rows(int column);
    void _refilter();
    static void _fill(SortKey& key, const QFileSystemModel* fs, const QModelIndex& source);

    QFileSystemModel* _fs = nullptr;
    QPointer<ThumbnailCache> _thumbs;
    QString _needle;
    QPersistentModelIndex _root;
    // What a sort compares, by model node, read once per node rather than
    // twice per comparison (a file time costs a time-zone conversion).
    // Dropped whenever the model's rows change or move.
    mutable QHash<const void*, SortKey> _keys;
    // During an explicit sort: the keys of the open folder's rows, read in
    // one pass before the sort starts, so that a comparison only reads two
    // array slots.
    std::vector<RowKey> _row_keys;
    int _row_keys_column = -1;
};

// The window's file-system model. While `remember_rows` is on, the index of
// a row is looked up once per folder instead of by name on every call: a sort
// asks for two indexes per comparison. Only turned on for the span of one sort,
// during which the rows cannot change.
class FolderModel : public QFileSystemModel {
    Q_OBJECT
public:
    explicit FolderModel(QObject* parent = nullptr);
    using QFileSystemModel::index;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    void remember_rows(bool on);
    bool remembering() const { return _remember; }

private:
    bool _remember = false;
    mutable const void* _last_parent = nullptr;
    mutable QList<void*>* _last_rows = nullptr;
    mutable QHash<const void*, QList<void*>> _rows;
};

class FilePane;

// The Details table of a folder.
class DetailsView : public DropMixin<QTreeView> {
    Q_OBJECT
public:
    explicit DetailsView(FilePane* pane);
    QString pane_folder() const override;
    QFileSystemModel* source_model() const override;
    FilePane* pane() const { return _pane; }
    // Opens an editor on `index`; false when none could be opened.
    bool start_edit(const QModelIndex& index);

Q_SIGNALS:
    void files_dropped(const QStringList& sources, const QString& destination, const QString& action);

protected:
    // Drops become requests (dnd.h), never file work of the model.
    void emit_files_dropped(const QStringList& sources, const QString& destination,
                            const QString& action) override;

private:
    FilePane* _pane;
};

// The icon and list views of a folder.
class IconsView : public DropMixin<QListView> {
    Q_OBJECT
public:
    explicit IconsView(FilePane* pane);
    QString pane_folder() const override;
    QFileSystemModel* source_model() const override;
    FilePane* pane() const { return _pane; }
    bool start_edit(const QModelIndex& index);
    // Applies a view mode key ("xlarge", "large", "medium", anything else: list).
    void apply_mode(const QString& mode);

Q_SIGNALS:
    void files_dropped(const QStringList& sources, const QString& destination, const QString& action);

protected:
    // Drops become requests (dnd.h), never file work of the model.
    void emit_files_dropped(const QStringList& sources, const QString& destination,
                            const QString& action) override;

private:
    FilePane* _pane;
};

// The widget inside one tab.
class FilePane : public QWidget {
    Q_OBJECT
public:
    explicit FilePane(QFileSystemModel* source_model, QWidget* parent = nullptr,
                      ThumbnailCache* thumbs = nullptr);
    ~FilePane() override;

    QString current_path() const { return _path; }
    void set_path(const QString& path);
    void set_view_mode(const QString& mode);
    QAbstractItemView* focus_view() const;
    void set_filter_text(const QString& text);
    QString filter_text() const;
    QStringList selected_paths() const;
    void select_paths(const QStringList& paths);
    void select_all();
    bool rename_current();
    void open_current();
    void refresh();
    // Opens a folder the user picked in the list (double-click, Return,
    // Open): the folder left goes on the Back list, as with any other move.
    void enter_folder(const QString& path);
    // Whether the open folder is still there. When another program removed,
    // renamed or replaced it, the pane moves to the nearest folder above it
    // that exists (Back and Forward unchanged), keeps a notice for the status
    // bar and emits folder_vanished, and the answer is false: the command
    // that asked must not act, since what it would act on is not what the
    // user saw.
    bool ensure_folder();

    // The result list of a deep search.
    void begin_results(const QString& root);
    void end_results();
    int result_count() const;
    void _show_results_view();
    void _on_result_activate(const QModelIndex& index);

    void _on_activate(const QModelIndex& index);

    QFileSystemModel* source_model;
    FileFilterProxy* proxy;
    // The window's preview cache, not owned; none shows the model's icons.
    QPointer<ThumbnailCache> thumbs;
    DetailsView* details;
    IconsView* icons;
    QTreeView* results;
    QListView* results_icons;
    QStackedWidget* stack;
    QStandardItemModel* results_model;
    QString view_mode = QStringLiteral("details");
    bool in_results = false;
    QStringList history;
    QStringList future;
    QString _results_root;
    QHash<QString, QStandardItem*> _result_items;
    detail::IconCache _icon_cache;
    // What the status bar should say about the last forced move; the window
    // shows it (once) when this pane is the current one.
    QString vanished_notice;

Q_SIGNALS:
    void path_changed(const QString& path);
    void open_requested(const QString& path);
    void selection_changed();
    void context_menu_requested(const QPoint& global_pos);
    void files_dropped(const QStringList& sources, const QString& destination, const QString& action);
    // The open folder `gone` vanished; the pane now shows `shown`.
    void folder_vanished(const QString& gone, const QString& shown);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QModelIndex _view_root() const;
    void _watch(const QString& path);
    void _schedule_check();
    void _on_rows_leaving(const QModelIndex& parent, int first, int last);

    QString _path;
    QString _watched;
    QString _watched_parent;
    bool _watch_held = false;  // the watcher took _watched
    bool _check_pending = false;
    bool _check_on_show = false;
};

}  // namespace corvel
