// Times the Trash work of a delete and of Empty Trash, without the window:
//   bench_trash trash LIST   moves the paths listed in the file LIST (one a
//                            line) to the Trash as a delete does: the moves,
//                            the search for where each landed and the Put
//                            Back book. Prints "seconds pairs".
//   bench_trash empty FILES  erases every entry of the Trash folder FILES as
//                            Empty Trash does (the listing, the job with its
//                            count, the records). Prints "seconds errors".
// The Trash is the one of $XDG_DATA_HOME (or $HOME). The seconds are also
// told as inside.h says.
#include "inside.h"
#include "fileops/trash.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <cstdio>

using namespace corvel;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_trash trash LIST | empty FILES\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString arg = QString::fromLocal8Bit(argv[2]);
    if (mode == QLatin1String("trash")) {
        QFile list(arg);
        if (!list.open(QIODevice::ReadOnly))
            return 1;
        QStringList targets;
        for (const QByteArray& line : list.readAll().split('\n'))
            if (!line.isEmpty())
                targets.append(QFile::decodeName(line));
        QElapsedTimer clock;
        clock.start();
        const TrashOutcome out = trash_paths(targets);
        const double seconds = clock.nsecsElapsed() / 1e9;
        bench::tell_inside("bench_trash", seconds);
        if (out.failure)
            std::fprintf(stderr, "%s\n", qPrintable(*out.failure));
        std::printf("%.3f %lld\n", seconds, static_cast<long long>(out.pairs.size()));
        return out.failure ? 1 : 0;
    }
    if (mode == QLatin1String("empty")) {
        QElapsedTimer clock;
        clock.start();
        const auto names = _list_names(arg);
        if (!names)
            return 1;
        RemoveJob job(arg, *names);
        job.start();
        job.wait();
        const double seconds = clock.nsecsElapsed() / 1e9;
        bench::tell_inside("bench_trash", seconds);
        std::printf("%.3f %lld\n", seconds, static_cast<long long>(job.errors().size()));
        return job.errors().isEmpty() ? 0 : 1;
    }
    return 2;
}
