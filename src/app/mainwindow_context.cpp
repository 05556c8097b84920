// The right-click menus: one item menu for files and folders wherever they
// are clicked (the file lists and the sidebar's rows), and a menu for the open
// folder when nothing is selected. Menus are made anew each time and act on
// the targets they were made for, never on what is selected when an entry is
// chosen; an entry finds out first which of its targets are still there.
#include "app/mainwindow.h"

#include "dialogs/questions.h"
#include "fileops/archive.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "sidebar/sidebar.h"
#include "system/paths.h"
#include "system/services.h"
#include "system/words.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvel {

namespace {

// The kinds of item menu: where the click came from.
const QString SOURCE_PANE = QStringLiteral("pane");
const QString SOURCE_FOLDER = QStringLiteral("folder");
const QString SOURCE_QUICK = QStringLiteral("quick");
const QString SOURCE_TRASH = QStringLiteral("trash");

bool is_folder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// A command's name for its boxes: the entry's text without its dots.
QString command_title(const QString& entry)
{
    QString title = entry;
    while (title.endsWith(QLatin1Char('.')))
        title.chop(1);
    return title;
}

}  // namespace

QStringList MainWindow::_still_there(const QStringList& targets, const QString& title, bool folders_only)
{
    QStringList there;
    QStringList failures;
    for (const QString& target : targets) {
        // The entry itself, not what a symbolic link points to: a link whose
        // target went is still an item that can be acted on.
        struct stat st {};
        int error = 0;
        if (::lstat(encode_path(target).constData(), &st) != 0)
            error = errno;
        else if (folders_only && !QFileInfo(target).isDir())
            error = ENOTDIR;
        if (error == 0) {
            there.append(target);
            continue;
        }
        failures.append(shown_name(target) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!failures.isEmpty())
        questions().warn(this, title, failures.mid(0, 10).join(QLatin1Char('\n')));
    return there;
}

namespace {

// Adds an entry that runs `run` with those of `targets` that are still there
// (folders only when `folders_only`), and tells about the others.
template <typename Run>
QAction* add_entry(MainWindow* window, QMenu* menu, const QString& text, const QStringList& targets,
                   bool folders_only, Run run)
{
    QAction* action = menu->addAction(menu_text(text));
    QPointer<MainWindow> self(window);
    QObject::connect(action, &QAction::triggered, window, [self, text, targets, folders_only, run] {
        if (!self)
            return;
        const QStringList there = self->_still_there(targets, command_title(text), folders_only);
        if (!there.isEmpty())
            run(there);
    });
    return action;
}

}  // namespace

ClickThroughMenu* MainWindow::_item_menu(const QStringList& targets, const QString& source)
{
    auto* menu = new ClickThroughMenu(this);
    if (source == SOURCE_TRASH) {
        QAction* open = menu->addAction(QStringLiteral("Open"));
        connect(open, &QAction::triggered, this, [this] { navigate(TRASH()); });
        QAction* empty = menu->addAction(QStringLiteral("Empty Trash"));
        connect(empty, &QAction::triggered, this, [this] { empty_trash(); });
        return menu;
    }

    QStringList folders;
    for (const QString& target : targets)
        if (is_folder(target))
            folders.append(target);
    const QString single = targets.size() == 1 ? targets.first() : QString();
    const bool single_folder = !single.isEmpty() && folders.size() == 1;
    const bool editable = source == SOURCE_PANE || source == SOURCE_FOLDER;
    const bool quick_item = source == SOURCE_QUICK;
    const bool inside_trash =
        !targets.isEmpty() && std::all_of(targets.cbegin(), targets.cend(), [](const QString& t) { return in_trash(t); });

    add_entry(this, menu, QStringLiteral("Open"), targets, false,
              [this](const QStringList& there) { _open_targets(there); });
    if (!folders.isEmpty()) {
        add_entry(this, menu, QStringLiteral("Open in new tab"), folders, true,
                  [this](const QStringList& there) { _do_new_tab(there); });
        add_entry(this, menu, QStringLiteral("Open in new window"), folders, true,
                  [this](const QStringList& there) { _do_new_window(there); });
    }
    if (!single.isEmpty() && !single_folder)
        _fill_open_with(menu->add_submenu(QStringLiteral("Open with")), single);
    add_entry(this, menu, words().reveal, targets, false,
              [this](const QStringList& there) { _do_reveal(there); });
    if (!folders.isEmpty())
        add_entry(this, menu, QStringLiteral("Terminal here"), {folders.first()}, true,
                  [this](const QStringList& there) { _open_terminal(there.first()); });
    menu->addSeparator();

    if (editable) {
        add_entry(this, menu, QStringLiteral("Compress to .zip"), targets, false,
                  [this](const QStringList& there) { _do_compress(there); });
        if (!single.isEmpty() && is_archive(single))
            add_entry(this, menu, QStringLiteral("Extract here"), targets, false,
                      [this](const QStringList& there) { _do_extract(there); });
        add_entry(this, menu, QStringLiteral("Cut"), targets, false,
                  [this](const QStringList& there) { _do_cut(there); });
        add_entry(this, menu, QStringLiteral("Copy"), targets, false,
                  [this](const QStringList& there) { _do_copy(there); });
    }
    add_entry(this, menu, QStringLiteral("Copy as Path"), targets, false,
              [this](const QStringList& there) { _do_copy_path(there); });
    if (single_folder && !quick_item)
        add_entry(this, menu, QStringLiteral("Paste into folder"), {single}, true,
                  [this](const QStringList& there) { paste(there.first()); });
    menu->addSeparator();

    if (single_folder && quick_item) {
        // Taking a folder off the list harms nothing, also when it is gone.
        QAction* remove = menu->addAction(QStringLiteral("Remove from Quick access"));
        connect(remove, &QAction::triggered, this, [this, single] { sidebar->remove_quick(single); });
    }
    if (single_folder && !quick_item && !sidebar->is_quick(single))
        add_entry(this, menu, QStringLiteral("Add to Quick access"), {single}, true,
                  [this](const QStringList& there) { sidebar->add_quick(there.first()); });
    if (single_folder)
        menu->addSeparator();

    if (editable && !single.isEmpty() && !inside_trash) {
        // Items of the list are renamed in the list; sidebar folders in the
        // box. Items in the Trash keep the names their records go by.
        const bool in_pane = source == SOURCE_PANE;
        add_entry(this, menu, QStringLiteral("Rename"), {single}, false, [this, in_pane](const QStringList& there) {
            FilePane* p = pane();
            // The editor opens on the list's current item: make it this one.
            if (in_pane && p && !p->in_results)
                p->select_paths(there);
            _do_rename(there.first(), in_pane);
        });
    }
    if (editable && single_folder)
        add_entry(this, menu, QStringLiteral("New Folder here"), {single}, true,
                  [this](const QStringList& there) { new_folder(there.first()); });
    if (editable && inside_trash) {
        add_entry(this, menu, QStringLiteral("Restore"), targets, false,
                  [this](const QStringList& there) { _do_restore(there, false); });
        add_entry(this, menu, QStringLiteral("Restore to..."), targets, false,
                  [this](const QStringList& there) { _do_restore(there, true); });
    }
    if (editable && !inside_trash)
        add_entry(this, menu, QStringLiteral("Move to Trash"), targets, false,
                  [this](const QStringList& there) { _do_delete(there, false); });
    if (editable) {
        add_entry(this, menu, QStringLiteral("Delete permanently"), targets, false,
                  [this](const QStringList& there) { _do_delete(there, true); });
        menu->addSeparator();
    }
    add_entry(this, menu, QStringLiteral("Properties"), targets, false,
              [this](const QStringList& there) { _do_properties(there); });
    return menu;
}

ClickThroughMenu* MainWindow::_background_menu()
{
    auto* menu = new ClickThroughMenu(this);
    const QString folder = path();

    if (in_trash(folder)) {
        QAction* empty = menu->addAction(QStringLiteral("Empty Trash"));
        connect(empty, &QAction::triggered, this, [this] { empty_trash(); });
        menu->addSeparator();
        QAction* refresh_entry = menu->addAction(QStringLiteral("Refresh"));
        connect(refresh_entry, &QAction::triggered, this, [this] { refresh(); });
        add_entry(this, menu, QStringLiteral("Properties"), {folder}, true,
                  [this](const QStringList& there) { _do_properties(there); });
        return menu;
    }

    // The Edit menu's own actions: their shortcuts show, Undo and Redo with
    // their present text and state, and Paste pastes into the open folder.
    menu->addActions({act_paste, act_undo, act_redo});
    menu->addSeparator();
    ClickThroughMenu* make = menu->add_submenu(QStringLiteral("New"));
    add_entry(this, make, QStringLiteral("Folder"), {folder}, true,
              [this](const QStringList& there) { new_folder(there.first()); });
    // A text document is made in the open folder, which this menu is for.
    add_entry(this, make, QStringLiteral("Text Document"), {folder}, true,
              [this](const QStringList&) { new_text_file(); });
    menu->addSeparator();

    if (sidebar->is_quick(folder)) {
        QAction* remove = menu->addAction(QStringLiteral("Remove from Quick access"));
        connect(remove, &QAction::triggered, this, [this, folder] { sidebar->remove_quick(folder); });
    } else {
        add_entry(this, menu, QStringLiteral("Add to Quick access"), {folder}, true,
                  [this](const QStringList& there) { sidebar->add_quick(there.first()); });
    }
    QAction* hidden = menu->addAction(QStringLiteral("Show hidden files"));
    hidden->setCheckable(true);
    hidden->setChecked(_show_hidden);
    // The View menu's switch does the work and keeps its own check in step.
    connect(hidden, &QAction::toggled, this, [this](bool on) { act_hidden->setChecked(on); });
    menu->addSeparator();

    QAction* refresh_entry = menu->addAction(QStringLiteral("Refresh"));
    connect(refresh_entry, &QAction::triggered, this, [this] { refresh(); });
    add_entry(this, menu, QStringLiteral("Terminal here"), {folder}, true,
              [this](const QStringList& there) { _open_terminal(there.first()); });
    add_entry(this, menu, QStringLiteral("Properties"), {folder}, true,
              [this](const QStringList& there) { _do_properties(there); });
    return menu;
}

void MainWindow::_show_pane_menu(const QPoint& global_pos)
{
    FilePane* p = pane();
    // A folder that went meanwhile: the pane has moved up, and a menu now
    // would be for another folder than the one clicked.
    if (!p || !p->ensure_folder())
        return;
    const QStringList selected = selection();
    QPointer<ClickThroughMenu> menu = selected.isEmpty() ? _background_menu() : _item_menu(selected, SOURCE_PANE);
    menu->exec(global_pos);
    if (menu)
        menu->deleteLater();
}

void MainWindow::_show_sidebar_menu(const QString& target, const QString& kind, const QPoint& global_pos)
{
    if (target.isEmpty())
        return;
    QPointer<ClickThroughMenu> menu = _item_menu({target}, kind);
    menu->exec(global_pos);
    if (menu)
        menu->deleteLater();
}

}  // namespace corvel
