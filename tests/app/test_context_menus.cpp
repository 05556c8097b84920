// The right-click menus: which entries each place of a click gets, that the
// entries act on the items the menu was made for, and what they do with
// items another program took away in the meantime.
#include "app/mainwindow.h"
#include "dialogs/job_runner.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "sidebar/sidebar.h"
#include "fake_platform.h"
#include "system/services.h"
#include "system/words.h"
#include "fake_questions.h"
#include "testkit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <functional>
#include <memory>

using namespace corvel;

namespace {

// The text layout_of puts in place of a separator.
const QString SEP = QStringLiteral("----");
// The end of the menu of items outside the Trash that can be changed.
#define TRASH_ENTRIES "Move to Trash", "Delete permanently", SEP

// Lists the top-level entries in order; a submenu shows up only as its entry's text.
QStringList layout_of(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out.append(a->isSeparator() ? SEP : a->text());
    return out;
}

// The first non-separator entry with exactly this text, or null, which tests use to check that an
// entry is absent.
QAction* entry(const QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->text() == text)
            return a;
    return nullptr;
}

// Runs `open`, which shows a menu and waits until it closes; the menu's
// entries are read while it is open, and it is closed again.
QStringList shown_menu(const std::function<void()>& open, QList<QAction*>* actions = nullptr)
{
    // The timer fires inside the nested event loop that showing the menu runs, checking for an
    // open popup every 10 ms.
    QStringList seen;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stopped at the first menu found, so only that one is read.
        watch.stop();
        seen = layout_of(menu);
        if (actions)
            *actions = menu->actions();
        // Closing ends the menu's loop, so open() returns; if no menu ever appears, seen stays
        // empty.
        menu->close();
    });
    watch.start();
    open();
    return seen;
}

using Menu = std::unique_ptr<QMenu>;

}  // namespace

// Builds menus straight through the window's _item_menu and _background_menu, and through real
// right-clicks; the fake platform logs the system calls the entries make, and the fake questions
// record and answer every dialog.
class TestContextMenus : public QObject {
    Q_OBJECT
private:
    QString root;
    // Installed in initTestCase; its log holds one line for each platform call, such as
    // "open_with_default <path>".
    FakePlatform fake;
    // Records each dialog asked; yes and text set the answers it gives.
    test::FakeQuestions questions;

    QString at(const QString& name) const { return root + QLatin1Char('/') + name; }

    // A valid proxy index means the listing has loaded the path and it passes the view's filter.
    static bool listed(MainWindow& w, const QString& path)
    {
        return w.pane()->proxy->mapFromSource(w.model->index(path)).isValid();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed before any window exists, so every window made afterwards talks to the fake.
        set_platform(&fake);
        root = test::home() + "/ctx";
        for (const char* name : {"a.txt", "b.txt", "one.zip", "two.zip"})
            QVERIFY(test::write_file(at(name), "x"));
        // "kept" is added to Quick access by the tests that need it; "far" stays out of it.
        for (const char* name : {"dir", "kept", "far"})
            QVERIFY(QDir().mkpath(at(name)));
        // The file that gives the Trash an item for the Trash row of the data.
        QVERIFY(test::write_file(TRASH() + "/old.txt", "old"));
    }
    void cleanupTestCase() { set_platform(nullptr); }
    void init()
    {
        // Each test starts with fresh answers and an empty log.
        questions.reset();
        fake.log.clear();
    }

    // Every source of an item menu against the entries it must offer, in
    // their order, with the separators.
    void item_menu_entries_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QStringList>("entries");

        // The reveal entry's text depends on the platform, so it comes from words().
        const QString reveal = words().reveal;
        QTest::newRow("pane: one file")
            << "pane" << QStringList{"a.txt"}
            << QStringList{"Open", "Open with", reveal, SEP, "Compress to .zip", "Cut", "Copy", "Copy as Path",
                           SEP, "Rename", TRASH_ENTRIES, "Properties"};
        // A single zip adds "Extract here" after "Compress to .zip".
        QTest::newRow("pane: one zip")
            << "pane" << QStringList{"one.zip"}
            << QStringList{"Open", "Open with", reveal, SEP, "Compress to .zip", "Extract here", "Cut", "Copy",
                           "Copy as Path", SEP, "Rename", TRASH_ENTRIES, "Properties"};
        // With two items, "Open with", "Extract here" and "Rename" are left out, along with the
        // separator before Rename.
        QTest::newRow("pane: two zips")
            << "pane" << QStringList{"one.zip", "two.zip"}
            << QStringList{"Open", reveal, SEP, "Compress to .zip", "Cut", "Copy", "Copy as Path", SEP,
                           TRASH_ENTRIES, "Properties"};
        // A folder adds tab and window entries, "Terminal here", "Paste into folder", Quick access
        // and "New Folder here", and has no "Open with".
        QTest::newRow("pane: one folder")
            << "pane" << QStringList{"dir"}
            << QStringList{"Open", "Open in new tab", "Open in new window", reveal, "Terminal here", SEP,
                           "Compress to .zip", "Cut", "Copy", "Copy as Path", "Paste into folder", SEP,
                           "Add to Quick access", SEP, "Rename", "New Folder here", TRASH_ENTRIES, "Properties"};
        // A folder with a file keeps the folder's opening entries but drops pasting, Quick access
        // and renaming.
        QTest::newRow("pane: a folder and a file")
            << "pane" << QStringList{"dir", "a.txt"}
            << QStringList{"Open", "Open in new tab", "Open in new window", reveal, "Terminal here", SEP,
                           "Compress to .zip", "Cut", "Copy", "Copy as Path", SEP, TRASH_ENTRIES, "Properties"};
        // In the Trash, Restore entries take the place of Rename and Move to Trash.
        QTest::newRow("pane: a file in the Trash")
            << "pane" << QStringList{TRASH() + "/old.txt"}
            << QStringList{"Open", "Open with", reveal, SEP, "Compress to .zip", "Cut", "Copy", "Copy as Path",
                           SEP, "Restore", "Restore to...", "Delete permanently", SEP, "Properties"};
        QTest::newRow("folder")
            << "folder" << QStringList{"dir"}
            << QStringList{"Open", "Open in new tab", "Open in new window", reveal, "Terminal here", SEP,
                           "Compress to .zip", "Cut", "Copy", "Copy as Path", "Paste into folder", SEP,
                           "Add to Quick access", SEP, "Rename", "New Folder here", TRASH_ENTRIES, "Properties"};
        // With "Add to Quick access" left out, the two separators around it stand next to each
        // other.
        QTest::newRow("folder already in Quick access")
            << "folder" << QStringList{"kept"}
            << QStringList{"Open", "Open in new tab", "Open in new window", reveal, "Terminal here", SEP,
                           "Compress to .zip", "Cut", "Copy", "Copy as Path", "Paste into folder", SEP, SEP,
                           "Rename", "New Folder here", TRASH_ENTRIES, "Properties"};
        // A Quick access row offers no cutting, copying of files, compressing, renaming or
        // trashing.
        QTest::newRow("quick")
            << "quick" << QStringList{"kept"}
            << QStringList{"Open", "Open in new tab", "Open in new window", reveal, "Terminal here", SEP,
                           "Copy as Path", SEP, "Remove from Quick access", SEP, "Properties"};
        QTest::newRow("volume")
            << "volume" << QStringList{"far"}
            << QStringList{"Open", "Open in new tab", "Open in new window", reveal, "Terminal here", SEP,
                           "Copy as Path", "Paste into folder", SEP, "Add to Quick access", SEP, "Properties"};
        // A location that is already in Quick access gets neither Add nor Remove, leaving two
        // separators side by side.
        QTest::newRow("location in Quick access")
            << "location" << QStringList{"kept"}
            << QStringList{"Open", "Open in new tab", "Open in new window", reveal, "Terminal here", SEP,
                           "Copy as Path", "Paste into folder", SEP, SEP, "Properties"};
        QTest::newRow("trash") << "trash" << QStringList{TRASH()} << QStringList{"Open", "Empty Trash"};
    }
    void item_menu_entries()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, targets);
        QFETCH(QStringList, entries);
        MainWindow w(root);
        // Makes "kept" a Quick access folder, which the "already in Quick access" and location
        // rows depend on.
        w.sidebar->add_quick(at("kept"));
        QStringList paths;
        for (const QString& t : targets)
            paths.append(t.startsWith(QLatin1Char('/')) ? t : at(t));
        // The caller owns the returned menu; the unique_ptr deletes it.
        const Menu menu(w._item_menu(paths, source));
        QCOMPARE(layout_of(menu.get()), entries);
        // Submenus close on a click outside as the menu does.
        QVERIFY(qobject_cast<ClickThroughMenu*>(menu.get()));
        for (QAction* a : menu->actions())
            if (a->menu())
                QVERIFY(qobject_cast<ClickThroughMenu*>(a->menu()));
    }

    void the_reveal_entry_uses_the_words_of_the_platform()
    {
        // The only entry that names a program of the system.
        QCOMPARE(mac_words().reveal, QStringLiteral("Reveal in Finder"));
        QCOMPARE(linux_words().reveal, QStringLiteral("Show in File Manager"));
        MainWindow w(root);
        const Menu menu(w._item_menu({at("a.txt")}));
#if defined(Q_OS_MACOS)
        QVERIFY(entry(menu.get(), "Reveal in Finder"));
#else
        QVERIFY(entry(menu.get(), "Show in File Manager"));
        // On platforms other than macOS, no entry names Finder or Mac.
        for (const QString& text : layout_of(menu.get()))
            QVERIFY2(!text.contains("Finder") && !text.contains("Mac"), qPrintable(text));
#endif
        // Whatever its label, the entry calls the platform's reveal, which the fake logs as
        // reveal_in_finder.
        entry(menu.get(), words().reveal)->trigger();
        QCOMPARE(fake.log, QStringList{"reveal_in_finder " + at("a.txt")});
    }

    // Each entry runs its command on the menu's own targets.
    void entries_run_their_commands_data()
    {
        // The log column lists the platform calls expected; path is the window's folder
        // afterwards.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("path");

        // Opening files hands each to its default program in order and leaves the window where it
        // was.
        QTest::newRow("Open a file") << "pane" << QStringList{"a.txt", "b.txt"} << "Open"
                                     << QStringList{"open_with_default " + at("a.txt"),
                                                    "open_with_default " + at("b.txt")}
                                     << root;
        // Opening a folder navigates to it and makes no platform call.
        QTest::newRow("Open a folder") << "volume" << QStringList{"far"} << "Open" << QStringList{} << at("far");
        // Among a file and two folders, only "dir", the first folder of the targets, gets a
        // terminal.
        QTest::newRow("Terminal here")
            << "pane" << QStringList{"a.txt", "dir", "far"} << "Terminal here"
            << QStringList{"open_terminal_here " + at("dir")} << root;
        // Opening the Trash row navigates to the Trash.
        QTest::newRow("Trash row opens the Trash") << "trash" << QStringList{TRASH()} << "Open" << QStringList{}
                                                   << TRASH();
    }
    void entries_run_their_commands()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, targets);
        QFETCH(QString, text);
        QFETCH(QStringList, log);
        QFETCH(QString, path);
        MainWindow w(root);
        QStringList paths;
        for (const QString& t : targets)
            paths.append(t.startsWith(QLatin1Char('/')) ? t : at(t));
        const Menu menu(w._item_menu(paths, source));
        QAction* a = entry(menu.get(), text);
        QVERIFY(a);
        a->trigger();
        QCOMPARE(fake.log, log);
        QCOMPARE(w.path(), path);
        // None of these entries asks anything.
        QVERIFY(questions.asked.isEmpty());
    }

    void new_tab_and_clipboard_entries_take_the_menus_targets_not_the_selection()
    {
        MainWindow w(root);
        w.show();
        // Waited for so select_paths can find b.txt in the listing.
        QTRY_VERIFY(listed(w, at("b.txt")));
        // The menu is made for a.txt and dir before the selection changes.
        const Menu menu(w._item_menu({at("a.txt"), at("dir")}));
        // The user selects something else before choosing.
        w.pane()->select_paths({at("b.txt")});
        QCOMPARE(w.selection(), QStringList{at("b.txt")});

        entry(menu.get(), "Cut")->trigger();
        // Cut records a Move of the menu's targets and puts their URLs on the system clipboard in
        // the same order.
        QCOMPARE(w._clip_op, Transfer::Move);
        QCOMPARE(w._clip_files, (QStringList{at("a.txt"), at("dir")}));
        const QList<QUrl> urls = QGuiApplication::clipboard()->mimeData()->urls();
        QCOMPARE(urls, (QList<QUrl>{QUrl::fromLocalFile(at("a.txt")), QUrl::fromLocalFile(at("dir"))}));

        entry(menu.get(), "Copy as Path")->trigger();
        // Copy as Path joins the paths with newlines.
        QCOMPARE(QGuiApplication::clipboard()->text(), at("a.txt") + "\n" + at("dir"));

        entry(menu.get(), "Open in new tab")->trigger();
        // The new tab is appended at index 1 and the current tab stays.
        QCOMPARE(w.tabs->count(), 2);
        QCOMPARE(qobject_cast<FilePane*>(w.tabs->widget(1))->current_path(), at("dir"));
        QCOMPARE(w.path(), root);  // the new tab opens behind
    }

    void paste_into_folder_copies_there()
    {
        MainWindow w(root);
        w.show();
        const QString folder = test::home() + "/paste-here";
        QVERIFY(QDir().mkpath(folder));
        // Fills the window's clipboard with a.txt for copying, which Paste into folder then
        // pastes.
        w._do_copy({at("a.txt")});
        const Menu menu(w._item_menu({folder}, "folder"));
        entry(menu.get(), "Paste into folder")->trigger();
        // Waited for, because pasting runs as a job.
        QTRY_VERIFY(QFile::exists(folder + "/a.txt"));
        QVERIFY(questions.of("warn").isEmpty());
    }

    // A menu made for items that another program then takes away: each entry
    // acts on what is left and names the rest in one warning.
    void entries_skip_and_name_items_that_went_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("log");

        // %kept stands for the row's kept file, whose path depends on the data tag and is
        // substituted further down.
        QTest::newRow("Open") << "Open" << QStringList{"open_with_default %kept"};
        QTest::newRow("Reveal") << words().reveal << QStringList{"reveal_in_finder %kept"};
        QTest::newRow("Copy") << "Copy" << QStringList{"clipboard %kept"};
        QTest::newRow("Cut") << "Cut" << QStringList{"clipboard %kept"};
        QTest::newRow("Copy as Path") << "Copy as Path" << QStringList{"text %kept"};
    }
    void entries_skip_and_name_items_that_went()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, log);
        // One folder per data row, so rows do not share files.
        const QString folder = test::home() + "/going-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString kept = folder + "/kept.txt";
        const QString gone = folder + "/gone.txt";
        QVERIFY(test::write_file(kept, "k"));
        QVERIFY(test::write_file(gone, "g"));
        MainWindow w(folder);
        // Both the system clipboard and the window's list are cleared, so only this trigger's
        // effect is recorded.
        QGuiApplication::clipboard()->clear();
        w._clip_files.clear();
        const Menu menu(w._item_menu({gone, kept}));
        // Removed after the menu was made for it.
        QVERIFY(QFile::remove(gone));

        entry(menu.get(), text)->trigger();

        // Combines the platform calls with the clipboard result: the file list for Cut and Copy,
        // the text for Copy as Path.
        QStringList done = fake.log;
        if (!w._clip_files.isEmpty())
            done.append("clipboard " + w._clip_files.join('|'));
        else if (!QGuiApplication::clipboard()->text().isEmpty())
            done.append("text " + QGuiApplication::clipboard()->text());
        QCOMPARE(done, log.replaceInStrings("%kept", kept));
        // One warning, titled with the entry's text, names only the missing item; the kept item is
        // still acted on.
        QCOMPARE(questions.asked,
                 (QList<test::Asked>{{"warn", text, "gone.txt: No such file or directory", {}}}));

        // Nothing left at all: the warning, and nothing is done.
        fake.log.clear();
        questions.reset();
        // Now both are gone; the single warning lists both, one per line, in the menu's order.
        QVERIFY(QFile::remove(kept));
        entry(menu.get(), text)->trigger();
        QCOMPARE(fake.log, QStringList{});
        QCOMPARE(questions.of("warn").size(), 1);
        QCOMPARE(questions.asked.first().text,
                 QStringLiteral("gone.txt: No such file or directory\nkept.txt: No such file or directory"));
    }

    void paste_into_a_folder_that_went_says_so_and_starts_no_job()
    {
        MainWindow w(root);
        w.show();
        const QString folder = test::home() + "/vanishing";
        QVERIFY(QDir().mkpath(folder));
        w._do_copy({at("a.txt")});
        // Made from a volume row, whose menu offers "Paste into folder".
        const Menu menu(w._item_menu({folder}, "volume"));
        // The folder vanishes after the menu was made.
        QVERIFY(QDir().rmdir(folder));

        entry(menu.get(), "Paste into folder")->trigger();
        QCOMPARE(questions.asked,
                 (QList<test::Asked>{{"warn", "Paste into folder", "vanishing: No such file or directory", {}}}));
        // No paste job starts, and the folder is not made again.
        QVERIFY(!w._active_worker);
        QVERIFY(!QFileInfo::exists(folder));

        // A file of that name in its place is no folder to paste into either.
        questions.reset();
        // A file in its place fails with "Not a directory" rather than being pasted into.
        QVERIFY(test::write_file(folder, "not a folder"));
        entry(menu.get(), "Paste into folder")->trigger();
        QCOMPARE(questions.asked,
                 (QList<test::Asked>{{"warn", "Paste into folder", "vanishing: Not a directory", {}}}));
        QVERIFY(!w._active_worker);
        // Removed so later tests do not meet it.
        QVERIFY(QFile::remove(folder));
    }

    void delete_permanently_erases_only_what_is_still_there()
    {
        const QString folder = test::home() + "/erasing";
        QVERIFY(test::write_file(folder + "/kept.txt", "k"));
        QVERIFY(test::write_file(folder + "/gone.txt", "g"));
        MainWindow w(folder);
        w.show();
        const Menu menu(w._item_menu({folder + "/gone.txt", folder + "/kept.txt"}));
        QVERIFY(QFile::remove(folder + "/gone.txt"));
        // Answers yes to the confirmation, so the delete goes ahead.
        questions.yes = true;
        entry(menu.get(), "Delete permanently")->trigger();
        // Deleting runs as a job, so this waits for every job to end, for up to 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(running_jobs(), 0, 30000);
        QVERIFY(!QFileInfo::exists(folder + "/kept.txt"));
        QCOMPARE(questions.of("warn"),
                 (QList<test::Asked>{{"warn", "Delete permanently", "gone.txt: No such file or directory", {}}}));
        // The question is about the one item left.
        QCOMPARE(questions.of("confirm").size(), 1);
        QVERIFY(questions.of("confirm").first().text.contains("kept.txt"));
        QVERIFY(!questions.of("confirm").first().text.contains("gone.txt"));
    }

    // Move to Trash from an item's menu, Restore from its menu in the Trash.
    void trash_and_restore_through_the_menus()
    {
        const QString folder = test::home() + "/round";
        const QString item = folder + "/trip.txt";
        QVERIFY(test::write_file(item, "there and back"));
        MainWindow w(folder);
        w.show();
        Menu menu(w._item_menu({item}));
        entry(menu.get(), "Move to Trash")->trigger();
        // The fake logs the call, and the checks below show it moves the file into TRASH().
        QCOMPARE(fake.log, QStringList{"move_to_trash " + item});
        QVERIFY(!QFileInfo::exists(item));
        QVERIFY(QFileInfo::exists(TRASH() + "/trip.txt"));

        // A menu made in the Trash offers Restore instead of Move to Trash.
        w.navigate(TRASH());
        menu.reset(w._item_menu({TRASH() + "/trip.txt"}));
        QVERIFY(!entry(menu.get(), "Move to Trash"));
        entry(menu.get(), "Restore")->trigger();
        // Restore brings the file back to the place it was trashed from, without asking anything.
        QVERIFY(QFileInfo(item).isFile());
        QVERIFY(!QFileInfo::exists(TRASH() + "/trip.txt"));
        QVERIFY(questions.asked.isEmpty());

        // Emptied meanwhile by another program: nothing to restore, and it says so.
        QVERIFY(test::write_file(TRASH() + "/brief.txt", "b"));
        menu.reset(w._item_menu({TRASH() + "/brief.txt"}));
        QVERIFY(QFile::remove(TRASH() + "/brief.txt"));
        entry(menu.get(), "Restore to...")->trigger();
        // The warning's title is "Restore to", without the dots of the entry.
        QCOMPARE(questions.asked,
                 (QList<test::Asked>{{"warn", "Restore to", "brief.txt: No such file or directory", {}}}));
    }

    void empty_trash_from_the_trash_row_and_the_trash_folder()
    {
        QVERIFY(test::write_file(TRASH() + "/litter.txt", "l"));
        MainWindow w(TRASH());
        Menu menu(w._item_menu({TRASH()}, "trash"));
        // questions was reset at init, so the confirmation is answered No and the file stays.
        entry(menu.get(), "Empty Trash")->trigger();  // answered No
        QCOMPARE(questions.of("confirm").size(), 1);
        QCOMPARE(questions.of("confirm").first().title, QStringLiteral("Empty Trash"));
        QVERIFY(QFileInfo::exists(TRASH() + "/litter.txt"));

        questions.reset();
        questions.yes = true;
        // The Trash folder's own background menu offers Empty Trash as well.
        menu.reset(w._background_menu());
        entry(menu.get(), "Empty Trash")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(running_jobs(), 0, 30000);
        QVERIFY(!QFileInfo::exists(TRASH() + "/litter.txt"));
        // Emptying removes every item in the Trash, including old.txt, which the item-menu data
        // needs.
        QVERIFY(!QFileInfo::exists(TRASH() + "/old.txt"));
        // Put back for the menus of the other tests.
        QVERIFY(test::write_file(TRASH() + "/old.txt", "old"));
    }

    void open_with_on_a_file_that_went_hands_nothing_on()
    {
        MainWindow w(root);
        const QString file = test::home() + "/short-lived.txt";
        QVERIFY(test::write_file(file, "x"));
        // The fake maps "txt" to a type and that type to one program, which fills the Open with
        // submenu.
        fake.types.insert("txt", "text/plain");
        fake.apps.insert("text/plain", {AppRow{"Viewer", "/apps/viewer.desktop"}});
        const Menu menu(w._item_menu({file}));
        QMenu* with = entry(menu.get(), "Open with")->menu();
        QVERIFY(with);
        // Removed after the submenu was built, so the program is never started.
        QVERIFY(QFile::remove(file));
        entry(with, "Viewer")->trigger();
        QCOMPARE(fake.log, QStringList{});
        QCOMPARE(questions.of("warn").size(), 1);
        QCOMPARE(questions.asked.first().title, QStringLiteral("Open with"));
        // Cleared so other tests see no programs.
        fake.types.clear();
        fake.apps.clear();
    }

    // A sidebar folder is renamed through the box; an item of the list in
    // the list's own editor, on the item the menu was made for.
    void rename_by_box_from_the_sidebar_and_in_the_list_from_the_pane()
    {
        const QString folder = test::home() + "/renaming";
        QVERIFY(QDir().mkpath(folder + "/side"));
        QVERIFY(test::write_file(folder + "/first.txt", "1"));
        QVERIFY(test::write_file(folder + "/second.txt", "2"));
        MainWindow w(folder);
        w.show();
        // The window must be exposed before the list's inline editor can become visible.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(listed(w, folder + "/second.txt"));

        // The text the rename box answers with.
        questions.text = QStringLiteral("sidebar name");
        Menu menu(w._item_menu({folder + "/side"}, "folder"));
        entry(menu.get(), "Rename")->trigger();
        // A sidebar folder is renamed through a text box that starts with its old name.
        QCOMPARE(questions.asked,
                 (QList<test::Asked>{{"text", "Rename", "New name:", "side"}}));
        QVERIFY(QFileInfo(folder + "/sidebar name").isDir());

        questions.reset();
        FilePane* p = w.pane();
        // A different item is selected first, to show the editor opens on the menu's item.
        p->select_paths({folder + "/first.txt"});
        menu.reset(w._item_menu({folder + "/second.txt"}));
        entry(menu.get(), "Rename")->trigger();
        QVERIFY(questions.asked.isEmpty());
        QLineEdit* editor = nullptr;
        // The last visible line edit in the list's viewport is taken as the inline editor.
        for (QLineEdit* e : p->details->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("second.txt"));
    }

    void quick_access_entries_change_the_sidebar()
    {
        MainWindow w(root);
        QVERIFY(!w.sidebar->is_quick(at("far")));
        // The folder source offers Add, and the quick source offers Remove, for the same folder.
        Menu menu(w._item_menu({at("far")}, "folder"));
        entry(menu.get(), "Add to Quick access")->trigger();
        QVERIFY(w.sidebar->is_quick(at("far")));
        menu.reset(w._item_menu({at("far")}, "quick"));
        entry(menu.get(), "Remove from Quick access")->trigger();
        QVERIFY(!w.sidebar->is_quick(at("far")));
    }

    // ---- The open folder's menu

    void background_menu_of_a_folder()
    {
        MainWindow w(root);
        Menu menu(w._background_menu());
        // The background menu of an ordinary folder, in order, with its separators.
        QCOMPARE(layout_of(menu.get()),
                 (QStringList{"Paste", "Undo", "Redo", SEP, "New", SEP, "Add to Quick access", "Show hidden files", SEP,
                              "Refresh", "Terminal here", "Properties"}));
        QCOMPARE(layout_of(entry(menu.get(), "New")->menu()), (QStringList{"Folder", "Text Document"}));
        QVERIFY(qobject_cast<ClickThroughMenu*>(entry(menu.get(), "New")->menu()));
        // The Edit menu's own Paste, Undo and Redo, with their shortcuts.
        QCOMPARE(menu->actions().mid(0, 3), (QList<QAction*>{w.act_paste, w.act_undo, w.act_redo}));
        QCOMPARE(w.act_paste->shortcut().toString(QKeySequence::PortableText), QStringLiteral("Ctrl+V"));
        // Nothing has been done yet, so there is nothing to undo.
        QVERIFY(!w.act_undo->isEnabled());

        // New > Folder makes it in the open folder; Undo then names it.
        questions.text = QStringLiteral("From the menu");
        entry(entry(menu.get(), "New")->menu(), "Folder")->trigger();
        QVERIFY(QFileInfo(at("From the menu")).isDir());
        // Rebuilt, so the menu shows Undo enabled and named after the new folder.
        menu.reset(w._background_menu());
        QCOMPARE(menu->actions().at(1), w.act_undo);
        QVERIFY(w.act_undo->isEnabled());
        QVERIFY2(w.act_undo->text().startsWith("Undo "), qPrintable(w.act_undo->text()));
        w.act_undo->trigger();
        // Waited for, because the undo may finish after trigger returns.
        QTRY_VERIFY(!QFileInfo::exists(at("From the menu")));
        questions.reset();
        fake.log.clear();

        // For the open folder itself, the terminal opens at root.
        entry(menu.get(), "Terminal here")->trigger();
        QCOMPARE(fake.log, QStringList{"open_terminal_here " + root});

        entry(menu.get(), "Add to Quick access")->trigger();
        QVERIFY(w.sidebar->is_quick(root));
        // With root now in Quick access, the rebuilt menu offers Remove instead of Add.
        menu.reset(w._background_menu());
        QVERIFY(!entry(menu.get(), "Add to Quick access"));
        entry(menu.get(), "Remove from Quick access")->trigger();
        QVERIFY(!w.sidebar->is_quick(root));
    }

    void show_hidden_files_is_the_view_menus_switch()
    {
        MainWindow w(root);
        Menu menu(w._background_menu());
        QAction* hidden = entry(menu.get(), "Show hidden files");
        QVERIFY(hidden->isCheckable());
        QVERIFY(!hidden->isChecked());
        // The menu's switch is the window's act_hidden, and turning it on adds QDir::Hidden to the
        // model's filter.
        hidden->trigger();
        QVERIFY(w.act_hidden->isChecked());
        QVERIFY(w._show_hidden);
        QVERIFY(w.model->filter().testFlag(QDir::Hidden));
        // A menu made now shows the switch on, and turns it off again.
        menu.reset(w._background_menu());
        hidden = entry(menu.get(), "Show hidden files");
        QVERIFY(hidden->isChecked());
        hidden->trigger();
        QVERIFY(!w.act_hidden->isChecked());
        QVERIFY(!w._show_hidden);
    }

    void background_menu_of_the_trash()
    {
        MainWindow w(TRASH());
        QCOMPARE(w.path(), TRASH());
        const Menu menu(w._background_menu());
        // In the Trash, the background menu has no Paste, Undo, New or Quick access entries.
        QCOMPARE(layout_of(menu.get()), (QStringList{"Empty Trash", SEP, "Refresh", "Properties"}));
    }

    // ---- Shown by a right-click

    void right_click_on_empty_space_shows_the_folders_menu()
    {
        MainWindow w(root);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FilePane* p = w.pane();
        QTRY_VERIFY(listed(w, at("two.zip")));
        // With nothing selected, a click on empty space shows the folder's menu.
        p->select_paths({});
        QWidget* viewport = p->details->viewport();
        // Near the bottom of the viewport, which holds only a few rows; the next check makes sure
        // no row is there.
        const QPoint empty(viewport->width() / 2, viewport->height() - 5);
        QVERIFY(!p->details->indexAt(empty).isValid());
        QList<QAction*> actions;
        const QStringList seen = shown_menu(
            [&] {
                // Sending the event to the viewport makes the menu block until shown_menu closes
                // it.
                QContextMenuEvent click(QContextMenuEvent::Mouse, empty, viewport->mapToGlobal(empty));
                QApplication::sendEvent(viewport, &click);
            },
            &actions);
        QCOMPARE(seen.value(0), QStringLiteral("Paste"));
        // The first entry is the window's act_paste itself.
        QCOMPARE(actions.value(0), w.act_paste);
        QVERIFY(seen.contains("Show hidden files"));

        // With an item selected, its menu.
        p->select_paths({at("one.zip")});
        const QStringList item = shown_menu([&] {
            QContextMenuEvent click(QContextMenuEvent::Mouse, empty, viewport->mapToGlobal(empty));
            QApplication::sendEvent(viewport, &click);
        });
        QVERIFY(item.contains("Extract here"));
        QVERIFY(!item.contains("Show hidden files"));
    }

    void right_click_on_sidebar_rows()
    {
        MainWindow w(root);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.sidebar->add_quick(at("kept"));
        const QStringList quick = shown_menu(
            [&] { Q_EMIT w.sidebar->context_menu(at("kept"), "quick", w.mapToGlobal(QPoint(40, 40))); });
        QVERIFY(quick.contains("Remove from Quick access"));
        QVERIFY(!quick.contains("Copy"));
        QVERIFY(!quick.contains("Cut"));
        QVERIFY(!quick.contains("Paste into folder"));
        const QStringList trash = shown_menu(
            [&] { Q_EMIT w.sidebar->context_menu(TRASH(), "trash", w.mapToGlobal(QPoint(40, 40))); });
        // The Trash row's menu holds just Open and Empty Trash.
        QCOMPARE(trash, (QStringList{"Open", "Empty Trash"}));
    }
};

CORVEL_TEST_MAIN(TestContextMenus)
#include "test_context_menus.moc"
