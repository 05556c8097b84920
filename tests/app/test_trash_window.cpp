// The window's Trash commands: Delete and Ctrl+Backspace, Shift+Delete with
// its question, Restore and Restore to..., Empty Trash, the Trash row.
#include "app/mainwindow.h"
#include "dialogs/job_runner.h"
#include "fake_questions.h"
#include "fileops/trash.h"
#include "mounts.h"
#include "pane/breadcrumb.h"
#include "pane/filter_proxy.h"
#include "pane/views.h"
#include "pane/widgets.h"
#include "sidebar/sidebar.h"
#include "system/folder_listing.h"
#include "system/paths.h"
#include "system/services.h"
#include "testkit.h"
#include "windowkit.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QLineEdit>
#include <QTabWidget>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using test::row_of;

namespace {

// TRASH() is the folder holding the trashed items; its parent holds them and the info folder of
// records beside each other, as in the freedesktop.org Trash layout.
QString trash_root() { return QFileInfo(TRASH()).path(); }
// Example: info_of("report.txt") gives trash_root() + "/info/report.txt.trashinfo", the record
// kept for that Trash name.
QString info_of(const QString& name) { return trash_root() + "/info/" + name + ".trashinfo"; }

// A missing or unreadable file reads as an empty array; the tests use that to check an item is
// gone, as the undo test does for A/report.txt.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Another program that follows the freedesktop.org Trash rules trashes `path`.
bool others_trash(const QString& path)
{
    // QProcess::execute gives the exit code, or a negative value when gio cannot be started or
    // crashes, so anything but zero counts as a failure.
    return QProcess::execute(QStringLiteral("gio"), {QStringLiteral("trash"), path}) == 0;
}

// Rows that need another program to trash items are skipped when gio cannot be found on the PATH.
bool has_gio() { return !QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty(); }

// Separators are left out, so the list holds only the texts of the menu's actions, in menu order.
QStringList texts_of(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator())
            out.append(a->text());
    return out;
}

}  // namespace

// Each test drives a real MainWindow over a fresh folder under the test home and the account's own
// Trash. init gives a new folder and a clean record of questions; cleanup waits for jobs,
// unmounts, and removes the whole Trash, the bookmark settings and the folder, so the next test
// starts with no Trash at all. The first test relies on that and on running before any other
// trashes.
class TestTrashWindow : public QObject {
    Q_OBJECT
    QString work;
    // Records every question the window asks and supplies the answers; reset in init, so yes
    // starts false and each test turns it on where it wants the question accepted.
    test::FakeQuestions answers;

    // Shows the window on `folder` with `item` selected and the focus in the list.
    static void select(MainWindow& w, const QString& item)
    {
        // The listing fills after the window is built, so this waits for the item's row first; the
        // focus goes to the details list so that key clicks reach the list's shortcuts.
        QTRY_VERIFY(row_of(w, item).isValid());
        w.pane()->select_paths({item});
        w.pane()->details->setFocus();
        QCOMPARE(w.pane()->selected_paths(), QStringList{item});
    }

    // Jobs run on after the call that starts them; the tests wait up to 30 seconds for every one
    // to end before they check the disk.
    static void wait_for_jobs_to_end() { QTRY_COMPARE_WITH_TIMEOUT(running_jobs(), 0, 30000); }

    // The names the current pane shows, in its order.
    static QStringList shown_names(MainWindow& w)
    {
        QStringList out;
        FileFilterProxy* proxy = w.pane()->proxy;
        // The proxy's root is found through the source root; if it is not valid yet the loop runs
        // no rows and the list comes back empty.
        const QModelIndex root = proxy->mapFromSource(proxy->root_source());
        for (int r = 0; root.isValid() && r < proxy->rowCount(root); ++r)
            out.append(proxy->index(r, 0, root).data().toString());
        return out;
    }

    // Waits for an undo or redo (and any job) to end.
    static bool settled(MainWindow& w)
    {
        // Polls for up to 30 seconds and returns false if the window is still replaying or a job
        // still runs by then.
        return QTest::qWaitFor([&] { return !w.replaying() && running_jobs() == 0; }, 30000);
    }

private Q_SLOTS:
    void init()
    {
        answers.reset();
        // Eight hex digits of a new UUID give each test a folder no earlier test used, even one
        // whose cleanup did not finish.
        work = test::home() + "/w" + QUuid::createUuid().toString(QUuid::Id128).left(8);
        QVERIFY(QDir().mkpath(work));
    }

    void cleanup()
    {
        // Jobs still running could write into the folders removed below, so they are let to end
        // first.
        wait_for_jobs_to_end();
        // Mounts made by a test are undone before the removals below, so those do not reach
        // through a mount into the folder it shows.
        test::unmount_all_below(test::sandbox_root());
        // The whole Trash root goes, records included, so each test sees the Trash as a new
        // account does.
        QDir(trash_root()).removeRecursively();
        QSettings(QStringLiteral("corvel"), QStringLiteral("corvel-explorer")).remove(BOOK_KEY);
        QSettings(QStringLiteral("corvel"), QStringLiteral("corvel-explorer")).remove(BOOK_MARKS_KEY);
        QDir(work).removeRecursively();
    }

    // First, while this account has never trashed anything.
    void trash_row_on_a_new_account_shows_an_empty_trash()
    {
        // Holds only while no earlier test has trashed anything and cleanup has removed the Trash
        // since.
        QVERIFY(!QFileInfo::exists(trash_root()));
        MainWindow w(work);
        w.show();
        // The sidebar's navigate signal is emitted directly, the same path a click on the Trash
        // row takes.
        Q_EMIT w.sidebar->navigate(TRASH());
        QCOMPARE(w.path(), TRASH());
        QVERIFY(answers.asked.isEmpty());  // never "Cannot open"
        // Opening the Trash makes its root on the spot: the mode must be 0700, open to the owner
        // alone, and the info folder must exist too.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(trash_root()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QVERIFY(QFileInfo(trash_root() + "/info").isDir());
    }

    void empty_trash_with_nothing_there_asks_nothing_data()
    {
        QTest::addColumn<bool>("folder_made");
        QTest::newRow("no Trash folder yet") << false;
        QTest::newRow("empty Trash folder") << true;
    }

    void empty_trash_with_nothing_there_asks_nothing()
    {
        QFETCH(bool, folder_made);
        // make_home_trash returns no error here, so the row starts with an empty but existing
        // Trash.
        if (folder_made)
            QVERIFY(make_home_trash() == std::nullopt);
        MainWindow w(work);
        w.show();
        // With nothing to delete the command only reports on the status bar and asks no question,
        // whether or not the folder exists.
        w.act_empty_trash->trigger();
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("The Trash is already empty"));
        QVERIFY(answers.asked.isEmpty());
    }

    void delete_keys_move_to_the_trash_at_once_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier);
        QTest::newRow("Ctrl+Backspace") << int(Qt::Key_Backspace) << int(Qt::ControlModifier);
        // Alt with Delete is expected to trash too, like the plain key.
        QTest::newRow("Delete with Alt") << int(Qt::Key_Delete) << int(Qt::AltModifier);
    }

    void delete_keys_move_to_the_trash_at_once()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const QString item = work + "/report.txt";
        QVERIFY(test::write_file(item, "r"));
        MainWindow w(work);
        w.show();
        select(w, item);
        QTest::keyClick(w.pane()->details, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(answers.asked.isEmpty());
        // The item leaves its folder, appears under its own name in the Trash with a record, and
        // Put Back points at where it was; the window stays on work.
        QVERIFY(!lexists(item));
        QVERIFY(QFileInfo(TRASH() + "/report.txt").isFile());
        QVERIFY(QFileInfo(info_of("report.txt")).isFile());
        QCOMPARE(put_back_path(TRASH() + "/report.txt"), item);
        QCOMPARE(w.path(), work);
    }

    void edit_menu_moves_to_the_trash()
    {
        const QString item = work + "/notes.txt";
        QVERIFY(test::write_file(item, "n"));
        MainWindow w(work);
        w.show();
        select(w, item);
        w.act_delete->trigger();
        QVERIFY(!lexists(item));
        QVERIFY(lexists(TRASH() + "/notes.txt"));
    }

    void permanent_delete_asks_first_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << QStringList{"report.txt"} << "Permanently delete report.txt?";
        QTest::newRow("three") << QStringList{"a.txt", "b.txt", "c.txt"} << "Permanently delete 3 items?";
    }

    void permanent_delete_asks_first()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, text);
        QStringList targets;
        for (const QString& name : names) {
            QVERIFY(test::write_file(work + "/" + name, "x"));
            targets.append(work + "/" + name);
        }
        MainWindow w(work);
        w.show();
        // Declined (the harmless answer is the default): nothing changes.
        w._do_delete(targets, true);
        QCOMPARE(answers.asked.size(), 1);
        // The fields are kind, title, text and the line beneath it; the text names the item when
        // there is one and counts them when there are several.
        QCOMPARE(answers.asked.first(), (test::Asked{"confirm", "Delete permanently", text, "This cannot be undone."}));
        QCOMPARE(answers.confirmation.accept, QStringLiteral("Delete"));
        QVERIFY(!answers.confirmation.picture.isNull());
        QCOMPARE(running_jobs(), 0);
        for (const QString& t : targets)
            QVERIFY(lexists(t));

        // Accepted this time: the targets are erased, not trashed, and no warning follows.
        answers.yes = true;
        w._do_delete(targets, true);
        wait_for_jobs_to_end();
        for (const QString& t : targets)
            QVERIFY(!lexists(t));
        QVERIFY(!QFileInfo::exists(TRASH() + "/" + names.first()));
        QCOMPARE(answers.of("warn").size(), 0);
    }

    // An item whose name is not UTF-8, beside one whose name reads the same
    // on screen (its bytes are those of U+FFFD): every command acts on the
    // item chosen, never on its look-alike.
    void a_name_that_is_not_utf8_is_acted_on_and_not_its_look_alike_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("Move to Trash") << "trash";
        QTest::newRow("Delete permanently") << "erase";
        QTest::newRow("Copy and Paste") << "copy";
    }
    void a_name_that_is_not_utf8_is_acted_on_and_not_its_look_alike()
    {
        QFETCH(QString, command);
        const QByteArray folder = encode_path(work);
        const QByteArray raw = folder + "/bad\xff.txt";
        const QByteArray alike = folder + "/bad\xef\xbf\xbd.txt";
        for (const QByteArray& path : {raw, alike}) {
            // O_EXCL makes the open fail if the name is already there, so the two files are sure
            // to be separate; each holds the last 8 bytes of its own path, so their contents
            // differ as well.
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, path.constData() + path.size() - 8, 8), ssize_t(8));
            ::close(fd);
        }
        const QString dest = work + "/dest";
        QVERIFY(QDir().mkpath(dest));
        MainWindow w(work);
        w.show();
        // The string the window uses for the raw name, which select needs to find that exact row.
        const QString item = decode_name(raw.constData(), raw.size());
        select(w, item);
        answers.yes = true;
        if (command == QLatin1String("trash")) {
            QTest::keyClick(w.pane()->details, Qt::Key_Delete);
        } else if (command == QLatin1String("erase")) {
            QTest::keyClick(w.pane()->details, Qt::Key_Delete, Qt::ShiftModifier);
        } else {
            w.copy();
            w.paste(dest);
        }
        wait_for_jobs_to_end();
        QCOMPARE(answers.of("warn").size(), 0);
        QVERIFY(lexists(alike));
        // Only the copy leaves the raw item in place; trash and erase must take it, and in every
        // case the look-alike stays.
        QCOMPARE(lexists(raw), command == QLatin1String("copy"));
        if (command == QLatin1String("copy")) {
            QVERIFY(lexists(encode_path(dest) + "/bad\xff.txt"));
            QVERIFY(!lexists(encode_path(dest) + "/bad\xef\xbf\xbd.txt"));
        }
        if (command == QLatin1String("trash"))
            QVERIFY(read_all(info_of(QStringLiteral("bad\uFFFD.txt"))).contains("Path=" + raw.toPercentEncoding("/") + "\n"));
    }

    void shift_delete_erases_after_the_question()
    {
        const QString item = work + "/gone.txt";
        QVERIFY(test::write_file(item, "g"));
        MainWindow w(work);
        w.show();
        select(w, item);
        answers.yes = true;
        // With Shift the Delete key asks one confirm question, and the accepted answer erases the
        // item without putting it in the Trash.
        QTest::keyClick(w.pane()->details, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(answers.of("confirm").size(), 1);
        wait_for_jobs_to_end();
        QVERIFY(!lexists(item));
        QVERIFY(!lexists(TRASH() + "/gone.txt"));
    }

    // The open folder erased, or a folder holding it: the tab shows the
    // nearest folder above it that is still there.
    void erasing_the_open_folder_moves_the_pane_up_data()
    {
        QTest::addColumn<QString>("erased");
        QTest::newRow("the open folder") << "a/b";
        QTest::newRow("a folder holding it") << "a";
    }

    void erasing_the_open_folder_moves_the_pane_up()
    {
        QFETCH(QString, erased);
        QVERIFY(test::write_file(work + "/a/b/c.txt", "c"));
        MainWindow w(work + "/a/b");
        w.show();
        QCOMPARE(w.path(), work + "/a/b");
        answers.yes = true;
        // The window is open on a/b; whichever folder is erased, it must end on the erased
        // folder's parent: work/a for "a/b", work for "a".
        w._do_delete({work + "/" + erased}, true);
        wait_for_jobs_to_end();
        QVERIFY(!lexists(work + "/" + erased));
        QTRY_COMPARE(w.path(), QFileInfo(work + "/" + erased).path());
    }

    void at_most_ten_failure_lines()
    {
        QStringList targets;
        // Twelve paths in a folder that does not exist, so each one fails when erased.
        for (int i = 0; i < 12; ++i)
            targets.append(work + QStringLiteral("/missing/f%1").arg(i));
        MainWindow w(work);
        w.show();
        answers.yes = true;
        w._do_delete(targets, true);
        wait_for_jobs_to_end();
        const QList<test::Asked> warned = answers.of("warn");
        // All failures come in a single warning, its text capped at ten lines though twelve items
        // failed, the first naming f0.
        QCOMPARE(warned.size(), 1);
        QCOMPARE(warned.first().title, QStringLiteral("Some items failed"));
        const QStringList lines = warned.first().text.split('\n');
        QCOMPARE(lines.size(), 10);
        QVERIFY2(lines.first().startsWith("f0: "), qPrintable(lines.first()));
    }

    // Inside the Trash there is nowhere further to move an item: Delete
    // asks to erase it, and the item's record goes with it.
    void delete_inside_the_trash_erases()
    {
        const QString item = work + "/old.txt";
        QVERIFY(test::write_file(item, "o"));
        // Trashed directly, without a window, so the test starts already inside the Trash.
        QVERIFY(!trash_paths({item}).pairs.isEmpty());
        MainWindow w(TRASH());
        w.show();
        select(w, TRASH() + "/old.txt");
        answers.yes = true;
        QTest::keyClick(w.pane()->details, Qt::Key_Delete);
        QCOMPARE(answers.of("confirm").size(), 1);
        wait_for_jobs_to_end();
        QVERIFY(!lexists(TRASH() + "/old.txt"));
        // No "old 2.txt" means the item was not moved into the Trash a second time under a new
        // name; its record must be gone too.
        QVERIFY(!lexists(TRASH() + "/old 2.txt"));
        QVERIFY(!lexists(info_of("old.txt")));
    }

    void restore_puts_items_back_and_names_those_without_a_record()
    {
        const QString item = work + "/report.txt";
        QVERIFY(test::write_file(item, "r"));
        MainWindow w(work);
        w.show();
        select(w, item);
        QTest::keyClick(w.pane()->details, Qt::Key_Delete);
        QVERIFY(!lexists(item));
        // An item some other way in the Trash, with no record at all.
        QVERIFY(test::write_file(TRASH() + "/stray.bin", "s"));

        w.navigate(TRASH());
        select(w, TRASH() + "/report.txt");
        // Called directly so the actions' enabled state follows the selection just made.
        w._update_trash_actions();
        QVERIFY(w.act_restore->isEnabled());
        QVERIFY(w.act_restore_to->isEnabled());
        // Three items: one with a record, one without, and work, which is not in the Trash at all
        // and draws no question; only report.txt goes back.
        w._do_restore({TRASH() + "/report.txt", TRASH() + "/stray.bin", work}, false);
        QVERIFY(QFileInfo(item).isFile());
        QVERIFY(!lexists(TRASH() + "/report.txt"));
        QVERIFY(!lexists(info_of("report.txt")));
        QCOMPARE(answers.asked.size(), 1);
        QCOMPARE(answers.asked.first(),
                 (test::Asked{"inform", "Restore",
                              "corvel-explorer did not put stray.bin in the Trash, so it does not know where it "
                              "belongs.\n\nUse \"Restore to...\" and pick a folder.",
                              {}}));
        // The count covers only the items actually put back, here one of the three.
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Restored 1 item(s)"));
        QVERIFY(lexists(TRASH() + "/stray.bin"));

        // Restore to... puts it in the folder picked, under its Trash name.
        answers.reset();
        answers.folder = work + "/picked";
        QVERIFY(QDir().mkpath(work + "/picked"));
        w._do_restore({TRASH() + "/stray.bin"}, true);
        // The folder question starts in the home folder; the item lands in the picked folder under
        // the name it had in the Trash.
        QCOMPARE(answers.asked.first(), (test::Asked{"folder", "Restore to", HOME(), {}}));
        QVERIFY(QFileInfo(work + "/picked/stray.bin").isFile());
        QVERIFY(!lexists(TRASH() + "/stray.bin"));

        // Cancelled, the folder dialog leaves everything where it is.
        QVERIFY(test::write_file(TRASH() + "/kept.bin", "k"));
        answers.reset();
        // answers.reset leaves no folder chosen: the one question is asked, and nothing moves.
        w._do_restore({TRASH() + "/kept.bin"}, true);
        QVERIFY(lexists(TRASH() + "/kept.bin"));
        QCOMPARE(answers.asked.size(), 1);
    }

    void restore_is_offered_only_for_items_in_the_trash()
    {
        const QString item = work + "/plain.txt";
        QVERIFY(test::write_file(item, "p"));
        MainWindow w(work);
        w.show();
        select(w, item);
        w._update_trash_actions();
        // Outside the Trash both Restore actions are off, and calling Restore to directly asks
        // nothing and moves nothing.
        QVERIFY(!w.act_restore->isEnabled());
        QVERIFY(!w.act_restore_to->isEnabled());
        w._do_restore({item}, true);
        QVERIFY(answers.asked.isEmpty());
        QVERIFY(lexists(item));
    }

    void empty_trash_asks_once_and_empties_files_and_records()
    {
        // A file and a folder holding one file: the question counts two items, the Trash's
        // top-level entries.
        for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("b")}) {
            QVERIFY(test::write_file(work + "/" + name + (name == "b" ? "/inner.txt" : ""), "x"));
            QVERIFY(!trash_paths({work + "/" + name}).pairs.isEmpty());
        }
        MainWindow w(TRASH());
        w.show();
        w.empty_trash();
        QCOMPARE(answers.asked, (QList<test::Asked>{
                                    {"confirm", "Empty Trash", "Delete 2 item(s) in the Trash for good?", {}}}));
        QVERIFY(answers.confirmation.accept.isEmpty());  // Yes and No, No the default
        QVERIFY(lexists(TRASH() + "/a.txt"));

        answers.yes = true;
        w.empty_trash();
        wait_for_jobs_to_end();
        // Hidden and system entries are listed too, so nothing of any kind may remain in the
        // Trash, and no record either.
        QCOMPARE(QDir(TRASH()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(QDir(trash_root() + "/info").entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(answers.of("warn").size(), 0);
        QCOMPARE(w.path(), TRASH());
    }

    // Window 1 deletes A/report.txt. The Trash loses that item, and another
    // item takes its Trash name. Undo in window 1 leaves that other item
    // where it is, with its record, and says so.
    void undo_leaves_another_item_in_the_trash_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("emptied; window 2 deletes B/report.txt") << "emptied";
        QTest::newRow("another program restores it and trashes B/report.txt") << "other";
        QTest::newRow("emptied; another program trashes a new A/report.txt") << "same origin";
    }
    void undo_leaves_another_item_in_the_trash()
    {
        QFETCH(QString, how);
        // Only the first row gets by without gio; the other two need another program to trash
        // items.
        if (how != "emptied" && !has_gio())
            QSKIP("gio (libglib2.0-bin) plays the other program here");
        const QString a = work + "/A/report.txt";
        const QString b = work + "/B/report.txt";
        QVERIFY(test::write_file(a, "from A"));
        // B's text is longer and different, so a read of the Trash name tells which item lies
        // there.
        QVERIFY(test::write_file(b, "from B, longer"));
        const QString there = TRASH() + "/report.txt";
        MainWindow one(work + "/A");
        one.show();
        select(one, a);
        one.delete_selection();
        // Window one's delete puts A's file under the Trash name report.txt; the three rows then
        // give that name to another item.
        QCOMPARE(read_all(there), QByteArray("from A"));

        if (how == "other") {
            // Put back by hand, as any program may: the item and its record.
            QVERIFY(QFile::rename(there, a));
            QVERIFY(QFile::remove(info_of("report.txt")));
            QVERIFY(others_trash(b));
        } else {
            answers.yes = true;
            one.empty_trash();
            wait_for_jobs_to_end();
            answers.reset();
            QVERIFY(!lexists(there));
            if (how == "emptied") {
                MainWindow two(work + "/B");
                two.show();
                select(two, b);
                two.delete_selection();
            } else {
                // A new file at A's own path, so the item trashed next has the same origin as the
                // one undo looks for, but other content.
                QVERIFY(test::write_file(a, "a new A, longer"));
                QVERIFY(others_trash(a));
            }
        }
        const QByteArray other = read_all(there);
        // Whatever the row did, the Trash name now holds something other than A's file.
        QVERIFY(!other.isEmpty() && other != "from A");

        one.undo_last();
        QVERIFY(settled(one));
        // Undo must find A's item missing, warn once, and leave the other item and its record
        // alone.
        QCOMPARE(answers.of("warn"),
                 (QList<test::Asked>{{"warn", "Undo had trouble", "report.txt is no longer in the Trash", {}}}));
        QCOMPARE(read_all(there), other);
        QVERIFY(lexists(info_of("report.txt")));
        // Only in the "other" row was A put back by hand; in the rest A's path stays empty, since
        // undo restores nothing.
        QCOMPARE(read_all(a), how == "other" ? QByteArray("from A") : QByteArray());
        // Nor may undo set the other item down beside A under a numbered name.
        QVERIFY(!lexists(work + "/A/report (2).txt"));
    }

    // What lies in the Trash keeps the names its records go by: no Rename in
    // its menus, F2 and the Edit menu's Rename do nothing there.
    void rename_is_not_offered_inside_the_trash()
    {
        QVERIFY(test::write_file(work + "/notes.txt", "n"));
        QVERIFY(test::write_file(work + "/tree/x.txt", "x"));
        QVERIFY(!trash_paths({work + "/notes.txt", work + "/tree"}).pairs.isEmpty());
        const QString item = TRASH() + "/notes.txt";
        MainWindow w(TRASH());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        select(w, item);

        // The menus are built directly, for an item in the pane and for a folder row, and their
        // owners delete them.
        std::unique_ptr<QMenu> menu(w._item_menu({item}, "pane"));
        QVERIFY2(!texts_of(menu.get()).contains("Rename"), qPrintable(texts_of(menu.get()).join(", ")));
        QVERIFY(texts_of(menu.get()).contains("Restore"));
        std::unique_ptr<QMenu> row(w._item_menu({TRASH() + "/tree"}, "folder"));
        QVERIFY(!texts_of(row.get()).contains("Rename"));

        // F2 opens no name editor.
        QTest::keyClick(w.pane()->details, Qt::Key_F2);
        // F2 inside the Trash must leave the focus off any line edit, so no name editor opened.
        QVERIFY(!qobject_cast<QLineEdit*>(QApplication::focusWidget()));
        w._update_trash_actions();
        QVERIFY(!w.act_rename->isEnabled());
        // Called directly, Rename still asks nothing and the item keeps its name.
        w._do_rename(item, false);
        QVERIFY(answers.of("text").isEmpty());
        QVERIFY(lexists(item));

        // Outside the Trash, Rename is there again.
        w.navigate(work);
        QVERIFY(test::write_file(work + "/other.txt", "o"));
        select(w, work + "/other.txt");
        w._update_trash_actions();
        QVERIFY(w.act_rename->isEnabled());
        QTest::keyClick(w.pane()->details, Qt::Key_F2);
        QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
        // Escape closes the editor without renaming, so no question is left open at cleanup.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }

    // A move out of the Trash by Cut and Paste or by a drop takes the
    // item's record and its Put Back entry along, as Restore to does.
    void moving_out_of_the_trash_takes_the_record_along_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("cut and paste") << false;
        QTest::newRow("drop") << true;
    }
    void moving_out_of_the_trash_takes_the_record_along()
    {
        QFETCH(bool, drop);
        const QString item = work + "/report.txt";
        QVERIFY(test::write_file(item, "r"));
        MainWindow w(work);
        w.show();
        select(w, item);
        // Trashed through the window so the item gets a record and a Put Back path to lose below.
        w.delete_selection();
        const QString there = TRASH() + "/report.txt";
        QCOMPARE(put_back_path(there), item);
        QVERIFY(QDir().mkpath(work + "/dest"));
        w.navigate(TRASH());
        select(w, there);
        if (drop) {
            // A drop into dest as a move, the same result expected as cut, navigate and paste.
            w._on_files_dropped({there}, work + "/dest", Transfer::Move);
        } else {
            w.cut();
            w.navigate(work + "/dest");
            w.paste();
        }
        wait_for_jobs_to_end();
        QCOMPARE(read_all(work + "/dest/report.txt"), QByteArray("r"));
        QVERIFY(!lexists(there));
        QVERIFY(!lexists(info_of("report.txt")));
        // The Put Back entry for the old Trash path is gone as well.
        QCOMPARE(put_back_path(there), QString());
    }

    // An item on another mount of the home's disk (a bind mount) cannot be
    // renamed into its Trash: one question, No the default, and erased only
    // on Yes.
    void an_item_no_trash_takes_is_asked_about_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("No") << false;
        QTest::newRow("Yes") << true;
    }
    void an_item_no_trash_takes_is_asked_about()
    {
        QFETCH(bool, yes);
        QVERIFY(test::write_file(work + "/data/file.txt", "f"));
        test::Mount bound;
        // bind returns why it could not bind, empty on success; without the right to mount the
        // test is skipped.
        if (const QString why = bound.bind(work + "/data", work + "/bound"); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString item = work + "/bound/file.txt";
        MainWindow w(work + "/bound");
        w.show();
        select(w, item);
        answers.yes = yes;
        w.delete_selection();
        wait_for_jobs_to_end();
        // Exactly one question, worded for the item, with no default accept label.
        QCOMPARE(answers.asked, (QList<test::Asked>{{"confirm", "Move to Trash",
                                                     "file.txt cannot be moved to the Trash. Delete it permanently?",
                                                     {}}}));
        QVERIFY(answers.confirmation.accept.isEmpty());  // Yes and No, No the default
        // The bound file lives in data, so its presence there shows whether it was erased.
        QCOMPARE(lexists(work + "/data/file.txt"), !yes);
        // Neither answer leaves anything on the undo stack.
        QVERIFY(!w.undo_stack.can_undo());
    }

    // The Trash is called the Trash wherever the window names the open
    // folder, not by the folder that holds it.
    void the_trash_is_called_the_trash()
    {
        QVERIFY(make_home_trash() == std::nullopt);
        QVERIFY(QDir().mkpath(TRASH() + "/tree"));
        MainWindow w(work);
        w.show();
        // A second tab, so the test can check the first tab keeps its own name while this one is
        // in the Trash.
        w.new_tab(work);
        w.navigate(TRASH());
        QCOMPARE(w.tabs->tabText(w.tabs->currentIndex()), QStringLiteral("Trash"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Trash - ") + APP_NAME);
        QCOMPARE(w.search->placeholderText(), QStringLiteral("Search Trash"));
        QCOMPARE(w.crumbs->path(), TRASH());
        // The crumbs start at the Trash itself, with none for the folders that hold it.
        QCOMPARE(crumb_list(TRASH()), (QList<Crumb>{{"Trash", TRASH()}}));
        QCOMPARE(crumb_list(TRASH() + "/tree"), (QList<Crumb>{{"Trash", TRASH()}, {"tree", TRASH() + "/tree"}}));
        // A folder inside the Trash has its own name; the other tab keeps its.
        w.navigate(TRASH() + "/tree");
        QCOMPARE(w.tabs->tabText(w.tabs->currentIndex()), QStringLiteral("tree"));
        QCOMPARE(w.tabs->tabText(0), QFileInfo(work).fileName());
    }

    // Items another program trashed, with the records it wrote, and one with
    // none: "Original Location" and "Date Deleted" show what the records say,
    // a click on either header sorts by it (a second click turns it about),
    // and outside the Trash neither column is shown.
    void details_of_the_trash_show_and_sort_by_the_records_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        QTest::newRow("original location") << int(COL_ORIGIN)
                                           << QStringList{"stray.bin", "b.txt", "raw.bin", "a.txt"};
        QTest::newRow("date deleted") << int(COL_DELETED) << QStringList{"stray.bin", "a.txt", "b.txt", "raw.bin"};
    }

    void details_of_the_trash_show_and_sort_by_the_records()
    {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        QVERIFY(make_home_trash() == std::nullopt);
        // Writes an item and its record the way another program would, with Path and DeletionDate
        // as given.
        const auto trashed = [](const QString& name, const QByteArray& path, const QByteArray& date) {
            return test::write_file(TRASH() + "/" + name, "x")
                && test::write_file(info_of(name), "[Trash Info]\nPath=" + path + "\nDeletionDate=" + date + "\n");
        };
        QVERIFY(trashed("a.txt", "/srv/c/a.txt", "2023-01-01T09:00:00"));
        QVERIFY(trashed("b.txt", "/srv/a/b%20one.txt", "2024-03-01T10:00:00"));
        // %FF in Path is a byte that is not UTF-8, which the column must still show.
        QVERIFY(trashed("raw.bin", "/srv/b/%FFraw.bin", "2025-06-01T12:30:00"));
        // No record: both columns stay empty for this one.
        QVERIFY(test::write_file(TRASH() + "/stray.bin", "s"));

        MainWindow w(work);
        // Wide enough for both extra columns to fit in the header the click below aims at.
        w.resize(1400, 500);
        w.show();
        DetailsView* details = w.pane()->details;
        // Outside the Trash the two columns are hidden from the start.
        QVERIFY(details->isColumnHidden(COL_ORIGIN));
        QVERIFY(details->isColumnHidden(COL_DELETED));
        w.navigate(TRASH());
        QTRY_COMPARE(shown_names(w).size(), 4);
        QVERIFY(!details->isColumnHidden(COL_ORIGIN));
        QVERIFY(!details->isColumnHidden(COL_DELETED));
        FileFilterProxy* proxy = w.pane()->proxy;
        QCOMPARE(proxy->headerData(COL_ORIGIN, Qt::Horizontal).toString(), QStringLiteral("Original Location"));
        QCOMPARE(proxy->headerData(COL_DELETED, Qt::Horizontal).toString(), QStringLiteral("Date Deleted"));
        const auto cell = [&](const QString& name, int c) {
            return row_of(w, TRASH() + "/" + name).siblingAtColumn(c).data().toString();
        };
        const auto date = [](int y, int m, int d, int h, int min) {
            return QLocale::system().toString(QDateTime(QDate(y, m, d), QTime(h, min)), QLocale::ShortFormat);
        };
        QCOMPARE(cell("a.txt", COL_ORIGIN), QStringLiteral("/srv/c/a.txt"));
        // Path is percent-decoded, so %20 shows as a space.
        QCOMPARE(cell("b.txt", COL_ORIGIN), QStringLiteral("/srv/a/b one.txt"));
        // The decoded bytes pass through the file-name decoding, as any local name would.
        QCOMPARE(cell("raw.bin", COL_ORIGIN), QFile::decodeName("/srv/b/\xFFraw.bin"));
        QCOMPARE(cell("stray.bin", COL_ORIGIN), QString());
        QCOMPARE(cell("a.txt", COL_DELETED), date(2023, 1, 1, 9, 0));
        QCOMPARE(cell("raw.bin", COL_DELETED), date(2025, 6, 1, 12, 30));
        QCOMPARE(cell("stray.bin", COL_DELETED), QString());

        // A click on the header sorts by the column; the next turns it about.
        QHeaderView* header = details->header();
        const auto click = [&] {
            // Clicks the middle of the column's header section, in viewport coordinates.
            const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        };
        QStringList descending = ascending;
        std::reverse(descending.begin(), descending.end());
        // Each click must sort by the column; the names are compared with whichever order the
        // proxy reports, so the first click may pick either direction, and the ascending lists put
        // the empty stray.bin first.
        for (int turn = 0; turn < 2; ++turn) {
            click();
            QCOMPARE(proxy->sortColumn(), column);
            QCOMPARE(shown_names(w), proxy->sortOrder() == Qt::AscendingOrder ? ascending : descending);
        }

        // Elsewhere the columns are hidden, and the rows go back to name order.
        w.navigate(work);
        QVERIFY(details->isColumnHidden(COL_ORIGIN));
        QVERIFY(details->isColumnHidden(COL_DELETED));
        // Leaving the Trash puts the sort back on the name column.
        QCOMPARE(proxy->sortColumn(), COL_NAME);
    }

    // A visit to the Trash (which lies in the hidden folder .local) leaves
    // hidden files hidden: back in the home folder, after Refresh, and in a
    // new window. Show Hidden Files belongs to its window.
    void a_visit_to_the_trash_leaves_hidden_files_hidden()
    {
        QVERIFY(make_home_trash() == std::nullopt);
        QVERIFY(test::write_file(HOME() + "/visible.txt", "v"));
        MainWindow w(HOME());
        w.show();
        QTRY_VERIFY(shown_names(w).contains("visible.txt"));
        // .local holds the Trash; it must stay hidden in the home folder before and after the
        // visit.
        QVERIFY(!shown_names(w).contains(".local"));
        w.navigate(TRASH());
        QCOMPARE(w.path(), TRASH());
        w.go_back();
        QCOMPARE(w.path(), HOME());
        QTRY_VERIFY(shown_names(w).contains("visible.txt"));
        QTRY_VERIFY2(!shown_names(w).contains(".local"), qPrintable(shown_names(w).join(", ")));
        w.refresh();
        QTRY_VERIFY(shown_names(w).contains("visible.txt"));
        QTRY_VERIFY(!shown_names(w).contains(".local"));
        // The visit must not have turned on Show Hidden Files for this window.
        QVERIFY(!w.act_hidden->isChecked());

        MainWindow other(HOME());
        other.show();
        QTRY_VERIFY(shown_names(other).contains("visible.txt"));
        // A new window starts with hidden files hidden too.
        QVERIFY(!shown_names(other).contains(".local"));

        // Turned on in one window, the other stays as it is.
        w.act_hidden->setChecked(true);
        QTRY_VERIFY(shown_names(w).contains(".local"));
        // Turning it on in one window leaves the other's action unchecked, and a refresh there
        // still hides .local.
        QVERIFY(!other.act_hidden->isChecked());
        other.refresh();
        QTRY_VERIFY(shown_names(other).contains("visible.txt"));
        QVERIFY(!shown_names(other).contains(".local"));
        // The home folder is not removed by cleanup, so the file made there is removed here.
        QVERIFY(QFile::remove(HOME() + "/visible.txt"));
    }
};

CORVEL_TEST_MAIN(TestTrashWindow)
#include "test_trash_window.moc"
