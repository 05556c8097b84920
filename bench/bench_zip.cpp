// Times the zip and unzip workers on their own thread, as the window runs
// them, and prints the elapsed seconds.
//   bench_zip compress <archive.zip> <source>...
//   bench_zip extract <archive.zip> <new folder>
#include "fileops/archive.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace corvel;

// Runs one zip or unzip worker on its own thread and times it, for compress from before the
// sources are listed until the worker ends. The finished signal is connected direct, so the lambda
// fills made and errors on the worker's thread before wait returns. It exits 2 on bad usage and 1
// when nothing was made or any error came back; otherwise it prints the seconds.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Program, mode, archive and at least one source or folder make four arguments.
    if (args.size() < 4 || (args[1] != QLatin1String("compress") && args[1] != QLatin1String("extract"))) {
        std::fprintf(stderr, "usage: bench_zip compress <zip> <source>... | extract <zip> <folder>\n");
        return 2;
    }
    QStringList errors;
    QString made;
    QElapsedTimer timer;
    timer.start();
    if (args[1] == QLatin1String("compress")) {
        QList<ArchiveEntry> entries;
        // Each source's entries are gathered inside the timed span, so listing the files counts in
        // the seconds.
        for (const QString& source : args.mid(3))
            entries += _files_under(source);
        ZipWorker worker(entries, args[2], 1);
        QObject::connect(&worker, &ZipWorker::finished_zip, &worker,
                         [&](const QString& m, const QStringList& e) { made = m; errors = e; },
                         Qt::DirectConnection);
        worker.start();
        worker.wait();
    } else {
        UnzipWorker worker(args[2], args[3], 1);
        QObject::connect(&worker, &UnzipWorker::finished_unzip, &worker,
                         [&](const QString& m, const QStringList& e) { made = m; errors = e; },
                         Qt::DirectConnection);
        worker.start();
        worker.wait();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    for (const QString& e : std::as_const(errors))
        std::fprintf(stderr, "%s\n", qPrintable(e));
    // An empty result counts as a failure even without errors, and then no time is printed.
    if (made.isEmpty() || !errors.isEmpty())
        return 1;
    std::printf("%.3f\n", seconds);
    return 0;
}
