// The process launcher: programs really started, with exact arguments, a
// working folder, captured output and a time-out.
#include "system/launcher.h"
#include "testkit.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <thread>

#include <signal.h>
#include <unistd.h>

using namespace corvel;

// Qt Test cases that start real programs through ProcessLauncher and check what RunResult reports:
// exit status, captured output, the started, finished, running and stopped flags, and how long
// each call takes.
class TestLauncher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void run_captures_output_and_status()
    {
        ProcessLauncher l;
        // sh -c takes the word after the script as $0, so "a b", "$(id)" and "x\ny" become $1 to
        // $3, and printf prints each one followed by '|'. Matching them byte for byte shows no
        // shell splits or expands them. r.ok() stays true with status 3, so a non-zero exit is not
        // a failure.
        const RunResult r = l.run("/bin/sh", {"-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "$(id)", "x\ny"}, 5000);
        QVERIFY(r.ok());
        QCOMPARE(r.exit_code, 3);
        QCOMPARE(r.output, QByteArray("a b|$(id)|x\ny|"));  // each argument arrives whole, unexpanded
    }

    void run_failures_data()
    {
        // Each row gives a program, its arguments and whether the launcher should report it as
        // started. Only the sleep row really starts, and its 30 s sleep against the 300 ms limit
        // makes it time out.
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
        // With the 300 ms limit, the 10 s bound checked below shows the sleeping program is ended
        // early and not waited out for its full 30 s.
        const RunResult r = ProcessLauncher().run(program, args, 300);
        QVERIFY(!r.ok());
        QCOMPARE(r.started, started);
        QVERIFY(t.elapsed() < 10000);  // the slow one is killed, not waited for
    }

    void start_detached_in_folder()
    {
        const QString out = test::sandbox_root() + "/where.txt";
        // The folder name holds a blank and brackets, so the working folder has to reach the
        // program as one path and not as shell text.
        const QString folder = test::sandbox_root() + "/a folder (x)";
        QVERIFY(QDir().mkpath(folder));
        ProcessLauncher l;
        // The script writes pwd to a .tmp file and then renames it. The file therefore appears
        // only when it is complete, and the polling below never reads half of it.
        QVERIFY(l.start_detached("/bin/sh", {"-c", "pwd > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"", "sh", out}, folder));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The detached shell's pwd must equal the folder given. trimmed drops the newline that pwd
        // adds.
        QCOMPARE(f.readAll().trimmed(), folder.toUtf8());
        // A program that cannot be started makes start_detached return false.
        QVERIFY(!l.start_detached("/nonexistent/program", {}));
    }

    // run_with: whatever the program started goes with it, whether it ended by
    // itself, ran into the time-out or was stopped.
    void run_with_leaves_nothing_behind_data()
    {
        // timeout is in ms. stop_soon makes a helper thread raise the stop flag once the pid file
        // exists. ok is the expected r.ok().
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("stop_soon");
        QTest::addColumn<bool>("ok");
        // The script writes the number of a background process to $1 first.
        QTest::newRow("ends, child left running") << "sleep 300 & echo $! > \"$1\"; echo done" << 20000 << false << true;
        // A 500 ms time-out against a 300 s sleep.
        QTest::newRow("time-out") << "sleep 300 & echo $! > \"$1\"; sleep 300" << 500 << false << false;
        // The 60 s time-out is far beyond the 15 s bound below, so only the stop flag can end this
        // row in time.
        QTest::newRow("stopped") << "sleep 300 & echo $! > \"$1\"; sleep 300" << 60000 << true << false;
    }
    void run_with_leaves_nothing_behind()
    {
        QFETCH(QString, script);
        QFETCH(int, timeout);
        QFETCH(bool, stop_soon);
        QFETCH(bool, ok);
        const QString pid_file = test::sandbox_root() + "/child.pid";
        QFile::remove(pid_file);
        std::atomic<bool> stop{false};
        std::thread stopper;
        if (stop_soon) {
            // The thread waits for the pid file, so the flag is raised only after the background
            // sleep exists. The row then checks that a child already started is ended too.
            stopper = std::thread([&stop, pid_file] {
                while (!QFile::exists(pid_file))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                stop = true;
            });
        }
        RunOptions options;
        options.timeout_ms = timeout;
        // run_with reads the flag through this pointer while it waits. The atomic is shared
        // between the stopper thread and the launcher.
        options.stop = &stop;
        QElapsedTimer t;
        t.start();
        const RunResult r = ProcessLauncher().run_with("/bin/sh", {"-c", script, "sh", pid_file}, options);
        // The thread is joined before any QVERIFY can return early. A std::thread destroyed while
        // still joinable would call std::terminate.
        if (stopper.joinable())
            stopper.join();
        QVERIFY(t.elapsed() < 15000);
        QVERIFY(r.started);
        QCOMPARE(r.ok(), ok);
        QCOMPARE(r.stopped, stop_soon);
        if (ok)
            QCOMPARE(r.output, QByteArray("done\n"));
        QFile f(pid_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // This is the pid of the background sleep, written by the script before it does anything
        // else.
        const int child = f.readAll().trimmed().toInt();
        QVERIFY(child > 0);
        // Gone, or a zombie waiting for whoever adopted it.
        const auto alive = [child] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            return close > 0 && line.mid(close + 2, 1) != "Z";
        };
        // This is polled for up to 5 s, since ending and reaping the child can finish after
        // run_with has returned.
        QTRY_VERIFY_WITH_TIMEOUT(!alive(), 5000);
    }

    void run_with_discards_output_on_request()
    {
        RunOptions options;
        options.timeout_ms = 5000;
        options.discard_output = true;
        // The script echoes, yet with discard_output the output must stay empty while exit code 4
        // is still reported.
        const RunResult r = ProcessLauncher().run_with("/bin/sh", {"-c", "echo hello; exit 4"}, options);
        QVERIFY(r.ok());
        QCOMPARE(r.exit_code, 4);
        QVERIFY(r.output.isEmpty());
        // The same options are used with a program that cannot start, which must be reported as
        // not started.
        QVERIFY(!ProcessLauncher().run_with("/nonexistent/program", {}, options).started);
    }

    void watched_program_is_told_later_data()
    {
        // code is the expected exit code, -1 for rows where the program never starts. The callback
        // must report those rows too.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("code");
        QTest::newRow("ends with a status") << "/bin/sh" << QStringList{"-c", "exit 3"} << true << 3;
        QTest::newRow("ends well") << "/bin/true" << QStringList{} << true << 0;
        QTest::newRow("missing program") << "/nonexistent/program" << QStringList{} << false << -1;
        // A bare name that cannot be found must be reported the same way as a missing path.
        QTest::newRow("not on the path") << "no-such-program-here" << QStringList{} << false << -1;
        QTest::newRow("empty program") << "" << QStringList{} << false << -1;
    }
    void watched_program_is_told_later()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(bool, started);
        QFETCH(int, code);
        QList<RunResult> told;
        // The callback fills told by reference. It runs later, while QTRY_COMPARE processes Qt
        // events.
        ProcessLauncher().start_watched(program, args, {}, nullptr, [&told](const RunResult& r) { told.append(r); });
        QVERIFY(told.isEmpty());  // never inside the call
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
        QCOMPARE(told[0].started, started);
        // finished matches started in every row, because each program that starts here ends by
        // itself.
        QCOMPARE(told[0].finished, started);
        QCOMPARE(told[0].exit_code, code);
        QVERIFY(!told[0].running);
    }

    void watched_program_runs_on_its_own()
    {
        // No input, output or terminal of ours, a session of its own, the
        // working folder asked for.
        const QString out = test::sandbox_root() + "/own.txt";
        const QString folder = test::sandbox_root() + "/its folder";
        QVERIFY(QDir().mkpath(folder));
        WatchOptions options;
        options.working_folder = folder;
        QList<RunResult> told;
        // read x fails on the empty input, so r is non-zero. Field 6 of /proc/$$/stat is the
        // session id, and pwd gives the folder. The noise lines write to the program's own stdout
        // and stderr.
        ProcessLauncher().start_watched(
            "/bin/sh",
            {"-c", "read x; r=$?; s=$(cut -d' ' -f6 /proc/$$/stat); echo \"$r $s $(pwd)\" > \"$1\"; echo noise; echo noise >&2",
             "sh", out},
            options, nullptr, [&told](const RunResult& r) { told.append(r); });
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
        QCOMPARE(told[0].exit_code, 0);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList fields = QString::fromUtf8(f.readAll()).trimmed().split(' ');
        QCOMPARE(fields.size(), 4);  // "its folder" holds a blank
        QVERIFY(fields[0] != "0");  // standard input is empty
        // getsid(0) is the test's own session, so a different value shows the program runs in a
        // session of its own.
        QVERIFY(fields[1].toLongLong() != static_cast<long long>(::getsid(0)));
        // The folder name holds one blank, so fields 2 and 3 are its two halves, joined back here.
        QCOMPARE(fields[2] + " " + fields[3], folder);
    }

    void watched_program_is_let_go_or_killed_after_the_watch_data()
    {
        QTest::addColumn<bool>("kill");
        QTest::newRow("let go") << false;
        QTest::newRow("killed") << true;
    }
    void watched_program_is_let_go_or_killed_after_the_watch()
    {
        QFETCH(bool, kill);
        const QString pid_file = test::sandbox_root() + "/late-" + QString::number(kill);
        WatchOptions options;
        // The 200 ms watch ends long before the 30 s sleep. kill_when_late decides whether the
        // program is then killed or left running.
        options.watch_ms = 200;
        options.kill_when_late = kill;
        QList<RunResult> told;
        QElapsedTimer t;
        t.start();
        // exec makes sleep take over the shell's pid, so the pid written is the one still running
        // when the watch ends.
        ProcessLauncher().start_watched("/bin/sh", {"-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; exec sleep 30", "sh", pid_file},
                                        options, nullptr, [&told](const RunResult& r) { told.append(r); });
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
        QVERIFY(t.elapsed() < 20000);
        QVERIFY(told[0].started);
        // The report comes while the program is still running, so it is triggered by the end of
        // the watch and not by the program.
        QVERIFY(told[0].running);
        QVERIFY(!told[0].finished);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pid_file), 10000);
        QFile f(pid_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const pid_t pid = static_cast<pid_t>(f.readAll().trimmed().toInt());
        QVERIFY(pid > 0);
        if (kill) {
            // Signal 0 only checks whether the pid exists. The check is polled until it fails.
            QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 10000);
        } else {
            QVERIFY(::kill(pid, 0) == 0);  // still running, on its own
            ::kill(pid, SIGKILL);
        }
        QCOMPARE(told.size(), 1);  // told once
    }

    void the_launcher_in_use_can_be_swapped()
    {
        // FakeLauncher records the calls it gets, which are compared below.
        FakeLauncher fake;
        set_launcher(&fake);
        launcher().start_detached("x", {"y"}, "/z");
        // set_launcher(nullptr) puts a ProcessLauncher back as the launcher in use, as the next
        // line checks.
        set_launcher(nullptr);
        QVERIFY(dynamic_cast<ProcessLauncher*>(&launcher()) != nullptr);
        QCOMPARE(fake.calls, (QList<FakeLauncher::Call>{{"x", {"y"}, "/z", 0, true}}));
    }
};

CORVEL_TEST_MAIN(TestLauncher)
#include "test_launcher.moc"
