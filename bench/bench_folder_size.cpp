// Times folder_size on one folder: `bench_folder_size FOLDER [RUNS]` walks the
// folder once to warm the cache, then RUNS times (5 when not given), and
// prints the median seconds and the counts.
#include "system/services.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    corvel::FolderSize size = corvel::folder_size(folder);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        size = corvel::folder_size(folder);
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e9);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f %lld %lld %lld\n", times[times.size() / 2], static_cast<long long>(size.bytes),
                static_cast<long long>(size.files), static_cast<long long>(size.folders));
    return 0;
}
