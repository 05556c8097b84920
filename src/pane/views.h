// The pane of one tab: the Details table and the icon and list views of the
// open folder over the pane's filter-and-sort proxy of the window's shared
// file-system model, and the result views of a deep search.
#pragma once

#include "pane/dnd.h"
#include "pane/file_icons.h"
#include "pane/filter_proxy.h"

#include <QHash>
#include <QItemSelection>
#include <QListView>
#include <QPointer>
#include <QStringList>
#include <QTreeView>
#include <QWidget>

class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTimer;
class QUrl;

namespace corvel {

class ThumbnailCache;
struct SearchHit;

class FilePane;

// The Details table of a folder.
class DetailsView : public DropMixin<QTreeView> {
    Q_OBJECT
public:
    explicit DetailsView(FilePane* pane);
    QString pane_folder() const override;
    FolderModel* source_model() const override;
    FilePane* pane() const { return _pane; }
    // Opens an editor on `index`; false when none could be opened.
    bool start_edit(const QModelIndex& index);
    // Selects every row of the open folder as one range.
    void selectAll() override;
    void setSelectionModel(QItemSelectionModel* selection) override;

Q_SIGNALS:
    void files_dropped(const QStringList& sources, const QString& destination, Transfer action);

protected:
    // Drops become requests (dnd.h), never file work of the model.
    void emit_files_dropped(const QStringList& sources, const QString& destination,
                            Transfer action) override;
    // Details of many rows at once (a listing filling them in) repaint what
    // is shown, rather than working out where each changed row lies.
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QList<int>& roles = QList<int>()) override;

private:
    FilePane* _pane;
    QItemSelectionModel* _header_selection = nullptr;
};

// The icon and list views of a folder.
class IconsView : public DropMixin<QListView> {
    Q_OBJECT
public:
    explicit IconsView(FilePane* pane);
    QString pane_folder() const override;
    FolderModel* source_model() const override;
    FilePane* pane() const { return _pane; }
    bool start_edit(const QModelIndex& index);
    // Applies a view mode key ("xlarge", "large", "medium", anything else: list).
    void apply_mode(const QString& mode);

Q_SIGNALS:
    void files_dropped(const QStringList& sources, const QString& destination, Transfer action);

protected:
    // Drops become requests (dnd.h), never file work of the model.
    void emit_files_dropped(const QStringList& sources, const QString& destination,
                            Transfer action) override;
    // A selection of many items repaints what is shown rather than asking
    // where each item lies.
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QList<int>& roles = QList<int>()) override;

private:
    FilePane* _pane;
};

// The widget inside one tab.
class FilePane : public QWidget {
    Q_OBJECT
public:
    explicit FilePane(FolderModel* source_model, QWidget* parent = nullptr,
                      ThumbnailCache* thumbs = nullptr);
    ~FilePane() override;

    QString current_path() const { return _path; }
    void set_path(const QString& path);
    void set_view_mode(const QString& mode);
    QAbstractItemView* focus_view() const;
    void set_filter_text(const QString& text);
    QString filter_text() const;
    QStringList selected_paths() const;
    // How many entries of the open folder are selected, and the sum of their
    // own sizes (entry_size of the proxy), kept from each change of the
    // selection rather than summed again over all of it.
    int selection_count();
    qint64 selection_size();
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

    // The result list of a deep search (results.cpp).
    void begin_results(const QString& root);
    // One row per match, in order, as the search read it; paths (as the
    // file system gave them, or as text) are read here.
    void add_results(const QList<SearchHit>& hits);
    void add_results(const QList<QByteArray>& paths);
    void add_results(const QStringList& paths);
    void end_results();
    int result_count() const;
    void _show_results_view();
    void _on_result_activate(const QModelIndex& index);
    // A preview arrived: a result row of that path shows it as its icon.
    void _result_thumb_arrived(const QString& path);

    // The paths of the rows the cloud marks are asked for: a folder view's
    // row, a result row; empty for none.
    QString from_proxy(const QModelIndex& index) const;
    QString from_results(const QModelIndex& index) const;
    // Repaints the shown view, so that its marks are asked again.
    void _repaint_marks();

    void _on_activate(const QModelIndex& index);

    FolderModel* source_model;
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
    // Repaints the marks while the open folder is a network or cloud one.
    QTimer* _cloud_timer = nullptr;
    // What the status bar should say about the last forced move; the window
    // shows it (once) when this pane is the current one.
    QString vanished_notice;

Q_SIGNALS:
    void path_changed(const QString& path);
    void open_requested(const QString& path);
    // A result whose path is not text is activated: the system opens it.
    void open_url_requested(const QUrl& url);
    void selection_changed();
    void context_menu_requested(const QPoint& global_pos);
    void files_dropped(const QStringList& sources, const QString& destination, Transfer action);
    // The open folder `gone` vanished; the pane now shows `shown`.
    void folder_vanished(const QString& gone, const QString& shown);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _build_results();
    // Shows the folder view of the view mode, with the keyboard or without.
    void _show_folder_view(bool take_focus);
    QModelIndex _view_root() const;
    // The Trash record columns are shown in a Trash folder only.
    void _show_trash_columns();
    void _watch(const QString& path);
    void _schedule_check();
    void _on_rows_leaving(const QModelIndex& parent, int first, int last);
    int _tally(const QItemSelection& selection, qint64* bytes) const;
    void _on_selection_delta(const QItemSelection& selected, const QItemSelection& deselected);
    void _check_selection_totals();

    QString _path;
    QString _watched;
    QString _watched_parent;
    bool _watch_held = false;  // the watcher took _watched
    bool _check_pending = false;
    bool _check_on_show = false;
    int _sel_count = 0;
    qint64 _sel_bytes = 0;
    bool _sel_dirty = true;  // recount when next asked
};

}  // namespace corvel
