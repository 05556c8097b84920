// Times one copy or move job (plan, sizes and the worker thread, without the
// progress window): bench_copy copy|move SOURCE DEST_FOLDER
// Prints the seconds taken, or the failure lines and exits 1.
#include "fileops/fileops.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4 || (args[1] != QLatin1String("copy") && args[1] != QLatin1String("move"))) {
        std::fprintf(stderr, "usage: bench_copy copy|move SOURCE DEST_FOLDER\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    const auto plan = corvel::build_plan(nullptr, {args[2]}, args[3]);
    if (!plan || plan->isEmpty()) {
        std::fprintf(stderr, "nothing to do (the name is taken in the destination?)\n");
        return 1;
    }
    qint64 total = 0;
    for (const corvel::PlanRow& row : *plan)
        total += corvel::_entry_size(row.source);
    corvel::FileOpWorker worker(*plan, args[1], total);
    worker.start();
    worker.wait();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!worker.errors().isEmpty()) {
        for (const QString& line : worker.errors())
            std::fprintf(stderr, "%s\n", qPrintable(line));
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
