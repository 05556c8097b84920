// Quit, and closing the last window, while a job runs: one question, "Wait"
// the default; Wait lets the job end, "Stop jobs and quit" cancels it and
// lets it clean up. With no job running, Quit asks nothing.
#include "app/mainwindow.h"
#include "dialogs/properties.h"
#include "jobkit.h"
#include "system/paths.h"

#include <QSemaphore>

#include <atomic>

using namespace corvel;
using namespace corvel::test;

namespace {

const Asked QUIT_QUESTION{"quit", "Quit", "1 job(s) still running. Quit anyway?", {}};

}  // namespace

class TestQuit : public QObject {
    Q_OBJECT

private:
    FakeQuestions answers;
    std::unique_ptr<QTemporaryDir> tmp;
    QString root;
    // The copy job waits here before its first block until the test lets it go.
    QSemaphore gate;
    std::atomic<bool> held{false};

    QString at(const QString& rel) const { return root + QLatin1Char('/') + rel; }

    // Starts a copy of big.bin into dest for `window`, held before its first
    // block.
    bool start_held_copy(MainWindow& window)
    {
        held = false;
        detail::set_block_hook([this](FileOpWorker*, const QString&, qint64 done) {
            if (done == 0 && !held.exchange(true))
                gate.acquire();
        });
        run_job(&window, {at("src/big.bin")}, at("dest"), Transfer::Copy, {});
        return QTest::qWaitFor([this] { return held.load() && running_jobs() == 1; }, 10000);
    }

private Q_SLOTS:
    void init()
    {
        answers.reset();
        tmp = std::make_unique<QTemporaryDir>(home() + QStringLiteral("/q-XXXXXX"));
        root = tmp->path();
        QVERIFY(write_file(at("src/big.bin"), pattern(3 * CHUNK + 17)));
        QVERIFY(QDir().mkpath(at("dest")));
    }

    void cleanup()
    {
        gate.release(10);
        QTRY_COMPARE_WITH_TIMEOUT(running_jobs(), 0, 30000);
        detail::set_block_hook({});
        gate.acquire(gate.available());
    }

    void quit_while_a_copy_runs_asks_once_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("by_menu");
        QTest::newRow("Quit, Wait") << false << true;
        QTest::newRow("Quit, Stop jobs and quit") << true << true;
        QTest::newRow("last window closed, Wait") << false << false;
        QTest::newRow("last window closed, Stop jobs and quit") << true << false;
    }
    void quit_while_a_copy_runs_asks_once()
    {
        QFETCH(bool, stop);
        QFETCH(bool, by_menu);
        MainWindow w(root);
        MainWindow second(root);
        w.show();
        second.show();
        QVERIFY(start_held_copy(w));
        answers.quit = stop ? QuitChoice::stop_jobs : QuitChoice::wait;
        if (by_menu) {
            MainWindow::quit_program();
        } else {
            // The first window closed asks nothing: the program goes on.
            second.close();
            QVERIFY(answers.asked.isEmpty());
            w.close();
        }
        QCOMPARE(answers.asked, QList<Asked>{QUIT_QUESTION});
        QVERIFY(!w.isVisible());
        QVERIFY(!second.isVisible());
        QCOMPARE(running_jobs(), 1);

        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(running_jobs(), 0, 30000);
        if (stop) {
            // Cancelled whole: nothing of the copy is left, the original is as it was.
            QCOMPARE(names_in(at("dest")), QStringList());
        } else {
            QCOMPARE(read_all(at("dest/big.bin")), pattern(3 * CHUNK + 17));
        }
        QCOMPARE(read_all(at("src/big.bin")), pattern(3 * CHUNK + 17));
        QCOMPARE(answers.asked.size(), 1);
    }

    // A size count stops with its window: Quit does not ask about it.
    void a_size_count_is_not_asked_about()
    {
        for (int i = 0; i < 4; ++i)
            QVERIFY(write_file(at(QStringLiteral("tree/d%1/f.txt").arg(i)), "x"));
        QSemaphore inside;
        QSemaphore go_on;
        std::atomic<int> looks{0};
        detail::set_size_hook([&] {
            if (looks.fetch_add(1) == 2) {
                inside.release();
                go_on.acquire();
            }
        });
        MainWindow w(root);
        w.show();
        auto* dialog = new PropertiesDialog({at("tree")}, &w);
        dialog->show();
        QVERIFY(inside.tryAcquire(1, 10000));
        QCOMPARE(running_jobs(), 1);
        MainWindow::quit_program();
        QVERIFY(answers.asked.isEmpty());
        QVERIFY(!w.isVisible());
        go_on.release();
        QTRY_COMPARE_WITH_TIMEOUT(running_jobs(), 0, 30000);
        detail::set_size_hook({});
    }

    void quit_with_nothing_running_asks_nothing()
    {
        MainWindow w(root);
        w.show();
        MainWindow::quit_program();
        QVERIFY(!w.isVisible());
        QVERIFY(answers.asked.isEmpty());
    }
};

CORVEL_TEST_MAIN(TestQuit)
#include "test_quit.moc"
