// A copy job still running when its window closes and the program quits:
// the job runs to its end and the program leaves after it, without Qt's
// fatal "destroyed while thread is still running" (the test kit fails on it).
#include "jobkit.h"

#include <QMainWindow>
#include <QSemaphore>

#include <atomic>

using namespace corvel;
using namespace corvel::test;

class TestCopyJobQuit : public QObject {
    Q_OBJECT

private:
    QSemaphore gate;
    bool running_at_quit = false;
    bool dialog_alive_at_quit = false;

private Q_SLOTS:
    void initTestCase()
    {
        // Connected before any job exists, so this runs first when quitting.
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
            running_at_quit = detail::running_jobs() > 0;
            dialog_alive_at_quit = job_dialog() != nullptr;
            gate.release();
        });
    }

    void close_window_and_quit_mid_job()
    {
        QTemporaryDir tmp(home() + QStringLiteral("/q-XXXXXX"));
        const QString src = tmp.path() + "/big.bin";
        const QByteArray data = pattern(4 * CHUNK + 3);
        QVERIFY(write_file(src, data));
        QVERIFY(QDir().mkpath(tmp.path() + "/dst"));

        QSemaphore reached;
        std::atomic<bool> held{false};
        detail::set_block_hook([&](FileOpWorker*, const QString&, qint64 done) {
            if (done >= CHUNK && !held.exchange(true)) {
                reached.release();
                gate.acquire();
            }
        });
        auto* window = new QMainWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        QVERIFY(run_job(window, {src}, tmp.path() + "/dst", "copy",
                        {}));
        QVERIFY(QTest::qWaitFor([&] { return reached.tryAcquire(); }, 10000));

        QPointer<QMainWindow> gone = window;
        window->close();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        const int status = qApp->exec();

        QCOMPARE(status, 0);
        QVERIFY(running_at_quit);
        QVERIFY(dialog_alive_at_quit);
        QCOMPARE(detail::running_jobs(), 0);
        QCOMPARE(read_all(tmp.path() + "/dst/big.bin"), data);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!gone);
        detail::set_block_hook({});
    }
};

CORVEL_TEST_MAIN(TestCopyJobQuit)
#include "test_copyjob_quit.moc"
