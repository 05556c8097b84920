// The main window: one shared file-system model, tabs of file panes, and the
// commands that act on them. The implementation is split by group of methods:
// mainwindow.cpp (frame and tabs), mainwindow_navigation.cpp,
// mainwindow_commands.cpp (clipboard, paste and drops), mainwindow_open.cpp
// (files and folders handed on), mainwindow_context.cpp (the right-click
// menus), mainwindow_keys.cpp, mainwindow_edit.cpp (rename, new items, undo
// and redo), mainwindow_trash.cpp, mainwindow_status.cpp,
// mainwindow_archive.cpp and mainwindow_menus.cpp (toolbar, menus and
// shortcuts).
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "fileops/copy_worker.h"
#include "fileops/undo.h"
#include "system/appinfo.h"
#include "system/records.h"

#include <QColor>
#include <QKeySequence>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QTabWidget;
class QThread;
class QToolBar;
class QToolButton;

namespace corvel {

class Breadcrumb;
class ClickThroughMenu;
class FilePane;
class Sidebar;
class ThumbnailCache;
class UnzipWorker;
class ZipWorker;

// How many applications an "Open with" menu lists.
inline constexpr int OPEN_WITH_MAX = 18;
// When the window asks again for the cloud mark of a file it opened (ms).
inline constexpr int CLOUD_RECHECK_MS[] = {1500, 4000, 9000};

struct ViewMode {
    QString label;
    QString key;
};

// The pane's view modes, in the order the view box and the View menu list them.
inline const QList<ViewMode> VIEW_MODES = {
    {QStringLiteral("Details"), QStringLiteral("details")},
    {QStringLiteral("Extra large icons"), QStringLiteral("xlarge")},
    {QStringLiteral("Large icons"), QStringLiteral("large")},
    {QStringLiteral("Medium icons"), QStringLiteral("medium")},
    {QStringLiteral("List"), QStringLiteral("list")},
};

// Names the application menu (macOS); does nothing elsewhere. Call before the
// application object exists.
void set_app_name(const QString& name);

// With PELLO_SHOT set and not empty, saves a PNG of `window` to that path after
// PELLO_SHOT_MS milliseconds (2500 when unset or not a whole number) and quits
// the application. Returns whether the hook was armed.
bool arm_screenshot_hook(QWidget* window);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const QString& start_path = QString(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- Frame and tabs (mainwindow.cpp)
    static MainWindow* open_new_window(const QString& folder);
    // The windows opened by open_new_window that still exist.
    static QList<MainWindow*> open_windows();
    // Destroys every window of open_windows (at the end of the program).
    static void close_all_windows();

    FilePane* new_tab(const QString& path = QString(), bool focus = true);
    void close_tab(int index);
    void close_current_tab();
    void next_tab(int step = 1);
    FilePane* pane() const;
    QString path() const;
    void _refresh_tab_bar();
    void _on_tab_changed(int index);
    void _on_path_changed(const QString& path, FilePane* pane);
    void _apply_filter();
    // Shows, once, what a pane said about its folder vanishing.
    void _show_notice(FilePane* pane);
    // File > Quit: every window closes as its close button closes it, so the
    // program ends as it does after its last window, running jobs waited for.
    static void quit_program();

    // ---- Navigation (mainwindow_navigation.cpp)
    void navigate(const QString& path, bool record = true);
    void go_back();
    void go_forward();
    void go_up();
    void refresh();
    void toggle_hidden(bool on);
    // View > Show Previews: previews on or off in every tab.
    void toggle_previews(bool on);
    void _on_search_changed(const QString& text);
    void stop_deep_search();
    void _update_nav_buttons();

    // ---- Commands (mainwindow_commands.cpp)
    // Connects the menu actions of the commands to their methods.
    void _connect_commands();
    // The selected paths of the current pane; the open folder when nothing is selected.
    QStringList selection() const;
    QStringList _targets() const;
    void cut();
    void copy();
    void copy_path();
    // Pastes into `dest_dir`, or into the open folder when it is empty.
    void paste(const QString& dest_dir = QString());
    void _do_cut(const QStringList& targets);
    void _do_copy(const QStringList& targets);
    void _do_copy_path(const QStringList& targets);
    // Cut (a move) or Copy of `targets` to the clipboard.
    void _to_clipboard(Transfer op, const QStringList& targets);
    // A picture of `path` at most `size` pixels square: its finished preview
    // when the window has one, else the system's icon for the file.
    QPixmap _preview_pixmap(const QString& path, int size = 64) const;
    // A copy or move job has ended: `plan` holds the rows that were written.
    void _after_job(const QStringList& written, const QList<PlanRow>& plan, Transfer op);
    // Files dropped on a folder view or a sidebar row: a copy or move job.
    void _on_files_dropped(const QStringList& sources, const QString& destination,
                           Transfer action);
    // The latest copy or move job started by this window (it runs on its own
    // and outlives the window; see dialogs/job_runner.h).
    QPointer<FileOpWorker> _active_worker;

    // ---- Open and Open with (mainwindow_open.cpp)
    // Connects the File menu's Reveal and Properties.
    void _connect_open_actions();
    // Opens one file with its default application, and asks for its cloud
    // mark again while the system fetches it.
    void _open_file(const QString& path);
    void _recheck_cloud(const QString& path);
    // A folder among the targets opens in this tab (the first one, nothing
    // else); otherwise every target opens as a file.
    void _open_targets(const QStringList& targets);
    // One tab per folder, added at the end behind the current one.
    void _do_new_tab(const QStringList& folders);
    void _do_new_window(const QStringList& folders);
    // Shows the first target in the desktop's file manager.
    void _do_reveal(const QStringList& targets);
    // The Properties window of the targets, modal; returns when it is closed.
    void _do_properties(const QStringList& targets);
    // Fills an "Open with" menu for one file: its applications (the first
    // OPEN_WITH_MAX, the default first), "Always open with" with the same
    // ones, and "Other...".
    void _fill_open_with(QMenu* menu, const QString& target);
    void _choose_other_app(const QString& target);
    void _set_default_app(const QString& target, const QString& app_path, const QString& app_name);
    // Terminal here: a terminal in `folder`.
    void _open_terminal(const QString& folder);
    // A link for the browser (the Help menu's pages).
    void _open_link(const QString& url);
    // What a failed hand-off tells the user: a warning titled `title`, also
    // when it arrives after this window has gone.
    HandOffFailed _tell_failure(const QString& title);

    // ---- Context menus (mainwindow_context.cpp) and keys (mainwindow_keys.cpp)
    // The menu of files and folders: `source` says where they were clicked,
    // "pane" (a file list) or the sidebar's kind of row ("folder", "quick",
    // "volume", "location", "trash"). Made, not shown; the caller owns it.
    ClickThroughMenu* _item_menu(const QStringList& targets, const QString& source = QStringLiteral("pane"));
    // The menu of the open folder, for a click where nothing is selected.
    ClickThroughMenu* _background_menu();
    // Shows the item menu of the current pane's selection, or the open
    // folder's menu, and returns when it has closed.
    void _show_pane_menu(const QPoint& global_pos);
    void _show_sidebar_menu(const QString& path, const QString& kind, const QPoint& global_pos);
    // Those of `targets` that are still there (and folders, with
    // `folders_only`); the others are told in one warning titled `title`.
    QStringList _still_there(const QStringList& targets, const QString& title, bool folders_only = false);

    // ---- Rename, New Folder, New Text Document, Undo and Redo (mainwindow_edit.cpp)
    // Renames the first selected item: in the list's own editor when the
    // pane can open it, else through the "Rename" box.
    void rename_selection();
    // Renames `target` (in the list when `in_pane` and the pane can, else
    // through the box); an empty target with no editor does nothing.
    void _do_rename(const QString& target, bool in_pane);
    // The model renamed an item in place.
    void _on_file_renamed(const QString& folder, const QString& old_name, const QString& new_name);
    // Makes a folder in `in_folder`, or in the open folder, and selects it.
    void new_folder(const QString& in_folder = QString());
    // Makes an empty text document in the open folder and selects it.
    void new_text_file();
    // The Undo and Redo entries follow the undo history.
    void _refresh_undo_action();
    void undo_last();
    void redo_last();
    // Carries out a replay taken off the history: its steps on a job, then
    // _apply_history with `what` ("Undo" or "Redo").
    void _run_replay(Replay replay, const QString& what);
    // The end of an undo or redo: its problems in a box titled "{what} had
    // trouble", its message in the status bar, the pane refreshed.
    void _apply_history(const HistoryResult& result, const QString& what);
    // Connects Rename, New Folder, New Text Document, Undo and Redo.
    void _connect_edit_commands();
    // Whether an undo or redo is being carried out (its steps run as a job).
    bool replaying() const { return _replaying; }

    // The undo history of this window's file jobs.
    UndoStack undo_stack;
    // The latest undo or redo job of this window.
    QPointer<ReplayJob> _active_replay;
    bool _replaying = false;

    // ---- Trash (mainwindow_trash.cpp)
    // Connects Move to Trash, Empty Trash, Restore and Restore to....
    void _connect_trash_actions();
    // Delete, Ctrl+Backspace and Move to Trash; with `permanent` (Shift held)
    // the delete is final after one question.
    void delete_selection(bool permanent = false);
    // Moves `targets` to the Trash at once, or asks once and erases them for
    // good. Items already inside the Trash can only be erased: for them a
    // move to the Trash is the permanent delete.
    void _do_delete(const QStringList& targets, bool permanent);
    // Takes the targets that lie inside the Trash out of it: back to where
    // they came from, or with `ask` ("Restore to...") into a folder the user
    // picks, keeping their Trash names.
    void _do_restore(const QStringList& targets, bool ask = false);
    // Asks once and erases everything in the home Trash.
    void empty_trash();
    // A permanent delete has ended: a pane whose folder went with it shows
    // the nearest folder above it that is still there.
    void _after_erase();
    // Restore and Restore to... are offered while the selection lies in the Trash.
    void _update_trash_actions();

    // ---- Status bar (mainwindow_status.cpp)
    void _build_status_bar();
    void _update_status();

    // ---- Zip archives (mainwindow_archive.cpp)
    void _do_compress(const QStringList& targets);
    void _do_extract(const QStringList& targets);
    void _after_zip(const QString& made);
    void _after_extract(const QString& made);
    // Connects the File menu's "Compress to .zip" and "Extract Here".
    void _connect_archive_actions();

    QFileSystemModel* model = nullptr;
    // Previews for this window's panes.
    ThumbnailCache* thumbs = nullptr;
    Sidebar* sidebar = nullptr;
    QTabWidget* tabs = nullptr;
    QToolButton* _new_tab_button = nullptr;
    // What a Paste of the clipboard's items does: a move after Cut.
    Transfer _clip_op = Transfer::Copy;
    QStringList _clip_files;
    bool _show_hidden = false;
    // A pane showed a folder below a hidden one (the Trash lies in .local).
    bool _below_hidden = false;
    // The running deep search of this window, at most one.
    QPointer<QThread> _search_worker;
    QLabel* status_left = nullptr;
    QLabel* status_right = nullptr;
    // The latest zip and unzip jobs of this window.
    QPointer<ZipWorker> _active_zip;
    QPointer<UnzipWorker> _active_unzip;

    // ---- Toolbar, menus and shortcuts (mainwindow_menus.cpp)
    void _build_toolbar();
    // An action whose shortcuts fire only while the focus is in a file list
    // (inside `tabs`), so text fields keep their own editing keys.
    QAction* _pane_action(const QString& text, const std::function<void()>& slot,
                          const QList<QKeySequence>& shortcuts);
    void _build_menus();
    void _build_help_menu(QMenuBar* bar);
    QColor _toolbar_colour() const;
    void _update_toolbar_icons();
    void _sync_view_box();
    void show_about();
    void report_problem();

    QToolBar* toolbar = nullptr;
    Breadcrumb* crumbs = nullptr;
    QLineEdit* search = nullptr;
    QComboBox* view_box = nullptr;
    // File
    QAction* act_new_window = nullptr;
    QAction* act_new_tab = nullptr;
    QAction* act_close_tab = nullptr;
    QAction* act_open = nullptr;
    QAction* act_new_folder = nullptr;
    QAction* act_new_file = nullptr;
    QAction* act_compress = nullptr;
    QAction* act_extract = nullptr;
    QAction* act_reveal = nullptr;
    QAction* act_props = nullptr;
    QAction* act_empty_trash = nullptr;
    QAction* act_restore = nullptr;
    QAction* act_restore_to = nullptr;
    QAction* act_quit = nullptr;
    // Edit
    QAction* act_undo = nullptr;
    QAction* act_redo = nullptr;
    QAction* act_cut = nullptr;
    QAction* act_copy = nullptr;
    QAction* act_paste = nullptr;
    QAction* act_select_all = nullptr;
    QAction* act_copy_path = nullptr;
    QAction* act_rename = nullptr;
    QAction* act_delete = nullptr;
    // View
    QAction* act_hidden = nullptr;
    QAction* act_previews = nullptr;
    // Go
    QAction* act_back = nullptr;
    QAction* act_forward = nullptr;
    QAction* act_up = nullptr;
    QAction* act_refresh = nullptr;
    QAction* act_next_tab = nullptr;
    QAction* act_prev_tab = nullptr;
    QAction* act_address = nullptr;
    QAction* act_find = nullptr;
    // Help
    QAction* act_about = nullptr;
    QAction* act_manual = nullptr;
    QAction* act_report = nullptr;
    QAction* act_licence = nullptr;
    QAction* act_privacy = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The plain keys of the file lists (mainwindow_keys.cpp).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Stops the preview jobs for good (window closed, or the program quits).
    void _stop_previews();
};

}  // namespace corvel
