// The plain keys of the file lists: Return enters or opens, Backspace goes up.
#include "app/mainwindow.h"
#include "pane/views.h"
#include "fake_platform.h"
#include "system/paths.h"
#include "testkit.h"
#include "windowkit.h"

#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>

using namespace corvel;
using test::row_of;

class TestKeys : public QObject {
    Q_OBJECT
private:
    QString root;
    // Files are handed to this stand-in, never to a real program.
    FakePlatform fake;

private Q_SLOTS:
    void initTestCase()
    {
        root = test::home() + "/keys";
        QVERIFY(QDir().mkpath(root + "/sub"));
        QVERIFY(test::write_file(root + "/a.txt", "hello"));
        set_platform(&fake);
    }
    void cleanupTestCase() { set_platform(nullptr); }

    void return_enters_a_folder_with_a_back_entry_and_backspace_goes_up()
    {
        MainWindow w(root);
        w.show();
        FilePane* p = w.pane();
        QTRY_VERIFY(row_of(w, root + "/sub").isValid());
        p->details->setFocus();
        p->details->setCurrentIndex(row_of(w, root + "/sub"));
        const auto history = p->history;

        QTest::keyClick(p->details, Qt::Key_Return);
        QCOMPARE(w.path(), root + "/sub");
        QCOMPARE(p->history, history + QStringList{root});

        // Backspace with a modifier is passed on and moves nothing.
        QTest::keyClick(p->details, Qt::Key_Backspace, Qt::ShiftModifier);
        QCOMPARE(w.path(), root + "/sub");

        QTest::keyClick(p->details, Qt::Key_Backspace);
        QCOMPARE(w.path(), root);
    }

    void enter_on_a_file_asks_to_open_it()
    {
        MainWindow w(root);
        w.show();
        FilePane* p = w.pane();
        QTRY_VERIFY(row_of(w, root + "/a.txt").isValid());
        p->details->setCurrentIndex(row_of(w, root + "/a.txt"));
        QSignalSpy opened(p, &FilePane::open_requested);
        QTest::keyClick(p->details, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().toString(), root + "/a.txt");
        QCOMPARE(fake.log, QStringList{"open_with_default " + root + "/a.txt"});
        QCOMPARE(w.path(), root);
    }

    // In the search results Backspace has no level to go up to, Return
    // opens the current row and Esc brings the folder back.
    void keys_in_the_search_results()
    {
        MainWindow w(root);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FilePane* p = w.pane();
        const auto show_results = [&] {
            w.search->setText("a");
            p->begin_results(root);
            for (const QString& path : {root + "/sub", root + "/a.txt"}) {
                auto* cell = new QStandardItem(last_name(path));
                cell->setData(path, Qt::UserRole);
                p->results_model->appendRow(cell);
            }
            p->results->setFocus();
        };
        show_results();
        QVERIFY(p->results->isVisible());
        fake.log.clear();

        QTest::keyClick(p->results, Qt::Key_Backspace);
        QVERIFY(p->in_results);
        QCOMPARE(w.path(), root);

        p->results->setCurrentIndex(p->results_model->index(1, 0));
        QTest::keyClick(p->results, Qt::Key_Return);
        QCOMPARE(fake.log, QStringList{"open_with_default " + root + "/a.txt"});
        fake.log.clear();

        QTest::keyClick(p->results, Qt::Key_Escape);
        QVERIFY(!p->in_results);
        QVERIFY(w.search->text().isEmpty());
        QCOMPARE(w.path(), root);

        show_results();
        p->results->setCurrentIndex(p->results_model->index(0, 0));
        QTest::keyClick(p->results, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(!p->in_results);
        QCOMPARE(w.path(), root + "/sub");
    }

    // Return in the name editor ends the edit; it does not also reach the
    // list below it, which would enter the folder being renamed.
    void return_in_the_name_editor_only_renames()
    {
        QVERIFY(QDir().mkpath(root + "/old name"));
        MainWindow w(root);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FilePane* p = w.pane();
        QTRY_VERIFY(row_of(w, root + "/old name").isValid());
        p->select_paths({root + "/old name"});
        p->details->setFocus();
        QTest::keyClick(p->details, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : p->details->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
        QVERIFY(editor);
        editor->setFocus();
        editor->setText("new name");
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(QFileInfo(root + "/new name").isDir());
        QVERIFY(!QFileInfo::exists(root + "/old name"));
        QCOMPARE(w.path(), root);
        QVERIFY(QDir(root + "/new name").removeRecursively());
    }

    // Keys reach only the list on show in the current tab of a shown window.
    void keys_do_nothing_in_a_pane_that_is_behind_or_hidden()
    {
        MainWindow w(root + "/sub");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FilePane* first = w.pane();
        FilePane* second = w.new_tab(root + "/sub");
        QCOMPARE(w.pane(), second);

        // The tab behind.
        QTest::keyClick(first->details, Qt::Key_Backspace);
        QCOMPARE(first->current_path(), root + "/sub");
        QCOMPARE(w.path(), root + "/sub");

        // The icon view while the pane shows Details.
        QVERIFY(!second->icons->isVisible());
        QTest::keyClick(second->icons, Qt::Key_Backspace);
        QCOMPARE(w.path(), root + "/sub");

        // A window that was hidden (closed, waiting for its jobs).
        w.hide();
        QTest::keyClick(second->details, Qt::Key_Backspace);
        QCOMPARE(w.path(), root + "/sub");

        // Shown again, the same key works.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::keyClick(second->details, Qt::Key_Backspace);
        QCOMPARE(w.path(), root);
        QCOMPARE(first->current_path(), root + "/sub");
    }
};

CORVEL_TEST_MAIN(TestKeys)
#include "test_keys.moc"
