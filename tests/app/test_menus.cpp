/*
 * Qt Test suite for a file browser's main window: it checks menus, toolbar, keyboard shortcuts,
 * icon tinting and the dialogs and links opened from Help. Each slot gets a fresh window on the
 * test home folder from init, and cleanup closes all windows, so no slot sees another's tabs,
 * history or focus. initTestCase creates the folders and files the slots list and visit, once for
 * the whole run. Helpers find menus and entries by their visible text, and keys go to the focused
 * widget as a keyboard would send them, because several actions fire only while the focus is
 * inside a file list.
 */
#include "app/mainwindow.h"
#include "dialogs/about.h"
#include "pane/breadcrumb.h"
#include "pane/icons.h"
#include "pane/views.h"
#include "fake_platform.h"
#include "system/services.h"
#include "system/words.h"
#include "fake_questions.h"
#include "testkit.h"

#include <QAction>
#include <QClipboard>
#include <QMimeData>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

using namespace corvel;

namespace {

// Stands for a separator in the expected layouts, since separators carry no text; it must differ
// from every real entry's text.
const QString SEP = QStringLiteral("----");

// Scans only top-level menu bar actions and matches the full text with its mnemonic, e.g. "&File",
// not "File"; returns null when no title matches.
QMenu* menu_of(MainWindow& w, const QString& title)
{
    for (QAction* a : w.menuBar()->actions())
        if (a->menu() && a->text() == title)
            return a->menu();
    return nullptr;
}

// Keeps menu order and turns each separator into SEP, so one list comparison checks both the
// entries and how they are grouped.
QStringList layout_of(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out.append(a->isSeparator() ? SEP : a->text());
    return out;
}

// Searches only the named menu's direct actions, so entries inside submenus are not found; the
// first entry with matching text wins, and null comes back if the menu or the entry is missing.
QAction* entry(MainWindow& w, const QString& menu, const QString& text)
{
    QMenu* m = menu_of(w, menu);
    if (!m)
        return nullptr;
    for (QAction* a : m->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// PortableText gives names such as "Ctrl+Shift+N" that do not depend on the platform's key
// symbols; the order follows shortcuts(), so the primary key comes first.
QStringList key_texts(const QAction* a)
{
    QStringList out;
    for (const QKeySequence& k : a->shortcuts())
        out.append(k.toString(QKeySequence::PortableText));
    return out;
}

// The colour of the first fully opaque pixel of an icon.
QColor ink(const QIcon& icon)
{
    // 20x20 is the toolbar icon size that toolbar() checks; converting to ARGB32 lets qAlpha and
    // pixel() read plain colour values. Rows are scanned top to bottom and left to right, edge
    // pixels with alpha below 255 are skipped, and an invalid QColor is returned when no pixel is
    // fully opaque.
    const QImage img = icon.pixmap(QSize(20, 20), qreal(SCALE)).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) == 255)
                return QColor(img.pixel(x, y));
    return {};
}

// Counts the current folder's entries as the details view's model holds them. Rows can arrive
// after the folder is set, so callers poll: home holds Documents, Downloads, a.txt and b.txt,
// hence the waits for at least 4.
int listed_rows(FilePane* p)
{
    return p->details->model()->rowCount(p->details->rootIndex());
}

}  // namespace

// Qt Test runs each private slot as a test case, calling init before it and cleanup after it; the
// window is owned here and replaced for every slot.
class TestMenus : public QObject {
    Q_OBJECT
private:
    // Reset in cleanup only after close_all_windows, so the old window is gone before the next
    // init builds another.
    std::unique_ptr<MainWindow> window;

    // Valid only between init and cleanup; outside them window is null.
    MainWindow& w() { return *window; }

    // Sends a key to whatever has the focus, as a keyboard does.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Sending to the focus widget lets shortcut contexts decide as for a real key press:
        // WidgetWithChildrenShortcut actions fire only while the focus is inside the tabs widget.
        // With no focus widget the key goes to the window.
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : window.get(), key, mods);
    }

private Q_SLOTS:
    // Runs once, and what it creates persists across slots. Desktop and Videos are not created
    // here: missing_quick_access_folder_warns_and_stays needs Desktop to be absent, and
    // go_menu_places_open creates Videos itself.
    void initTestCase()
    {
        QDir().mkpath(test::home() + QStringLiteral("/Documents/inner"));
        QDir().mkpath(test::home() + QStringLiteral("/Downloads"));
        test::write_file(test::home() + QStringLiteral("/a.txt"));
        test::write_file(test::home() + QStringLiteral("/b.txt"));
    }

    void init()
    {
        // Every slot starts at the test home with one tab and empty history, which the tab-count
        // and Back/Forward checks rely on.
        window = std::make_unique<MainWindow>(test::home());
        window->show();
        window->activateWindow();
        // Key events go to the focus widget, so the window must be active first or the keys may
        // reach no widget.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    void cleanup()
    {
        // Closes every window, including those a slot opened through New Window or
        // open_new_window, before the fixture's own window is destroyed.
        MainWindow::close_all_windows();
        window.reset();
    }

    // Each row names a menu by its mnemonic title and lists its entries in order, with SEP for
    // each separator.
    void menu_layout_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("File") << "&File"
                              << QStringList{"New Window", "New Tab", "Close Tab", SEP, "Open", "New Folder",
                                             "New Text Document", "Compress to .zip", "Extract Here", SEP,
                                             words().reveal, "Properties", SEP, "Empty Trash", "Restore",
                                             "Restore to...", SEP, "Quit"};
        QTest::newRow("Edit") << "&Edit"
                              << QStringList{"Undo", "Redo", SEP, "Cut", "Copy", "Paste", SEP, "Select All",
                                             "Copy as Path", "Rename", "Move to Trash"};
        QTest::newRow("View") << "&View"
                              << QStringList{"Details", "Extra large icons", "Large icons", "Medium icons", "List", SEP,
                                             "Show Hidden Files", "Show Previews"};
        // The Go menu lists one entry per quick access row, in QUICK_ACCESS order, between the
        // last separator and "Terminal here".
        QStringList places;
        for (const LocationRow& row : QUICK_ACCESS())
            places.append(row.label);
        QTest::newRow("Go") << "&Go"
                            << QStringList{"Back", "Forward", "Up one level", "Refresh", SEP, "Next Tab", "Previous Tab",
                                           SEP, "Address Bar", "Search Box", SEP}
                + places + QStringList{"Terminal here"};
        QTest::newRow("Help") << "&Help"
                              << QStringList{"About Corvel Explorer", SEP, "Manual", "Report a Problem...", SEP, "Licence",
                                             "Privacy"};
    }
    // Every row also checks that the menu bar holds exactly these five menus, in this order.
    void menu_layout()
    {
        QFETCH(QString, menu);
        QFETCH(QStringList, entries);
        QStringList titles;
        for (QAction* a : w().menuBar()->actions())
            titles.append(a->text());
        QCOMPARE(titles, (QStringList{"&File", "&Edit", "&View", "&Go", "&Help"}));
        QMenu* m = menu_of(w(), menu);
        QVERIFY(m);
        QCOMPARE(layout_of(m), entries);
    }

    // Each row fixes an entry's shortcuts in order, its starting enabled state, whether it is
    // checkable and checked, and whether its keys are limited to the file list.
    void entries_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("check");  // -1: not checkable, else the checked state
        QTest::addColumn<bool>("pane");  // fires only with the focus in a file list
        // Defaults describe the usual entry: enabled, not checkable, window-wide shortcut.
        auto row = [](const char* menu, const char* text, QStringList keys, bool enabled = true, int check = -1,
                      bool pane = false) {
            QTest::addRow("%s %s", menu, text) << QString::fromLatin1(menu) << QString::fromLatin1(text) << keys
                                                << enabled << check << pane;
        };
        row("&File", "New Window", {"Ctrl+N"});
        row("&File", "New Tab", {"Ctrl+T"});
        row("&File", "Close Tab", {"Ctrl+W"});
        row("&File", "Open", {});
        row("&File", "New Folder", {"Ctrl+Shift+N"});
        row("&File", "New Text Document", {});
        row("&File", "Compress to .zip", {});
        row("&File", "Extract Here", {});
        // Written out by hand because the reveal label is a QString from words(), which the const
        // char* lambda cannot take.
        QTest::addRow("&File %s", qPrintable(words().reveal))
            << QStringLiteral("&File") << words().reveal << QStringList{} << true << -1 << false;
        // Alt+Return is listed first, so it is the primary shortcut.
        row("&File", "Properties", {"Alt+Return", "Ctrl+I"});
        row("&File", "Empty Trash", {});
        // Offered while the selection lies in the Trash.
        row("&File", "Restore", {}, false);
        row("&File", "Restore to...", {}, false);
        row("&File", "Quit", {"Ctrl+Q"});
        row("&Edit", "Undo", {"Ctrl+Z", "Meta+Z"}, false);
        row("&Edit", "Redo", {"Ctrl+Y", "Ctrl+Shift+Z"}, false);
        // The five rows marked pane expect WidgetWithChildrenShortcut plus membership in the tabs
        // widget's actions, so in the search box Ctrl+C and Ctrl+A reach the line edit instead, as
        // later slots check.
        row("&Edit", "Cut", {"Ctrl+X", "Meta+X"}, true, -1, true);
        row("&Edit", "Copy", {"Ctrl+C", "Meta+C"}, true, -1, true);
        row("&Edit", "Paste", {"Ctrl+V", "Meta+V"}, true, -1, true);
        row("&Edit", "Select All", {"Ctrl+A", "Meta+A"}, true, -1, true);
        row("&Edit", "Copy as Path", {"Ctrl+Shift+C"}, true, -1, true);
        row("&Edit", "Rename", {});
        row("&Edit", "Move to Trash", {});
        row("&View", "Details", {"Ctrl+1"});
        row("&View", "Extra large icons", {"Ctrl+2"});
        row("&View", "Large icons", {"Ctrl+3"});
        row("&View", "Medium icons", {"Ctrl+4"});
        row("&View", "List", {"Ctrl+5"});
        // check 0 means checkable and unchecked at start, 1 means checked: hidden files start
        // hidden and previews start on.
        row("&View", "Show Hidden Files", {"Ctrl+Shift+."}, true, 0);
        row("&View", "Show Previews", {}, true, 1);
        // Back and Forward start disabled: a new tab has no history.
        row("&Go", "Back", {"Alt+Left", "Ctrl+["}, false);
        row("&Go", "Forward", {"Alt+Right", "Ctrl+]"}, false);
        row("&Go", "Up one level", {"Alt+Up"});
        row("&Go", "Next Tab", {"Ctrl+Tab", "Meta+Tab"});
        row("&Go", "Previous Tab", {"Ctrl+Shift+Tab"});
        row("&Go", "Address Bar", {"Ctrl+L", "Alt+D"});
        row("&Go", "Search Box", {"Ctrl+F", "Ctrl+E"});
        // Home comes from the quick access rows, not the fixed Go entries, and is expected to
        // carry no shortcut.
        row("&Go", "Home", {});
        row("&Go", "Terminal here", {});
        row("&Help", "About Corvel Explorer", {});
        row("&Help", "Manual", {"F1"});
        row("&Help", "Report a Problem...", {});
        row("&Help", "Licence", {});
        row("&Help", "Privacy", {});
    }
    void entries()
    {
        QFETCH(QString, menu);
        QFETCH(QString, text);
        QFETCH(QStringList, keys);
        QFETCH(bool, enabled);
        QFETCH(int, check);
        QFETCH(bool, pane);
        // Stops the row if the entry is missing, before any member is read.
        QAction* a = entry(w(), menu, text);
        QVERIFY(a);
        QCOMPARE(key_texts(a), keys);
        QCOMPARE(a->isEnabled(), enabled);
        QCOMPARE(a->isCheckable(), check >= 0);
        if (check >= 0)
            QCOMPARE(a->isChecked(), check == 1);
        // Checked together with the next line: a WidgetWithChildrenShortcut action fires only when
        // added to a widget that contains the focus, here the tabs.
        QCOMPARE(a->shortcutContext(), pane ? Qt::WidgetWithChildrenShortcut : Qt::WindowShortcut);
        QCOMPARE(w().tabs->actions().contains(a), pane);
    }

    void refresh_and_about_entries()
    {
        QAction* refresh = entry(w(), QStringLiteral("&Go"), QStringLiteral("Refresh"));
        QVERIFY(refresh);
        // F5 must be the first shortcut, and each Refresh binding the platform reports must also
        // be present, whatever else the list holds.
        QCOMPARE(refresh->shortcuts().first(), QKeySequence(QStringLiteral("F5")));
        for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::Refresh))
            QVERIFY(refresh->shortcuts().contains(k));
        // AboutRole lets Qt move the entry into the application menu on macOS.
        QCOMPARE(w().act_about->menuRole(), QAction::AboutRole);
        // The Go menu and the toolbar share the navigation actions.
        for (QAction* a : {w().act_back, w().act_forward, w().act_up, w().act_refresh})
            QVERIFY(w().toolbar->actions().contains(a) && menu_of(w(), QStringLiteral("&Go"))->actions().contains(a));
    }

    void toolbar()
    {
        QToolBar* bar = w().toolbar;
        QCOMPARE(bar->windowTitle(), QStringLiteral("Navigation"));
        QVERIFY(!bar->isMovable());
        QCOMPARE(bar->iconSize(), QSize(20, 20));
        const QList<QAction*> items = bar->actions();
        // Eight items: the four navigation actions, a separator, then the widget actions that
        // widgetForAction maps back to the breadcrumb, the search box and the view box.
        QCOMPARE(items.size(), 8);
        QCOMPARE(items.mid(0, 4), (QList<QAction*>{w().act_back, w().act_forward, w().act_up, w().act_refresh}));
        QVERIFY(items[4]->isSeparator());
        QCOMPARE(bar->widgetForAction(items[5]), static_cast<QWidget*>(w().crumbs));
        QCOMPARE(bar->widgetForAction(items[6]), static_cast<QWidget*>(w().search));
        QCOMPARE(bar->widgetForAction(items[7]), static_cast<QWidget*>(w().view_box));

        QLineEdit* search = w().search;
        // The search box must be exactly 220 pixels wide once the window is shown.
        QCOMPARE(search->width(), 220);
        QVERIFY(search->isClearButtonEnabled());
        QCOMPARE(search->toolTip(), QStringLiteral("Type to filter this folder. Press Return to search every folder below it."));
        // The first folder change named the placeholder after the folder.
        QCOMPARE(search->placeholderText(), QStringLiteral("Search home"));
        QCOMPARE(w().crumbs->path(), test::home());

        QComboBox* box = w().view_box;
        // The box mirrors VIEW_MODES item by item, showing the label and storing the key as item
        // data; index 0 is selected at start.
        QCOMPARE(box->count(), VIEW_MODES.size());
        for (int i = 0; i < VIEW_MODES.size(); ++i) {
            QCOMPARE(box->itemText(i), VIEW_MODES[i].label);
            QCOMPARE(box->itemData(i).toString(), VIEW_MODES[i].key);
        }
        QCOMPARE(box->currentIndex(), 0);
    }

    void icons_follow_the_text_colour()
    {
        const QColor before = w().palette().color(QPalette::Active, QPalette::WindowText);
        // Toolbar icons are drawn in the window palette's active WindowText colour, so the first
        // opaque pixel matches it exactly.
        QCOMPARE(ink(w().act_back->icon()).rgb(), before.rgb());
        const QColor after(Qt::red);
        // Rules out a palette whose text is already red, where the check would pass without any
        // recolouring.
        QVERIFY(after.rgb() != before.rgb());
        QPalette pal = w().palette();
        pal.setColor(QPalette::WindowText, after);
        w().setPalette(pal);
        for (QAction* a : {w().act_back, w().act_forward, w().act_up, w().act_refresh})
            QCOMPARE(ink(a->icon()).rgb(), after.rgb());
        // An application-wide switch (light to dark) arrives the same way.
        w().setPalette(QPalette());
        // Saved so the default palette can be put back for the slots that run later.
        const QPalette old_app = QApplication::palette();
        QPalette dark = old_app;
        dark.setColor(QPalette::WindowText, QColor(Qt::green));
        QApplication::setPalette(dark);
        // QTRY because an application-wide palette change reaches the window through later events,
        // not at once.
        QTRY_COMPARE(ink(w().act_forward->icon()).rgb(), QColor(Qt::green).rgb());
        QApplication::setPalette(old_app);
    }

    void view_shortcut_moves_the_box_and_the_pane()
    {
        QSignalSpy changed(w().view_box, &QComboBox::currentIndexChanged);
        w().pane()->focus_view()->setFocus();
        // Ctrl+3 is the "Large icons" entry: the box moves to index 2, whose key "large" becomes
        // the pane's mode.
        press(Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(w().view_box->currentIndex(), 2);
        QCOMPARE(w().pane()->view_mode, QStringLiteral("large"));
        QCOMPARE(changed.size(), 1);
        // Choosing the mode already in use emits no second currentIndexChanged, so the spy stays
        // at one.
        press(Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(w().pane()->view_mode, QStringLiteral("large"));
        // Choosing in the box sets the mode too.
        w().view_box->setCurrentIndex(4);
        QCOMPARE(w().pane()->view_mode, QStringLiteral("list"));

        // A new tab keeps the mode; switching tabs brings the box to each tab's own.
        w().new_tab();
        QCOMPARE(w().pane()->view_mode, QStringLiteral("list"));
        QCOMPARE(w().view_box->currentIndex(), 4);
        // Changes only the second tab. Going back to the first must show index 4 in the box and
        // "list" in its pane, so each pane keeps its own mode.
        entry(w(), QStringLiteral("&View"), QStringLiteral("Details"))->trigger();
        QCOMPARE(w().pane()->view_mode, QStringLiteral("details"));
        w().tabs->setCurrentIndex(0);
        QCOMPARE(w().view_box->currentIndex(), 4);
        QCOMPARE(w().pane()->view_mode, QStringLiteral("list"));
        QCOMPARE(w().tabs->count(), 2);
    }

    void pane_shortcuts_stay_out_of_text_fields()
    {
        FilePane* p = w().pane();
        // Waits for the listing so that Select All has rows to select.
        QTRY_VERIFY(listed_rows(p) >= 4);
        // In the search box no Select All key reaches the files, not even
        // one the box leaves alone; Ctrl+A selects the box's own text.
        w().search->setFocus();
        QTRY_VERIFY(w().search->hasFocus());
        press(Qt::Key_A, Qt::MetaModifier);
        // An empty selection shows the pane-scoped action did not fire from outside the tabs.
        QVERIFY(p->selected_paths().isEmpty());
        w().search->setText(QStringLiteral("zz"));
        // With nothing selected first, the full "zz" selection after Ctrl+A proves the line edit
        // handled the key itself.
        w().search->deselect();
        press(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w().search->selectedText(), QStringLiteral("zz"));
        w().search->clear();

        // In the file list both select every item.
        p->focus_view()->setFocus();
        QTRY_VERIFY(p->focus_view()->hasFocus());
        QTRY_VERIFY(listed_rows(p) >= 4);
        press(Qt::Key_A, Qt::MetaModifier);
        // Both keys must select exactly the listed rows, no more and no fewer.
        QCOMPARE(p->selected_paths().size(), listed_rows(p));
        p->focus_view()->clearSelection();
        press(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(p->selected_paths().size(), listed_rows(p));

        // The Edit menu's entry acts whatever holds the focus.
        p->focus_view()->clearSelection();
        w().search->setFocus();
        // Triggering the action directly skips the shortcut context, so it selects the files even
        // while the focus is in the search box.
        w().act_select_all->trigger();
        QCOMPARE(p->selected_paths().size(), listed_rows(p));
    }

    void copy_key_follows_the_focus()
    {
        FilePane* p = w().pane();
        QTRY_VERIFY(listed_rows(p) >= 4);
        const QString file = test::home() + QStringLiteral("/a.txt");
        p->select_paths({file});
        QCOMPARE(p->selected_paths(), QStringList{file});

        // In the search box Ctrl+C copies the box's selected text.
        w().search->setFocus();
        QTRY_VERIFY(w().search->hasFocus());
        w().search->setText(QStringLiteral(".txt"));
        w().search->selectAll();
        press(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral(".txt"));
        // Plain text and no URLs show that the file copy did not also run.
        QVERIFY(QGuiApplication::clipboard()->mimeData()->urls().isEmpty());

        // In the file list it copies the selected items.
        w().search->clear();
        p->select_paths({file});
        p->focus_view()->setFocus();
        QTRY_VERIFY(p->focus_view()->hasFocus());
        press(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(file)});

        // The Edit menu's Copy copies the items wherever the focus is.
        QGuiApplication::clipboard()->clear();
        w().search->setFocus();
        QTRY_VERIFY(w().search->hasFocus());
        w().act_copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(file)});
    }

    void address_and_search_shortcuts()
    {
        w().pane()->focus_view()->setFocus();
        press(Qt::Key_L, Qt::ControlModifier);
        // Ctrl+L is window-wide, so it works from the file list and switches the breadcrumb into
        // editing mode; Escape leaves that mode.
        QVERIFY(w().crumbs->editing());
        press(Qt::Key_Escape);
        QVERIFY(!w().crumbs->editing());
        press(Qt::Key_F, Qt::ControlModifier);
        // QTRY because the focus change is seen only after events are processed.
        QTRY_VERIFY(w().search->hasFocus());
    }

    void search_box_filters_and_is_emptied_by_navigation_and_tab_changes()
    {
        FilePane* p = w().pane();
        w().search->setText(QStringLiteral("a.t"));
        // The box text reaches the pane's filter as it is typed.
        QCOMPARE(p->filter_text(), QStringLiteral("a.t"));
        // Opening a quick access place clears the box and the filter, names the placeholder after
        // the new folder and moves the breadcrumb.
        entry(w(), QStringLiteral("&Go"), QStringLiteral("Documents"))->trigger();
        QCOMPARE(p->current_path(), test::home() + QStringLiteral("/Documents"));
        QVERIFY(w().search->text().isEmpty());
        QVERIFY(p->filter_text().isEmpty());
        QCOMPARE(w().search->placeholderText(), QStringLiteral("Search Documents"));
        QCOMPARE(w().crumbs->path(), test::home() + QStringLiteral("/Documents"));

        w().search->setText(QStringLiteral("x"));
        // Adding a tab and returning to the first one also clears the box and that pane's filter.
        w().new_tab();
        w().tabs->setCurrentIndex(0);
        QVERIFY(w().search->text().isEmpty());
        QVERIFY(p->filter_text().isEmpty());
    }

    void back_forward_and_up_follow_the_history()
    {
        FilePane* p = w().pane();
        QVERIFY(!w().act_back->isEnabled());
        // The address bar asks; the window goes there.
        Q_EMIT w().crumbs->navigate(test::home() + QStringLiteral("/Documents"));
        QCOMPARE(p->current_path(), test::home() + QStringLiteral("/Documents"));
        QVERIFY(w().act_back->isEnabled());
        QVERIFY(!w().act_forward->isEnabled());
        w().pane()->focus_view()->setFocus();
        // Back from the first step of history returns to home: Back turns off and Forward turns
        // on.
        press(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(p->current_path(), test::home());
        QVERIFY(!w().act_back->isEnabled());
        QVERIFY(w().act_forward->isEnabled());
        w().act_forward->trigger();
        QCOMPARE(p->current_path(), test::home() + QStringLiteral("/Documents"));
        // Alt+Up goes to the parent, home, and the breadcrumb and title follow; the title is the
        // folder name, "home", then the application name.
        press(Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(p->current_path(), test::home());
        QCOMPARE(w().crumbs->path(), test::home());
        QCOMPARE(w().windowTitle(), QStringLiteral("home - Corvel Explorer"));
    }

    // On Linux the Go menu's places are the user's XDG folders under their
    // labels and the applications folder: none ends in "Cannot open".
    void go_menu_places_open()
    {
#if !defined(Q_OS_MACOS)
        QStringList labels;
        for (const LocationRow& row : QUICK_ACCESS())
            labels.append(row.label);
        // Videos must be listed and Movies not; the folder is created first because a missing
        // place only warns and leaves the path unchanged.
        QVERIFY(labels.contains(QStringLiteral("Videos")));
        QVERIFY(!labels.contains(QStringLiteral("Movies")));
        QVERIFY(QDir().mkpath(test::home() + QStringLiteral("/Videos")));
        entry(w(), QStringLiteral("&Go"), QStringLiteral("Videos"))->trigger();
        QCOMPARE(w().path(), test::home() + QStringLiteral("/Videos"));
        // Applications opens the system applications folder, not a folder under home.
        entry(w(), QStringLiteral("&Go"), QStringLiteral("Applications"))->trigger();
        QCOMPARE(w().path(), QStringLiteral("/usr/share/applications"));
#endif
    }

    // Quit closes every window as its close button does; the program then
    // ends as after its last window.
    void quit_closes_every_window()
    {
        // QuitRole lets Qt place the entry in the application menu on macOS.
        QCOMPARE(w().act_quit->menuRole(), QAction::QuitRole);
        MainWindow* other = MainWindow::open_new_window(test::home());
        // The QPointer becomes null once the second window is destroyed, which the final QTRY
        // waits for.
        QPointer<MainWindow> gone = other;
        QVERIFY(other->isVisible());
        w().pane()->focus_view()->setFocus();
        // Ctrl+Q pressed in the first window's file list hides both windows.
        press(Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!w().isVisible());
        QVERIFY(!other->isVisible());
        // A further window goes once none of its jobs runs (none here).
        QTRY_VERIFY(gone.isNull());
    }

    // Return in the address bar opens the typed folder and gives the keys
    // back to the file list, so Ctrl+V pastes there.
    void typed_address_gives_the_keys_back_to_the_list()
    {
        w().pane()->focus_view()->setFocus();
        press(Qt::Key_L, Qt::ControlModifier);
        QVERIFY(w().crumbs->editing());
        // Typed into the current focus widget, which after Ctrl+L must be the address field.
        QTest::keyClicks(QApplication::focusWidget(), test::home() + QStringLiteral("/Documents"));
        press(Qt::Key_Return);
        QCOMPARE(w().path(), test::home() + QStringLiteral("/Documents"));
        // QTRY because the focus returns to the list only after the navigation has been handled.
        QTRY_COMPARE(QApplication::focusWidget(), w().pane()->focus_view());
        press(Qt::Key_L, Qt::ControlModifier);
        // Escape without typing must also hand the focus back to the list.
        press(Qt::Key_Escape);
        QVERIFY(!w().crumbs->editing());
        QTRY_COMPARE(QApplication::focusWidget(), w().pane()->focus_view());
    }

    void missing_quick_access_folder_warns_and_stays()
    {
        // answers collects the questions the window asks; exactly one warning is expected.
        test::FakeQuestions answers;
        entry(w(), QStringLiteral("&Go"), QStringLiteral("Desktop"))->trigger();
        QCOMPARE(answers.of("warn").size(), 1);
        // Desktop is never created, so the warning names its full path and the window stays at
        // home.
        QCOMPARE(answers.asked.first().text, QStringLiteral("Cannot open:\n") + test::home() + QStringLiteral("/Desktop"));
        QCOMPARE(w().path(), test::home());
    }

    void tabs_and_windows_by_shortcut()
    {
        w().pane()->focus_view()->setFocus();
        press(Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(w().tabs->count(), 2);
        QCOMPARE(w().tabs->currentIndex(), 1);
        // With two tabs, Next from index 1 wraps to 0 and Previous from 0 wraps back to 1.
        w().act_next_tab->trigger();
        QCOMPARE(w().tabs->currentIndex(), 0);
        w().act_prev_tab->trigger();
        QCOMPARE(w().tabs->currentIndex(), 1);
        w().act_close_tab->trigger();
        QCOMPARE(w().tabs->count(), 1);

        w().act_new_window->trigger();
        // The new window opens on the same folder, home.
        QCOMPARE(MainWindow::open_windows().size(), 1);
        QCOMPARE(MainWindow::open_windows().first()->path(), test::home());
    }

    void hidden_files_switch()
    {
        // Each trigger flips _show_hidden and adds or removes QDir::Hidden in the model's filter;
        // the second trigger undoes the first.
        w().act_hidden->trigger();
        QVERIFY(w()._show_hidden);
        QVERIFY(w().model->filter() & QDir::Hidden);
        w().act_hidden->trigger();
        QVERIFY(!(w().model->filter() & QDir::Hidden));
    }

    void help_links_go_to_the_browser()
    {
        // The fake platform logs each request as a line; it is unset before the comparison, so
        // later slots do not write to it.
        FakePlatform fake;
        set_platform(&fake);
        w().pane()->focus_view()->setFocus();
        // F1 is window-wide and works from the file list; the log must list the links in the order
        // they were triggered.
        press(Qt::Key_F1);
        w().act_licence->trigger();
        w().act_privacy->trigger();
        set_platform(nullptr);
        QCOMPARE(fake.log, (QStringList{"open_link " + MANUAL_URL, "open_link " + LICENCE_URL,
                                        "open_link " + PRIVACY_URL}));
    }

    void about_and_report_open_modal_dialogs_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("title");
        QTest::newRow("about") << "about" << "About Corvel Explorer";
        QTest::newRow("report") << "report" << "Report a Problem";
    }
    void about_and_report_open_modal_dialogs()
    {
        QFETCH(QString, which);
        QFETCH(QString, title);
        QString seen;
        QWidget* parent = nullptr;
        // The zero timer runs inside the modal dialog's event loop, so it can read the dialog and
        // reject it. trigger() returns only after that, which is when seen and parent are checked.
        QTimer::singleShot(0, this, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                seen = dialog->windowTitle();
                parent = dialog->parentWidget();
                dialog->reject();
            }
        });
        (which == QLatin1String("about") ? w().act_about : w().act_report)->trigger();
        QCOMPARE(seen, title);
        // The dialog's parent must be this window itself.
        QCOMPARE(parent, static_cast<QWidget*>(window.get()));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is declared in this .cpp file.
CORVEL_TEST_MAIN(TestMenus)
#include "test_menus.moc"
