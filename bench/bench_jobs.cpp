// Runs one file job as the window runs it, for timing as a whole process:
// a QApplication, a shown window, the job started by the same call the
// window's command makes, its progress reports delivered to the
// user-interface thread and its progress window free to show.
//   bench_jobs copy|move SOURCE DEST_FOLDER
//   bench_jobs compress SOURCE...        (the archive goes beside the first)
//   bench_jobs extract ARCHIVE           (the folder goes beside it)
// With --engine first, the same job runs on its worker thread alone, with
// no application window and nobody receiving its reports: what the
// reporting costs is the difference.
// The time "from a running program", from the call the window's command
// makes to the result in the window, is told as inside.h says; before it
// starts, the window has drawn text and the program has run a thread, as
// the program's own window has by the time a user gives a command.
// Exits 0 when the job made what it should without a failure; otherwise
// prints what went wrong and exits 1.
#include "inside.h"
#include "no_questions.h"
#include "dialogs/file_jobs.h"
#include "dialogs/job_runner.h"
#include "dialogs/questions.h"
#include "system/paths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QWidget>

#include <cstdio>

using namespace corvel;

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: bench_jobs [--engine] copy|move SOURCE DEST_FOLDER | compress SOURCE... | extract ARCHIVE\n");
    return 2;
}

int report(const QStringList& errors)
{
    for (const QString& line : errors)
        std::fprintf(stderr, "%s\n", qPrintable(line));
    return errors.isEmpty() ? 0 : 1;
}

void tell_inside(const QElapsedTimer& clock) { bench::tell_inside("bench_jobs", clock.nsecsElapsed() / 1e9); }

// "move" on the command line is a move, "copy" a copy.
Transfer transfer_named(const QString& kind)
{
    return kind == QLatin1String("move") ? Transfer::Move : Transfer::Copy;
}

// The worker alone: planned as the window plans it, run on its thread, no
// application window, no receiver of its reports.
int run_engine(const QString& kind, const QStringList& args)
{
    if (kind == QLatin1String("copy") || kind == QLatin1String("move")) {
        if (args.size() != 2)
            return usage();
        QElapsedTimer clock;
        clock.start();
        const TransferPlan plan = plan_transfer({args[0]}, args[1], {});
        if (plan.rows.isEmpty())
            return 1;
        FileOpWorker worker(plan.rows, transfer_named(kind), 0);
        worker.start();
        worker.wait();
        tell_inside(clock);
        return report(worker.errors());
    }
    if (kind == QLatin1String("compress")) {
        const QStringList kept = _existing_items(args);
        if (kept.isEmpty())
            return usage();
        QList<ArchiveEntry> entries;
        for (const QString& s : kept)
            entries += _files_under(s);
        ZipWorker worker(entries, _archive_path_for(kept), _entries_size(entries));
        worker.start();
        worker.wait();
        return worker.rows_done().isEmpty() ? 1 : report(worker.errors());
    }
    if (kind == QLatin1String("extract") && args.size() == 1) {
        UnzipWorker worker(absolute_path(args[0]), _folder_for_archive(args[0]));
        worker.start();
        worker.wait();
        return worker.rows_done().isEmpty() ? 1 : report(worker.errors());
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const bool engine = !args.isEmpty() && args.first() == QLatin1String("--engine");
    if (engine)
        args.removeFirst();
    if (args.isEmpty())
        return usage();
    const QString kind = args.takeFirst();
    if (engine) {
        QCoreApplication app(argc, argv);
        return run_engine(kind, args);
    }

    QApplication app(argc, argv);
    bench::NoQuestions answers;
    // The window as the program's stands when the user gives a command: it
    // has drawn text (the fonts are loaded) and has listed its folder on a
    // thread that has ended (the system has started a thread before). Both
    // belong to the program's start, which is timed apart (as a whole
    // process), not to the job.
    QWidget window;
    window.resize(800, 500);
    auto* text = new QLabel(args.last(), &window);
    text->adjustSize();
    window.show();
    QThread* listing = QThread::create([] { delete new QByteArray(QByteArray(4096, 'x')); });
    listing->setStackSize(8 * 1024 * 1024);  // as a job's thread
    listing->start();
    listing->wait();
    delete listing;
    int status = 1;
    QThread* job = nullptr;
    QElapsedTimer clock;
    bool told = false;
    const auto result = [&] {
        if (!told)
            tell_inside(clock);
        told = true;
    };
    const auto made = [&status, &result](const QString&) {
        result();
        status = 0;
        QCoreApplication::quit();
    };
    // The window has shown itself: the user gives the command now.
    QCoreApplication::processEvents();
    clock.start();
    if (kind == QLatin1String("copy") || kind == QLatin1String("move")) {
        if (args.size() != 2)
            return usage();
        job = run_job(&window, {args[0]}, args[1], transfer_named(kind),
                      [&status, &result](const QStringList& written, const QList<PlanRow>&, Transfer) {
                          result();
                          status = written.isEmpty() ? 1 : 0;
                          QCoreApplication::quit();
                      });
    } else if (kind == QLatin1String("compress")) {
        job = compress(&window, args, made);
    } else if (kind == QLatin1String("extract") && args.size() == 1) {
        job = extract(&window, args[0], made);
    } else {
        return usage();
    }
    if (!job)
        return 1;
    // A job that makes nothing ends without its handler: leave then too.
    QObject::connect(job, &QThread::finished, &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, result);
    app.exec();
    wait_for_jobs();
    return answers.failed ? 1 : status;
}
