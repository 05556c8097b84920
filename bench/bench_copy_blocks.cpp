// Measures the block sizes of a file's byte copy, to choose the engine's
// (src/fileops/copy_bytes.cpp): plain reads and writes through buffers of
// several sizes, and the kernel's copy_file_range in pieces of several
// sizes, in pieces that start at 1 MiB and double up to 64 MiB (the
// engine's), and in one call for the whole file (as cp does).
//   bench_copy_blocks SOURCE DEST_FOLDER [REPS]
// Each way copies SOURCE to a new file in DEST_FOLDER, REPS times (default
// 5) in turns with the others, and prints its median wall and processor
// seconds. The copy is compared with the source after each run.
#include <QByteArray>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct Way {
    const char* name;
    std::function<bool(int in, int out)> copy;
};

double cpu_seconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool read_write(int in, int out, size_t block)
{
    std::unique_ptr<char[]> buffer(new char[block]);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), block);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buffer.get() + off, static_cast<size_t>(n - off));
            if (w < 0)
                return false;
            off += w;
        }
    }
}

// Pieces of `first` bytes, doubling up to `most`.
bool kernel(int in, int out, off_t first, off_t most)
{
    off_t piece = first;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(piece), 0);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        piece = std::min(piece * 2, most);
    }
}

bool same_contents(const char* a, const char* b)
{
    const int x = ::open(a, O_RDONLY);
    const int y = ::open(b, O_RDONLY);
    bool same = x >= 0 && y >= 0;
    std::vector<char> p(1 << 20), q(1 << 20);
    while (same) {
        const ssize_t m = ::read(x, p.data(), p.size());
        const ssize_t n = ::read(y, q.data(), q.size());
        same = m == n && m >= 0 && std::memcmp(p.data(), q.data(), static_cast<size_t>(std::max<ssize_t>(m, 0))) == 0;
        if (m <= 0)
            break;
    }
    if (x >= 0)
        ::close(x);
    if (y >= 0)
        ::close(y);
    return same;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_copy_blocks SOURCE DEST_FOLDER [REPS]\n");
        return 2;
    }
    const char* source = argv[1];
    const QByteArray target = QByteArray(argv[2]) + "/bench-copy-blocks.out";
    const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    constexpr off_t MiB = 1 << 20;
    constexpr off_t WHOLE = off_t(1) << 62;
    const std::vector<Way> ways = {
        {"read/write 64 KiB", [](int i, int o) { return read_write(i, o, 64 << 10); }},
        {"read/write 128 KiB", [](int i, int o) { return read_write(i, o, 128 << 10); }},
        {"read/write 256 KiB", [](int i, int o) { return read_write(i, o, 256 << 10); }},
        {"read/write 1 MiB", [](int i, int o) { return read_write(i, o, 1 << 20); }},
        {"kernel, 1 MiB pieces", [](int i, int o) { return kernel(i, o, MiB, MiB); }},
        {"kernel, 8 MiB pieces", [](int i, int o) { return kernel(i, o, 8 * MiB, 8 * MiB); }},
        {"kernel, 1 to 64 MiB pieces", [](int i, int o) { return kernel(i, o, MiB, 64 * MiB); }},
        {"kernel, one call", [](int i, int o) { return kernel(i, o, WHOLE, WHOLE); }},
    };
    std::vector<std::vector<std::pair<double, double>>> times(ways.size());
    std::vector<int> refused(ways.size(), 0);  // the kernel's answer when it does not copy here
    for (int rep = 0; rep <= reps; ++rep) {  // the first round warms up
        for (size_t w = 0; w < ways.size(); ++w) {
            if (refused[w])
                continue;
            ::unlink(target.constData());
            ::sync();
            const auto start = std::chrono::steady_clock::now();
            const double cpu = cpu_seconds();
            const int in = ::open(source, O_RDONLY | O_CLOEXEC);
            const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const bool ok = in >= 0 && out >= 0 && ways[w].copy(in, out) && ::close(out) == 0;
            if (!ok && (errno == EXDEV || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
                refused[w] = errno;
                ::close(in);
                ::close(out);
                continue;
            }
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double used = cpu_seconds() - cpu;
            if (in >= 0)
                ::close(in);
            if (!ok || !same_contents(source, target.constData())) {
                std::fprintf(stderr, "%s: the copy failed or differs from its source\n", ways[w].name);
                ::unlink(target.constData());
                return 1;
            }
            if (rep > 0)
                times[w].emplace_back(wall, used);
        }
    }
    ::unlink(target.constData());
    for (size_t w = 0; w < ways.size(); ++w) {
        if (refused[w]) {
            std::printf("  %-28s not offered here (%s)\n", ways[w].name, std::strerror(refused[w]));
            continue;
        }
        auto& t = times[w];
        std::vector<double> walls, cpus;
        for (const auto& [wall, cpu] : t) {
            walls.push_back(wall);
            cpus.push_back(cpu);
        }
        std::sort(walls.begin(), walls.end());
        std::sort(cpus.begin(), cpus.end());
        std::printf("  %-28s %7.3f s (cpu %7.3f)\n", ways[w].name, walls[walls.size() / 2], cpus[cpus.size() / 2]);
    }
    return 0;
}
