// The deep search in a window: Return in the search box lists every match
// below the open folder with its status texts; Esc, Return and Backspace in
// the results; typing in the box; and what stops a running search (a new
// search, a move to another folder, a folder of 100,000 entries).
#include "app/mainwindow.h"
#include "fileops/search.h"
#include "pane/results.h"
#include "pane/views.h"
#include "fake_platform.h"
#include "held_jobs.h"
#include "testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStandardItemModel>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

using namespace corvel;

namespace {

const QString ESC_NOTE = QStringLiteral("   |   press Esc to leave the results");

QStringList result_paths(FilePane* p)
{
    QStringList out;
    for (int r = 0; r < p->results_model->rowCount(); ++r)
        out << p->results_model->item(r, 0)->data(RESULT_PATH_ROLE).toString();
    out.sort();
    return out;
}

void touch(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
}

}  // namespace

class TestSearchWindow : public QObject {
    Q_OBJECT
private:
    QString root;
    FakePlatform fake;

    void start(MainWindow& w, const QString& text)
    {
        w.search->setFocus();
        w.search->setText(text);
        QTest::keyClick(w.search, Qt::Key_Return);
    }
    // Shows `w` with the three matches of "report" listed.
    bool showing_reports(MainWindow& w)
    {
        w.show();
        if (!QTest::qWaitForWindowActive(&w))
            return false;
        start(w, "report");
        return QTest::qWaitFor([&w] { return w.pane()->result_count() == 3; });
    }

private Q_SLOTS:
    void initTestCase()
    {
        root = test::home() + "/finding";
        for (const char* f : {"/Report top.txt", "/docs/old/report 2023.pdf", "/other.txt", "/docs/notes.txt"})
            QVERIFY(test::write_file(root + f));
        QVERIFY(QDir().mkpath(root + "/docs/REPORTS"));
        set_platform(&fake);
    }
    void cleanupTestCase() { set_platform(nullptr); }

    void return_lists_the_matches_below()
    {
        MainWindow w(root);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        FilePane* p = w.pane();
        start(w, "  report ");
        QVERIFY(p->in_results);
        QCOMPARE(w.status_left->text(), QStringLiteral("Searching for \"report\"..."));
        QTRY_COMPARE(w.status_left->text(), "3 result(s)" + ESC_NOTE);
        QCOMPARE(result_paths(p),
                 (QStringList{root + "/Report top.txt", root + "/docs/REPORTS", root + "/docs/old/report 2023.pdf"}));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(p->results));
        // A needle that looks like markup is shown as it is.
        start(w, "<i>x");
        QCOMPARE(w.status_left->text(), QStringLiteral("Searching for \"<i>x\"..."));
        QCOMPARE(w.status_left->textFormat(), Qt::PlainText);
        // An empty box starts nothing.
        w.search->setText("   ");
        QTest::keyClick(w.search, Qt::Key_Return);
        QVERIFY(!p->in_results);
        QVERIFY(w._search_worker.isNull());
    }

    void a_search_stopped_at_the_limit()
    {
        const QString many = test::home() + "/many";
        QVERIFY(QDir().mkpath(many));
        for (int i = 0; i <= DEFAULT_LIMIT; ++i)
            touch(many + QString("/hit%1").arg(i));
        MainWindow w(many);
        w.show();
        start(w, "hit");
        QTRY_COMPARE(w.status_left->text(), "5000 result(s) (stopped at the limit)" + ESC_NOTE);
        QCOMPARE(w.pane()->result_count(), DEFAULT_LIMIT);
    }

    // Backspace does nothing in the results, Return opens the current row,
    // Esc brings the folder back and empties the box.
    void keys_in_the_results()
    {
        MainWindow w(root);
        QVERIFY(showing_reports(w));
        FilePane* p = w.pane();
        QTRY_VERIFY(p->results->hasFocus());
        fake.log.clear();

        QTest::keyClick(p->results, Qt::Key_Backspace);
        QVERIFY(p->in_results);
        QCOMPARE(w.path(), root);

        const QString file = root + "/Report top.txt";
        int row = 0;
        while (p->results_model->item(row, 0)->data(RESULT_PATH_ROLE).toString() != file)
            ++row;
        p->results->setCurrentIndex(p->results_model->index(row, 0));
        QTest::keyClick(p->results, Qt::Key_Return);
        QCOMPARE(fake.log, QStringList{"open_with_default " + file});
        QVERIFY(p->in_results);

        QTest::keyClick(p->results, Qt::Key_Escape);
        QVERIFY(!p->in_results);
        QVERIFY(w.search->text().isEmpty());
        QCOMPARE(w.path(), root);
        QCOMPARE(p->stack->currentWidget(), p->details);
        QVERIFY(p->details->hasFocus());
        QTRY_VERIFY(w.status_left->text().endsWith("item(s)"));
    }

    // Typing in the box while results show ends them and filters the
    // folder, and the keys go on into the box.
    void typing_keeps_the_keyboard_in_the_box()
    {
        MainWindow w(root);
        QVERIFY(showing_reports(w));
        FilePane* p = w.pane();
        w.search->setFocus();
        QTRY_VERIFY(w.search->hasFocus());
        w.search->end(false);
        QTest::keyClick(w.search, Qt::Key_S);
        QVERIFY(!p->in_results);
        QVERIFY(w.search->hasFocus());
        QTest::keyClick(w.search, Qt::Key_X);
        QCOMPARE(w.search->text(), QStringLiteral("reportsx"));
        QCOMPARE(p->filter_text(), QStringLiteral("reportsx"));
        QVERIFY(w.search->hasFocus());
    }

    // Batches a stopped search sent before it saw its stop never reach the
    // list of the next search.
    void a_new_search_drops_the_old_ones_batches()
    {
        const QString dir = test::home() + "/stale";
        QVERIFY(QDir().mkpath(dir + "/sub"));
        for (int i = 0; i < BATCH; ++i)
            touch(dir + QString("/hit%1").arg(i));
        touch(dir + "/zzz.txt");
        MainWindow w(dir);
        w.show();
        FilePane* p = w.pane();
        test::HeldJobs holder;
        holder.hold_at = 2;  // the root is done and its batch sent: at "sub"
        start(w, "hit");
        const QPointer<SearchWorker> first = w._search_worker;
        QVERIFY(first);
        QVERIFY(holder.wait_until_held());

        holder.hold_at = -1;
        start(w, "zzz");
        QVERIFY(!first || first->isFinished());
        QTRY_COMPARE(w.status_left->text(), "1 result(s)" + ESC_NOTE);
        QCOMPARE(result_paths(p), QStringList{dir + "/zzz.txt"});
    }

    void moving_to_another_folder_stops_the_search()
    {
        MainWindow w(root);
        w.show();
        FilePane* p = w.pane();
        test::HeldJobs holder;
        holder.hold_at = 1;
        start(w, "report");
        const QPointer<SearchWorker> worker = w._search_worker;
        QVERIFY(holder.wait_until_held());
        w.navigate(root + "/docs");
        QVERIFY(w._search_worker.isNull());
        QVERIFY(!worker || worker->isFinished());
        QVERIFY(!p->in_results);
        QVERIFY(w.search->text().isEmpty());
        QCOMPARE(w.path(), root + "/docs");
        QTRY_VERIFY(worker.isNull());  // an ended search does not stay behind
    }

    // Stopping a search in a folder of 100,000 entries ends it before the
    // stop returns, and nothing of it arrives afterwards.
    void stopping_in_a_large_folder()
    {
        const QString big = test::sandbox_root() + "/large";
        QVERIFY(QDir().mkpath(big));
        for (int i = 0; i < 100000; ++i)
            touch(big + (i % 40 == 0 ? QString("/hit%1") : QString("/f%1")).arg(i));
        MainWindow w(test::home());
        w.show();
        w.navigate(big);
        FilePane* p = w.pane();
        start(w, "hit");
        QTRY_VERIFY(p->result_count() > 0);
        const QPointer<SearchWorker> worker = w._search_worker;
        w.stop_deep_search();
        QVERIFY(!worker || worker->isFinished());
        const int shown = p->result_count();
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(p->result_count(), shown);
        QVERIFY(!w.status_left->text().contains("press Esc") || shown == 2500);
    }
};

CORVEL_TEST_MAIN(TestSearchWindow)
#include "test_search_window.moc"
