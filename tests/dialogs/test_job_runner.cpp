// The shared job runner: its progress window and end box, coalesced
// reports, a job without a window that stops with its dialog, and the
// lifetime of jobs for every kind of job: the window closed or deleted
// mid-job, quitting mid-job (the wait paints and Cancel works), a job ending
// after its window is gone, two jobs at once, a thread that cannot start.
#include "../fileops/archive_support.h"
#include "jobkit.h"
#include "system/paths.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <memory>

using namespace corvel;
using namespace corvel::test;

namespace {

// A job that counts `steps` items, reporting each; at item `hold_at` it
// waits until released. Its failure lines are given.
class CountJob : public Job {
public:
    explicit CountJob(int steps, ProgressUnit unit = ProgressUnit::entries, int hold_at = 0)
        : Job(unit), _steps(steps), _hold_at(hold_at)
    {
    }
    QSemaphore reached;
    QSemaphore gate;
    QStringList fail_lines;
    std::atomic<int> counted{0};
    std::atomic<qint64> run_ms{0};

protected:
    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        int i = 0;
        while (i < _steps && !cancelled()) {
            ++i;
            report(i, _steps, QStringLiteral("item %1").arg(i));
            if (i == _hold_at) {
                reached.release();
                gate.acquire();
            }
        }
        counted = i;
        report_now(i, _steps, QStringLiteral("item %1").arg(i));
        _errors = fail_lines;
        _rows_done.append(QString::number(i));
        run_ms = clock.elapsed();
    }

private:
    const int _steps;
    const int _hold_at;
};

// Holds the first job that reports, on its own thread, until released.
class Hold {
public:
    Hold()
    {
        detail::set_report_hook([this](Job*, qint64, const QString&) {
            if (!_held.exchange(true)) {
                _reached.release();
                _gate.acquire();
            }
        });
    }
    ~Hold()
    {
        release();
        // A job may still report through this hook until it has ended.
        QTest::qWaitFor([] { return running_jobs() == 0; }, 60000);
        detail::set_report_hook({});
    }
    bool wait_reached() { return QTest::qWaitFor([this] { return _reached.tryAcquire(); }, 20000); }
    void release()
    {
        if (!_released.exchange(true))
            _gate.release();
    }

private:
    std::atomic<bool> _held{false};
    std::atomic<bool> _released{false};
    QSemaphore _reached;
    QSemaphore _gate;
};

// Lets a held job go when the test leaves, also after a failed check.
auto release_at_end(CountJob* job)
{
    return qScopeGuard([guard = QPointer<CountJob>(job)] {
        if (guard)
            guard->gate.release();
    });
}

const qint64 BIG = 6 * CHUNK + 123;

QString shm_or(const QString& fallback)
{
    struct stat a {}, b {};
    if (::stat("/dev/shm", &a) == 0 && ::stat(QFile::encodeName(fallback).constData(), &b) == 0
        && a.st_dev != b.st_dev && ::access("/dev/shm", W_OK) == 0)
        return QStringLiteral("/dev/shm");
    return fallback;
}

// One job of each kind, on files under `dir`: what it reads, what it makes.
struct KindFiles {
    QString source;  // the file whose bytes travel
    QString made;    // what the job makes (the copy, the archive, the folder)
    QString shm_dir; // a folder on another disk, removed afterwards (move)
};

KindFiles prepare(const QString& kind, const QString& dir)
{
    QDir(dir).removeRecursively();
    KindFiles f;
    f.source = dir + QStringLiteral("/src/big.bin");
    write_file(f.source, pattern(BIG));
    if (kind == QLatin1String("copy")) {
        QDir().mkpath(dir + QStringLiteral("/dst"));
        f.made = dir + QStringLiteral("/dst/big.bin");
    } else if (kind == QLatin1String("move")) {
        // Across disks where there is another one, so that bytes travel.
        const QString other = shm_or(dir);
        f.shm_dir = other == dir ? dir + QStringLiteral("/dst")
                                 : other + QStringLiteral("/corvel-runner-") + QString::number(::getpid());
        QDir(f.shm_dir).removeRecursively();
        QDir().mkpath(f.shm_dir);
        f.made = f.shm_dir + QStringLiteral("/big.bin");
    } else if (kind == QLatin1String("compress")) {
        f.made = dir + QStringLiteral("/src/big.zip");
    } else {
        const QString zip = dir + QStringLiteral("/in/big.zip");
        QDir().mkpath(dir + QStringLiteral("/in"));
        run_zip(_files_under(f.source), zip);
        f.source = zip;
        f.made = dir + QStringLiteral("/in/big");
    }
    return f;
}

// Starts the job of `kind` for `window` as the window's commands do.
QThread* start_kind(const QString& kind, const KindFiles& f, QWidget* window, std::shared_ptr<bool> called)
{
    const auto done = [called](const QString&) { *called = true; };
    const auto copied = [called](const QStringList&, const QList<PlanRow>&, Transfer) { *called = true; };
    if (kind == QLatin1String("copy"))
        return run_job(window, {f.source}, QFileInfo(f.made).absolutePath(), Transfer::Copy, copied);
    if (kind == QLatin1String("move"))
        return run_job(window, {f.source}, QFileInfo(f.made).absolutePath(), Transfer::Move, copied);
    if (kind == QLatin1String("compress"))
        return compress(window, {f.source}, done);
    return extract(window, f.source, done);
}

// Whether what the job made is whole.
bool made_whole(const QString& kind, const KindFiles& f)
{
    if (kind == QLatin1String("copy") || kind == QLatin1String("move"))
        return read_all(f.made) == pattern(BIG) && (kind == QLatin1String("copy")) == lexists(f.source);
    if (kind == QLatin1String("compress"))
        return run_tool(QStringLiteral("unzip"), {QStringLiteral("-tq"), f.made}).code == 0;
    return read_all(f.made + QStringLiteral("/big.bin")) == pattern(BIG);
}

// The child process of quit_mid_job: starts a job of `kind`, closes its only
// window while the job is held and quits; at quit the program must wait for
// the job with its event loop running, the progress window showing, and
// Cancel working ("cancel") or the job running to its end ("finish").
int quit_mid_job_child(int argc, char** argv, Sandbox& sandbox)
{
    QApplication app(argc, argv);
    sandbox.after_app();
    FakeQuestions answers;
    const QString kind = QString::fromLocal8Bit(argv[2]);
    const QString dir = QString::fromLocal8Bit(argv[3]);
    const bool cancel = qstrcmp(argv[4], "cancel") == 0;
    const KindFiles files = prepare(kind, dir);

    bool running_at_quit = false;
    bool shown_while_waiting = false;
    auto hold = std::make_unique<Hold>();
    // Connected before any job exists, so this runs first when quitting.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] {
        running_at_quit = running_jobs() > 0;
        auto* look = new QTimer(&app);
        QObject::connect(look, &QTimer::timeout, &app, [&, look] {
            QProgressDialog* dialog = job_dialog();
            if (!dialog || !dialog->isVisible())
                return;  // it shows after 400 ms, from the event loop
            shown_while_waiting = true;
            look->stop();
            if (cancel)
                dialog->findChild<QPushButton*>()->click();
            hold->release();
        });
        look->start(20);
    });

    auto* window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    auto called = std::make_shared<bool>(false);
    if (!start_kind(kind, files, window, called))
        return 4;
    if (!hold->wait_reached())
        return 5;
    window->close();
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    const int status = app.exec();
    hold.reset();
    std::printf("status=%d running_at_quit=%d shown_while_waiting=%d running_after=%d called=%d warnings=%d "
                "whole=%d\n",
                status, int(running_at_quit), int(shown_while_waiting), running_jobs(), int(*called),
                int(answers.asked.size()), int(made_whole(kind, files)));
    if (!files.shm_dir.isEmpty())
        QDir(files.shm_dir).removeRecursively();
    return 0;
}

}  // namespace

class TestJobRunner : public QObject {
    Q_OBJECT

private:
    FakeQuestions answers;
    QString dir;

private Q_SLOTS:
    void init()
    {
        answers.reset();
        dir = sandbox_root() + QStringLiteral("/runner");
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }
    void cleanup()
    {
        detail::set_report_hook({});
        QTRY_COMPARE(running_jobs(), 0);
    }

    // ---- the progress window and the end of a job ---------------------------

    void progress_window_counts_bytes_or_entries_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("label");
        QTest::newRow("entries") << int(ProgressUnit::entries) << "Deleting...\nitem 3\n3 of 2000";
        QTest::newRow("bytes") << int(ProgressUnit::bytes) << "Deleting...\nitem 3\n3 bytes of 2.0 KB";
    }
    void progress_window_counts_bytes_or_entries()
    {
        QFETCH(int, unit);
        QFETCH(QString, label);
        QWidget window;
        window.show();
        auto* job = new CountJob(2000, ProgressUnit(unit), 3);
        const auto let_go = release_at_end(job);
        QList<QString> ended;
        QVERIFY(start_job(job, &window, {QStringLiteral("Deleting..."), QStringLiteral("Empty Trash")},
                          [&](CountJob& done) { ended.append(done.rows_done().join(QString())); }));
        QVERIFY(job->reached.tryAcquire(1, 10000));
        QProgressDialog* dialog = job_dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("corvel-explorer"));
        QCOMPARE(dialog->minimumDuration(), 400);
        QCOMPARE(dialog->maximum(), BAR_STEPS);
        // The job waits; the window still shows where it is.
        QTRY_COMPARE(dialog->labelText(), label);
        QCOMPARE(dialog->value(), 1);
        QTRY_VERIFY(dialog->isVisible());
        job->gate.release();
        QTRY_COMPARE(ended, QStringList{"2000"});
        QTRY_VERIFY(!job_dialog());
        // The job stays with its window after it ended.
        QCOMPARE(job->parent(), &window);
        QVERIFY(answers.asked.isEmpty());
    }

    void failures_show_ten_lines_then_the_handler_runs()
    {
        QWidget window;
        auto* job = new CountJob(3);
        for (int i = 1; i <= 12; ++i)
            job->fail_lines.append(QStringLiteral("f%1: Permission denied").arg(i));
        bool on_ui_thread = false;
        int warnings_before_handler = -1;
        QVERIFY(start_job(job, &window, {QStringLiteral("Deleting..."), QStringLiteral("Empty Trash")},
                          [&](CountJob&) {
                              on_ui_thread = QThread::currentThread() == qApp->thread();
                              warnings_before_handler = static_cast<int>(answers.asked.size());
                          }));
        QTRY_COMPARE(warnings_before_handler, 1);
        QVERIFY(on_ui_thread);
        QCOMPARE(answers.asked.first().title, QStringLiteral("Empty Trash"));
        QCOMPARE(answers.asked.first().text.split(QLatin1Char('\n')), job->fail_lines.mid(0, 10));
    }

    void a_job_without_a_window_stops_with_its_dialog()
    {
        auto* dialog = new QDialog;
        dialog->show();
        auto* job = new CountJob(1000000, ProgressUnit::entries, 2);
        const auto let_go = release_at_end(job);
        bool ended = false;
        QVERIFY(start_job(job, dialog, {QString(), QString(), true}, [&](CountJob&) { ended = true; }));
        QVERIFY(job->reached.tryAcquire(1, 10000));
        QVERIFY(!job_dialog());
        dialog->reject();  // closing the dialog stops the count at its next step
        QVERIFY(job->cancelled());
        job->gate.release();
        QTRY_VERIFY(ended);
        QVERIFY(job->counted < 1000000);
        delete dialog;
    }

    void reports_are_coalesced()
    {
        QWidget window;
        auto* job = new CountJob(300000, ProgressUnit::entries);
        QPointer<CountJob> guard = job;
        int signals_seen = 0;
        qint64 last_done = 0;
        connect(job, &Job::progress, this, [&](qint64 done, qint64, const QString&) {
            ++signals_seen;
            last_done = done;
        });
        bool ended = false;
        QVERIFY(start_job(job, &window, {QStringLiteral("Counting..."), QString()},
                          [&](CountJob&) { ended = true; }));
        QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
        QCOMPARE(last_done, 300000);
        // The first report, one per REPORT_MS at most, and the last.
        QVERIFY2(signals_seen <= 2 + job->run_ms / REPORT_MS,
                 qPrintable(QStringLiteral("%1 reports in %2 ms").arg(signals_seen).arg(job->run_ms.load())));
    }

    // ---- lifetime -----------------------------------------------------------

    void the_window_goes_mid_job_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("closed");
        for (const char* kind : {"copy", "move", "compress", "extract"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, window closed").arg(kind))) << kind << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, window deleted").arg(kind))) << kind << false;
        }
    }
    void the_window_goes_mid_job()
    {
        QFETCH(QString, kind);
        QFETCH(bool, closed);
        const KindFiles files = prepare(kind, dir);
        Hold hold;
        auto* window = new QWidget;
        window->show();
        QPointer<QWidget> gone = window;
        const auto tidy = qScopeGuard([&gone] { delete gone; });
        auto called = std::make_shared<bool>(false);
        QPointer<QThread> worker = start_kind(kind, files, window, called);
        QVERIFY(worker);
        QVERIFY(hold.wait_reached());
        if (closed) {
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->close();
            QTRY_VERIFY(gone.isNull());
        } else {
            delete window;
        }
        // The window is gone at once; its job carries on without it, with
        // its progress window and Cancel, and goes when it has ended.
        QVERIFY(worker && worker->isRunning() && !worker->parent());
        QVERIFY(job_dialog());
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 60000);
        QTRY_COMPARE(running_jobs(), 0);
        QTRY_VERIFY(!job_dialog());
        QVERIFY(!*called);  // its window is gone
        QVERIFY(made_whole(kind, files));
        QVERIFY(answers.asked.isEmpty());
        if (!files.shm_dir.isEmpty())
            QDir(files.shm_dir).removeRecursively();
    }

    void a_window_released_when_idle_waits_for_its_jobs()
    {
        // How a further main window closes: hidden, alive until its jobs end,
        // so that their completion handlers still find it.
        auto* window = new QWidget;
        window->show();
        QPointer<QWidget> alive = window;
        auto* job = new CountJob(10, ProgressUnit::entries, 5);
        const auto let_go = release_at_end(job);
        bool called = false;
        QVERIFY(start_job(job, window, {QStringLiteral("Copying..."), QString()}, [&](CountJob&) { called = true; }));
        QVERIFY(job->reached.tryAcquire(1, 10000));
        window->hide();
        release_when_idle(window);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(alive);
        job->gate.release();
        QTRY_VERIFY(alive.isNull());
        QVERIFY(called);
    }

    void a_job_ending_after_its_window_is_gone_still_shows_its_failures()
    {
        auto* window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        auto* job = new CountJob(10, ProgressUnit::entries, 5);
        const auto let_go = release_at_end(job);
        job->fail_lines = {QStringLiteral("x: Permission denied")};
        QPointer<CountJob> guard = job;
        bool called = false;
        QVERIFY(start_job(job, window, {QStringLiteral("Deleting..."), QStringLiteral("Some items failed")},
                          [&](CountJob&) { called = true; }));
        QVERIFY(job->reached.tryAcquire(1, 10000));
        QPointer<QWidget> gone = window;
        window->close();
        QTRY_VERIFY(gone.isNull());
        job->gate.release();
        QTRY_VERIFY(guard.isNull());
        QVERIFY(!called);
        QCOMPARE(answers.asked, (QList<Asked>{{"warn", "Some items failed", "x: Permission denied", {}}}));
    }

    void two_jobs_at_once()
    {
        QWidget window;
        auto* first = new CountJob(50, ProgressUnit::entries, 10);
        auto* second = new CountJob(50, ProgressUnit::entries, 10);
        const auto let_go = release_at_end(first);
        const auto let_go_too = release_at_end(second);
        QStringList ended;
        QVERIFY(start_job(first, &window, {QStringLiteral("First..."), QString()},
                          [&](CountJob& j) { ended << QStringLiteral("first %1").arg(j.counted.load()); }));
        QVERIFY(start_job(second, &window, {QStringLiteral("Second..."), QString()},
                          [&](CountJob& j) { ended << QStringLiteral("second %1").arg(j.counted.load()); }));
        QVERIFY(first->reached.tryAcquire(1, 10000));
        QVERIFY(second->reached.tryAcquire(1, 10000));
        QCOMPARE(running_jobs(), 2);
        QList<QProgressDialog*> dialogs;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(w))
                dialogs.append(d);
        QCOMPARE(dialogs.size(), 2);
        // Cancel in the first job's window stops that job only.
        QProgressDialog* first_dialog = dialogs[0]->labelText().startsWith(QLatin1String("First")) ? dialogs[0]
                                                                                                     : dialogs[1];
        first_dialog->findChild<QPushButton*>()->click();
        first->gate.release();
        second->gate.release();
        QTRY_COMPARE(ended.size(), 2);
        ended.sort();
        QCOMPARE(ended, (QStringList{"first 10", "second 50"}));
        QCOMPARE(running_jobs(), 0);
    }

    void a_thread_that_cannot_start_is_reported()
    {
        QWidget window;
        auto* job = new CountJob(5);
        QPointer<CountJob> guard = job;
        job->setStackSize(1);  // the system refuses a thread with such a stack
        bool called = false;
        QVERIFY(!start_job(job, &window, {QStringLiteral("Copying..."), QStringLiteral("Some items failed")},
                           [&](CountJob&) { called = true; }));
        QVERIFY(guard.isNull());
        QCOMPARE(running_jobs(), 0);
        QCOMPARE(answers.asked.size(), 1);
        QCOMPARE(answers.asked.first().kind, QStringLiteral("warn"));
        QCOMPARE(answers.asked.first().title, QStringLiteral("Some items failed"));
        QVERIFY(answers.asked.first().text.startsWith(QStringLiteral("Cannot start the job")));
        // Nothing waits for it.
        QElapsedTimer clock;
        clock.start();
        wait_for_jobs();
        QVERIFY(clock.elapsed() < 5000);
        QTRY_VERIFY(!job_dialog());
        QVERIFY(!called);
    }

    void waiting_for_jobs_paints_and_cancels()
    {
        QWidget window;
        window.show();
        auto* job = new CountJob(100, ProgressUnit::entries, 3);
        const auto let_go = release_at_end(job);
        bool ended = false;
        QVERIFY(start_job(job, &window, {QStringLiteral("Copying..."), QString()}, [&](CountJob&) { ended = true; }));
        QVERIFY(job->reached.tryAcquire(1, 10000));
        bool shown = false;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            QProgressDialog* dialog = job_dialog();
            if (!dialog || !dialog->isVisible())
                return;
            shown = true;
            look.stop();
            dialog->findChild<QPushButton*>()->click();
            job->gate.release();
        });
        look.start(20);
        wait_for_jobs();  // what File > Quit does before the windows go
        QVERIFY(shown);
        QVERIFY(ended);
        QCOMPARE(job->counted.load(), 3);
    }

    void quit_mid_job_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("cancel");
        for (const char* kind : {"copy", "move", "compress", "extract"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, runs to its end").arg(kind))) << kind << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, cancelled while quitting").arg(kind))) << kind << true;
        }
    }
    void quit_mid_job()
    {
        QFETCH(QString, kind);
        QFETCH(bool, cancel);
        if (kind == QLatin1String("move") && cancel && shm_or(dir) == dir)
            QSKIP("no second disk here: a move is one rename, which Cancel does not interrupt");
        const ToolRun child = run_tool(QCoreApplication::applicationFilePath(),
                                       {QStringLiteral("--quit-mid-job"), kind, dir,
                                        cancel ? QStringLiteral("cancel") : QStringLiteral("finish")});
        QVERIFY2(child.code == 0, qPrintable(child.out));
        QVERIFY2(child.out.contains(QStringLiteral("status=0 running_at_quit=1 shown_while_waiting=1 running_after=0 "
                                                   "called=0 warnings=0 whole=%1")
                                        .arg(cancel ? 0 : 1)),
                 qPrintable(child.out));
        if (!cancel)
            return;
        // A cancelled job loses nothing and leaves no archive or folder.
        const QString source = dir + QStringLiteral("/src/big.bin");
        if (kind == QLatin1String("copy") || kind == QLatin1String("move") || kind == QLatin1String("compress"))
            QCOMPARE(read_all(source), pattern(BIG));
        if (kind == QLatin1String("compress"))
            QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/src/big.zip")));
        if (kind == QLatin1String("extract"))
            QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/in/big")));
    }
};

int main(int argc, char** argv)
{
    corvel::test::Sandbox sandbox;
    if (argc == 5 && qstrcmp(argv[1], "--quit-mid-job") == 0)
        return quit_mid_job_child(argc, argv, sandbox);
    QApplication app(argc, argv);
    sandbox.after_app();
    TestJobRunner tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_job_runner.moc"
