// The time "from a running program" of a benchmark program: the seconds
// from the command to its result, the program's own start left out. It goes
// to the file named by CORVEL_BENCH_INSIDE as "NAME SECONDS", where
// bench/lib/timeit.py reads it beside the whole process's times (the
// standard tools write theirs through bench/lib/inside.c).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace corvel::bench {

inline void tell_inside(const char* name, double seconds)
{
    QFile out(qEnvironmentVariable("CORVEL_BENCH_INSIDE"));
    if (out.fileName().isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    out.write(QByteArray(name) + ' ' + QByteArray::number(seconds, 'f', 6) + '\n');
}

}  // namespace corvel::bench
