// The plain keys of the file lists: Return enters or opens, Backspace goes up.
#include "app/mainwindow.h"
#include "pane/views.h"
#include "system/fake_platform.h"
#include "testkit.h"

#include <QDir>
#include <QFileSystemModel>
#include <QSignalSpy>

using namespace corvel;

class TestKeys : public QObject {
    Q_OBJECT
private:
    QString root;
    // Files are handed to this stand-in, never to a real program.
    FakePlatform fake;

    static QModelIndex row_of(MainWindow& w, const QString& path)
    {
        return w.pane()->proxy->mapFromSource(w.model->index(path));
    }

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
};

CORVEL_TEST_MAIN(TestKeys)
#include "test_keys.moc"
