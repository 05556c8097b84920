// The toolbar, the menu bar and their shortcuts.
#include "app/mainwindow.h"

#include "dialogs/about.h"
#include "pane/breadcrumb.h"
#include "pane/icons.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "system/services.h"
#include "system/words.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolBar>

namespace corvel {

namespace {

// Every shortcut once, in order (the platform's Refresh may be F5 itself).
QList<QKeySequence> unique(const QList<QKeySequence>& keys)
{
    QList<QKeySequence> out;
    for (const QKeySequence& k : keys)
        if (!k.isEmpty() && !out.contains(k))
            out.append(k);
    return out;
}

QList<QKeySequence> keys(std::initializer_list<const char*> texts)
{
    QList<QKeySequence> out;
    for (const char* t : texts)
        out.append(QKeySequence(QString::fromLatin1(t)));
    return out;
}

}  // namespace

// Creates the four navigation actions, the address breadcrumb, the search box and the view box, in
// toolbar order. `_build_menus` later adds `act_back`, `act_forward`, `act_up` and `act_refresh`
// to the Go menu, so this has to run first.
void MainWindow::_build_toolbar()
{
    toolbar = new QToolBar(QStringLiteral("Navigation"), this);
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(20, 20));
    addToolBar(toolbar);

    act_back = new QAction(QStringLiteral("Back"), this);
    act_back->setShortcuts(keys({"Alt+Left", "Ctrl+["}));
    connect(act_back, &QAction::triggered, this, [this] { go_back(); });
    act_forward = new QAction(QStringLiteral("Forward"), this);
    act_forward->setShortcuts(keys({"Alt+Right", "Ctrl+]"}));
    connect(act_forward, &QAction::triggered, this, [this] { go_forward(); });
    act_up = new QAction(QStringLiteral("Up one level"), this);
    act_up->setShortcuts(keys({"Alt+Up"}));
    connect(act_up, &QAction::triggered, this, [this] { go_up(); });
    act_refresh = new QAction(QStringLiteral("Refresh"), this);
    // F5 comes first, followed by the platform's Refresh key; `unique` drops the second when both
    // are F5, and drops an empty one.
    act_refresh->setShortcuts(unique({QKeySequence(QStringLiteral("F5")), QKeySequence(QKeySequence::Refresh)}));
    connect(act_refresh, &QAction::triggered, this, [this] { refresh(); });
    for (QAction* a : {act_back, act_forward, act_up, act_refresh})
        toolbar->addAction(a);
    // The icons are drawn in the palette's text colour, and `changeEvent` draws them again when
    // the palette changes.
    _update_toolbar_icons();

    toolbar->addSeparator();

    crumbs = new Breadcrumb(this);
    // The breadcrumb reports a clicked or typed folder, and `navigate` records it in the pane's
    // history.
    connect(crumbs, &Breadcrumb::navigate, this, [this](const QString& target) { navigate(target); });
    // After a typed address (or Escape) the keys go to the file list again.
    connect(crumbs, &Breadcrumb::edit_done, this, [this] {
        if (FilePane* p = pane())
            p->focus_view()->setFocus(Qt::OtherFocusReason);
    });
    toolbar->addWidget(crumbs);

    search = new QLineEdit(this);
    search->setPlaceholderText(QStringLiteral("Search this folder"));
    search->setClearButtonEnabled(true);
    search->setFixedWidth(220);
    search->setToolTip(QStringLiteral("Type to filter this folder. Press Return to search every folder below it."));
    // Every edit filters the open folder at once. Return starts the deep search of the folders
    // below it.
    connect(search, &QLineEdit::textChanged, this, &MainWindow::_on_search_changed);
    connect(search, &QLineEdit::returnPressed, this, &MainWindow::start_deep_search);
    toolbar->addWidget(search);

    view_box = new QComboBox(this);
    // The item data is the mode's key, and row i is `VIEW_MODES` entry i. The View menu's
    // Ctrl+number actions and `_sync_view_box` both rely on this.
    for (const ViewMode& mode : VIEW_MODES)
        view_box->addItem(mode.label, mode.key);
    // The index is -1 only when the box has no current row, so the guard skips setting the pane's
    // mode then.
    connect(view_box, &QComboBox::currentIndexChanged, this, [this](int i) {
        FilePane* p = pane();
        if (p && i >= 0)
            p->set_view_mode(view_box->itemData(i).toString());
    });
    toolbar->addWidget(view_box);
}

// Builds an action whose shortcut works only while focus is inside the tab widget, so Ctrl+C or
// Ctrl+A typed in the search box or address editor stays with that editor. An empty slot leaves
// the action unconnected for other code to connect. The caller adds the action to a menu itself.
QAction* MainWindow::_pane_action(const QString& text, const std::function<void()>& slot,
                                  const QList<QKeySequence>& shortcuts)
{
    auto* action = new QAction(text, this);
    action->setShortcuts(shortcuts);
    // Adding the action to `tabs` in the next step is what makes the shortcut live under this
    // context.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    if (slot)
        connect(action, &QAction::triggered, this, slot);
    tabs->addAction(action);
    return action;
}

void MainWindow::_build_menus()
{
    QMenuBar* bar = menuBar();
    // Menu actions get the default window-wide shortcut context and no connection; the callers
    // connect the ones they carry out.
    auto window_action = [this](QMenu* menu, const QString& text, const QList<QKeySequence>& shortcuts = {}) {
        auto* action = new QAction(text, this);
        action->setShortcuts(shortcuts);
        menu->addAction(action);
        return action;
    };

    // ---- File
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    act_new_window = window_action(file, QStringLiteral("New Window"), keys({"Ctrl+N"}));
    connect(act_new_window, &QAction::triggered, this, [this] { open_new_window(path()); });
    act_new_tab = window_action(file, QStringLiteral("New Tab"), keys({"Ctrl+T"}));
    connect(act_new_tab, &QAction::triggered, this, [this] { new_tab(); });
    act_close_tab = window_action(file, QStringLiteral("Close Tab"), keys({"Ctrl+W"}));
    connect(act_close_tab, &QAction::triggered, this, [this] { close_current_tab(); });
    file->addSeparator();
    act_open = window_action(file, QStringLiteral("Open"));
    connect(act_open, &QAction::triggered, this, [this] {
        if (FilePane* p = pane())
            p->open_current();
    });
    // The file commands below are connected by the units that carry them out.
    act_new_folder = window_action(file, QStringLiteral("New Folder"), keys({"Ctrl+Shift+N"}));
    act_new_file = window_action(file, QStringLiteral("New Text Document"));
    act_compress = window_action(file, QStringLiteral("Compress to .zip"));
    act_extract = window_action(file, QStringLiteral("Extract Here"));
    file->addSeparator();
    // Reveal and Properties are connected with the other hand-offs.
    act_reveal = window_action(file, words().reveal);
    act_props = window_action(file, QStringLiteral("Properties"), keys({"Alt+Return", "Ctrl+I"}));
    file->addSeparator();
    act_empty_trash = window_action(file, QStringLiteral("Empty Trash"));
    act_restore = window_action(file, QStringLiteral("Restore"));
    act_restore_to = window_action(file, QStringLiteral("Restore to..."));
    // The trash actions' state is worked out only when the menu is about to open.
    connect(file, &QMenu::aboutToShow, this, [this] { _update_trash_actions(); });
    // Linux has no application menu: without this entry closing every window
    // would be the only way out. On macOS the role moves it to the
    // application menu.
    file->addSeparator();
    act_quit = window_action(file, QStringLiteral("Quit"), keys({"Ctrl+Q"}));
    act_quit->setMenuRole(QAction::QuitRole);
    connect(act_quit, &QAction::triggered, this, [] { quit_program(); });

    // ---- Edit
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    // Undo and Redo start disabled and are enabled only when there is something to undo or redo.
    act_undo = window_action(edit, QStringLiteral("Undo"), keys({"Ctrl+Z", "Meta+Z"}));
    act_undo->setEnabled(false);
    act_redo = window_action(edit, QStringLiteral("Redo"), keys({"Ctrl+Y", "Ctrl+Shift+Z"}));
    act_redo->setEnabled(false);
    edit->addSeparator();
    // These are left unconnected here; the file commands connect them.
    act_cut = _pane_action(QStringLiteral("Cut"), {}, keys({"Ctrl+X", "Meta+X"}));
    act_copy = _pane_action(QStringLiteral("Copy"), {}, keys({"Ctrl+C", "Meta+C"}));
    act_paste = _pane_action(QStringLiteral("Paste"), {}, keys({"Ctrl+V", "Meta+V"}));
    edit->addActions({act_cut, act_copy, act_paste});
    edit->addSeparator();
    act_select_all = _pane_action(
        QStringLiteral("Select All"),
        [this] {
            if (FilePane* p = pane())
                p->select_all();
        },
        keys({"Ctrl+A", "Meta+A"}));
    act_copy_path = _pane_action(QStringLiteral("Copy as Path"), {}, keys({"Ctrl+Shift+C"}));
    edit->addActions({act_select_all, act_copy_path});
    act_rename = window_action(edit, QStringLiteral("Rename"));
    // The Edit menu updates the trash actions too, as the File menu does.
    connect(edit, &QMenu::aboutToShow, this, [this] { _update_trash_actions(); });
    act_delete = window_action(edit, QStringLiteral("Move to Trash"));

    // ---- View
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    for (int i = 0; i < VIEW_MODES.size(); ++i) {
        // The first mode gets Ctrl+1, the second Ctrl+2, and so on, following the order of
        // `VIEW_MODES`.
        QAction* mode = window_action(view, VIEW_MODES.at(i).label, {QKeySequence(QStringLiteral("Ctrl+%1").arg(i + 1))});
        // The view box sets the mode on the current pane; a row it already
        // shows changes nothing.
        connect(mode, &QAction::triggered, this, [this, i] { view_box->setCurrentIndex(i); });
    }
    view->addSeparator();
    // Unchecked at start, matching a window that hides hidden files. Calling `setChecked(false)`
    // on a fresh action emits no toggle.
    act_hidden = window_action(view, QStringLiteral("Show Hidden Files"), keys({"Ctrl+Shift+."}));
    act_hidden->setCheckable(true);
    act_hidden->setChecked(false);
    connect(act_hidden, &QAction::toggled, this, [this](bool on) { toggle_hidden(on); });
    act_previews = window_action(view, QStringLiteral("Show Previews"));
    act_previews->setCheckable(true);
    // The check is set before the connection is made, so building the menu does not call
    // `toggle_previews`.
    act_previews->setChecked(true);
    connect(act_previews, &QAction::toggled, this, [this](bool on) { toggle_previews(on); });

    // ---- Go
    QMenu* go = bar->addMenu(QStringLiteral("&Go"));
    go->addActions({act_back, act_forward, act_up, act_refresh});
    go->addSeparator();
    // The argument is the step: +1 moves to the next tab, -1 to the previous one.
    act_next_tab = window_action(go, QStringLiteral("Next Tab"), keys({"Ctrl+Tab", "Meta+Tab"}));
    connect(act_next_tab, &QAction::triggered, this, [this] { next_tab(1); });
    act_prev_tab = window_action(go, QStringLiteral("Previous Tab"), keys({"Ctrl+Shift+Tab"}));
    connect(act_prev_tab, &QAction::triggered, this, [this] { next_tab(-1); });
    go->addSeparator();
    act_address = window_action(go, QStringLiteral("Address Bar"), keys({"Ctrl+L", "Alt+D"}));
    connect(act_address, &QAction::triggered, this, [this] { crumbs->start_edit(); });
    act_find = window_action(go, QStringLiteral("Search Box"), keys({"Ctrl+F", "Ctrl+E"}));
    // Selecting the old text means typing replaces it. The new text then filters through
    // `_on_search_changed`.
    connect(act_find, &QAction::triggered, this, [this] {
        search->setFocus(Qt::ShortcutFocusReason);
        search->selectAll();
    });
    go->addSeparator();
    // Each row's path is copied into its own lambda, so every entry goes to its own folder.
    for (const LocationRow& row : QUICK_ACCESS()) {
        QAction* place = window_action(go, menu_text(row.label));
        const QString folder = row.path;
        connect(place, &QAction::triggered, this, [this, folder] { navigate(folder); });
    }
    QAction* terminal = window_action(go, QStringLiteral("Terminal here"));
    connect(terminal, &QAction::triggered, this, [this] { _open_terminal(path()); });

    _build_help_menu(bar);
}

void MainWindow::_build_help_menu(QMenuBar* bar)
{
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    // With the About role, macOS moves this entry to the application menu.
    act_about = help->addAction(QStringLiteral("About ") + APP_NAME);
    act_about->setMenuRole(QAction::AboutRole);
    connect(act_about, &QAction::triggered, this, [this] { show_about(); });
    help->addSeparator();
    act_manual = help->addAction(QStringLiteral("Manual"));
    // F1 opens the manual page.
    act_manual->setShortcut(QKeySequence(QStringLiteral("F1")));
    connect(act_manual, &QAction::triggered, this, [this] { _open_link(MANUAL_URL); });
    act_report = help->addAction(QStringLiteral("Report a Problem..."));
    connect(act_report, &QAction::triggered, this, [this] { report_problem(); });
    help->addSeparator();
    act_licence = help->addAction(QStringLiteral("Licence"));
    connect(act_licence, &QAction::triggered, this, [this] { _open_link(LICENCE_URL); });
    act_privacy = help->addAction(QStringLiteral("Privacy"));
    connect(act_privacy, &QAction::triggered, this, [this] { _open_link(PRIVACY_URL); });
}

// The active WindowText colour matches the menu text, so the icons follow light and dark palettes.
QColor MainWindow::_toolbar_colour() const
{
    return palette().color(QPalette::Active, QPalette::WindowText);
}

void MainWindow::_update_toolbar_icons()
{
    // A palette change can arrive before `_build_toolbar` has made the actions, so nothing is
    // drawn until all four exist.
    if (!act_back || !act_forward || !act_up || !act_refresh)
        return;
    const QColor colour = _toolbar_colour();
    act_back->setIcon(chevron(QStringLiteral("left"), colour));
    act_forward->setIcon(chevron(QStringLiteral("right"), colour));
    act_up->setIcon(chevron(QStringLiteral("up"), colour));
    act_refresh->setIcon(reload_icon(colour));
}

void MainWindow::changeEvent(QEvent* event)
{
    // Both a window palette change and an application palette change redraw the icons. The event
    // then goes on to the base class as usual.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        _update_toolbar_icons();
    QMainWindow::changeEvent(event);
}

// Sets the view box to the current pane's mode, for example after a tab switch. A mode not found
// in `VIEW_MODES` leaves the box as it is.
void MainWindow::_sync_view_box()
{
    const FilePane* p = pane();
    if (!view_box || !p)
        return;
    for (int i = 0; i < VIEW_MODES.size(); ++i) {
        if (VIEW_MODES.at(i).key == p->view_mode) {
            // Blocking signals keeps the box from calling `set_view_mode` back on the pane it is
            // only mirroring.
            const QSignalBlocker quiet(view_box);
            view_box->setCurrentIndex(i);
            return;
        }
    }
}

void MainWindow::show_about()
{
    // The dialog is modal and lives on the stack, so it is destroyed when `exec` returns.
    AboutDialog box(this);
    box.exec();
}

void MainWindow::report_problem()
{
    // Modal like About, the report dialog is destroyed when `exec` returns.
    ReportDialog dialog(this);
    dialog.exec();
}

}  // namespace corvel
