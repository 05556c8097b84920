// The process launcher: programs really started, with exact arguments, a
// working folder, captured output and a time-out.
#include "system/launcher.h"
#include "testkit.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

using namespace corvel;

class TestLauncher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void run_captures_output_and_status()
    {
        ProcessLauncher l;
        const RunResult r = l.run("/bin/sh", {"-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "$(id)", "x\ny"}, 5000);
        QVERIFY(r.ok());
        QCOMPARE(r.exit_code, 3);
        QCOMPARE(r.output, QByteArray("a b|$(id)|x\ny|"));  // each argument arrives whole, unexpanded
    }

    void run_failures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("started");
        QTest::newRow("missing program") << "/nonexistent/program" << QStringList{} << false;
        QTest::newRow("empty program") << "" << QStringList{} << false;
        QTest::newRow("too slow") << "/bin/sleep" << QStringList{"30"} << true;
    }
    void run_failures()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(bool, started);
        QElapsedTimer t;
        t.start();
        const RunResult r = ProcessLauncher().run(program, args, 300);
        QVERIFY(!r.ok());
        QCOMPARE(r.started, started);
        QVERIFY(t.elapsed() < 10000);  // the slow one is killed, not waited for
    }

    void start_detached_in_folder()
    {
        const QString out = test::sandbox_root() + "/where.txt";
        const QString folder = test::sandbox_root() + "/a folder (x)";
        QVERIFY(QDir().mkpath(folder));
        ProcessLauncher l;
        QVERIFY(l.start_detached("/bin/sh", {"-c", "pwd > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"", "sh", out}, folder));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().trimmed(), folder.toUtf8());
        QVERIFY(!l.start_detached("/nonexistent/program", {}));
    }

    void the_launcher_in_use_can_be_swapped()
    {
        FakeLauncher fake;
        set_launcher(&fake);
        launcher().start_detached("x", {"y"}, "/z");
        set_launcher(nullptr);
        QVERIFY(dynamic_cast<ProcessLauncher*>(&launcher()) != nullptr);
        QCOMPARE(fake.calls, (QList<FakeLauncher::Call>{{"x", {"y"}, "/z", 0, true}}));
    }
};

CORVEL_TEST_MAIN(TestLauncher)
#include "test_launcher.moc"
