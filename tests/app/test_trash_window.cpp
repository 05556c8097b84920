// The window's Trash commands: Delete and Ctrl+Backspace, Shift+Delete with
// its question, Restore and Restore to..., Empty Trash, the Trash row.
#include "app/mainwindow.h"
#include "dialogs/job_runner.h"
#include "fake_questions.h"
#include "fileops/trash.h"
#include "pane/views.h"
#include "sidebar/sidebar.h"
#include "system/paths.h"
#include "system/services.h"
#include "testkit.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSettings>
#include <QStatusBar>
#include <QUuid>

#include <sys/stat.h>

using namespace corvel;

namespace {

QString trash_root() { return QFileInfo(TRASH()).path(); }
QString info_of(const QString& name) { return trash_root() + "/info/" + name + ".trashinfo"; }

}  // namespace

class TestTrashWindow : public QObject {
    Q_OBJECT
    QString work;
    test::FakeQuestions answers;

    static QModelIndex row_of(MainWindow& w, const QString& path)
    {
        return w.pane()->proxy->mapFromSource(w.model->index(path));
    }

    // Shows the window on `folder` with `item` selected and the focus in the list.
    static void select(MainWindow& w, const QString& item)
    {
        QTRY_VERIFY(row_of(w, item).isValid());
        w.pane()->select_paths({item});
        w.pane()->details->setFocus();
        QCOMPARE(w.pane()->selected_paths(), QStringList{item});
    }

    static void wait_for_jobs_to_end() { QTRY_COMPARE_WITH_TIMEOUT(running_jobs(), 0, 30000); }

private Q_SLOTS:
    void init()
    {
        answers.reset();
        work = test::home() + "/w" + QUuid::createUuid().toString(QUuid::Id128).left(8);
        QVERIFY(QDir().mkpath(work));
    }

    void cleanup()
    {
        wait_for_jobs_to_end();
        QDir(trash_root()).removeRecursively();
        QSettings(QStringLiteral("corvel"), QStringLiteral("corvel-explorer")).remove(BOOK_KEY);
        QDir(work).removeRecursively();
    }

    // First, while this account has never trashed anything.
    void trash_row_on_a_new_account_shows_an_empty_trash()
    {
        QVERIFY(!QFileInfo::exists(trash_root()));
        MainWindow w(work);
        w.show();
        Q_EMIT w.sidebar->navigate(TRASH());
        QCOMPARE(w.path(), TRASH());
        QVERIFY(answers.asked.isEmpty());  // never "Cannot open"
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
        if (folder_made)
            QVERIFY(make_home_trash() == std::nullopt);
        MainWindow w(work);
        w.show();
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
        QCOMPARE(answers.asked.first(), (test::Asked{"confirm", "Delete permanently", text, "This cannot be undone."}));
        QCOMPARE(answers.confirmation.accept, QStringLiteral("Delete"));
        QVERIFY(!answers.confirmation.picture.isNull());
        QCOMPARE(running_jobs(), 0);
        for (const QString& t : targets)
            QVERIFY(lexists(t));

        answers.yes = true;
        w._do_delete(targets, true);
        wait_for_jobs_to_end();
        for (const QString& t : targets)
            QVERIFY(!lexists(t));
        QVERIFY(!QFileInfo::exists(TRASH() + "/" + names.first()));
        QCOMPARE(answers.of("warn").size(), 0);
    }

    void shift_delete_erases_after_the_question()
    {
        const QString item = work + "/gone.txt";
        QVERIFY(test::write_file(item, "g"));
        MainWindow w(work);
        w.show();
        select(w, item);
        answers.yes = true;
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
        w._do_delete({work + "/" + erased}, true);
        wait_for_jobs_to_end();
        QVERIFY(!lexists(work + "/" + erased));
        QTRY_COMPARE(w.path(), QFileInfo(work + "/" + erased).path());
    }

    void at_most_ten_failure_lines()
    {
        QStringList targets;
        for (int i = 0; i < 12; ++i)
            targets.append(work + QStringLiteral("/missing/f%1").arg(i));
        MainWindow w(work);
        w.show();
        answers.yes = true;
        w._do_delete(targets, true);
        wait_for_jobs_to_end();
        const QList<test::Asked> warned = answers.of("warn");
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
        QVERIFY(!trash_paths({item}).pairs.isEmpty());
        MainWindow w(TRASH());
        w.show();
        select(w, TRASH() + "/old.txt");
        answers.yes = true;
        QTest::keyClick(w.pane()->details, Qt::Key_Delete);
        QCOMPARE(answers.of("confirm").size(), 1);
        wait_for_jobs_to_end();
        QVERIFY(!lexists(TRASH() + "/old.txt"));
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
        w._update_trash_actions();
        QVERIFY(w.act_restore->isEnabled());
        QVERIFY(w.act_restore_to->isEnabled());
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
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Restored 1 item(s)"));
        QVERIFY(lexists(TRASH() + "/stray.bin"));

        // Restore to... puts it in the folder picked, under its Trash name.
        answers.reset();
        answers.folder = work + "/picked";
        QVERIFY(QDir().mkpath(work + "/picked"));
        w._do_restore({TRASH() + "/stray.bin"}, true);
        QCOMPARE(answers.asked.first(), (test::Asked{"folder", "Restore to", HOME(), {}}));
        QVERIFY(QFileInfo(work + "/picked/stray.bin").isFile());
        QVERIFY(!lexists(TRASH() + "/stray.bin"));

        // Cancelled, the folder dialog leaves everything where it is.
        QVERIFY(test::write_file(TRASH() + "/kept.bin", "k"));
        answers.reset();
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
        QVERIFY(!w.act_restore->isEnabled());
        QVERIFY(!w.act_restore_to->isEnabled());
        w._do_restore({item}, true);
        QVERIFY(answers.asked.isEmpty());
        QVERIFY(lexists(item));
    }

    void empty_trash_asks_once_and_empties_files_and_records()
    {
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
        QCOMPARE(QDir(TRASH()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(QDir(trash_root() + "/info").entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(answers.of("warn").size(), 0);
        QCOMPARE(w.path(), TRASH());
    }
};

CORVEL_TEST_MAIN(TestTrashWindow)
#include "test_trash_window.moc"
