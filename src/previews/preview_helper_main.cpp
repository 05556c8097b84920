// corvel-preview-helper: reads pictures for the previews of Corvel Explorer
// in a process of its own, so that a picture made to crash, hang or exhaust
// a decoder costs this process and never the file manager.
//
//   corvel-preview-helper --serve FOLDER
//       Reads paths from standard input, each ended by a NUL byte. For each
//       it writes the preview into FOLDER/preview.png and answers "ok" on a
//       line of standard output, or "no" when the picture gives none.
//   corvel-preview-helper FILE OUTPUT
//       One picture; the exit status is 0 when OUTPUT was written.
//   corvel-preview-helper --check-sandbox
//       Says on standard output whether a network socket can be opened.
//
// It opens no file but the picture it is given (an SVG is rendered from the
// bytes read, with every reference to another file dropped) and no network
// connection (socket() is refused by a seccomp filter). The memory and
// processor limits are set by the program that starts it; the processor
// limit it was started with is granted again for each picture it serves.
#include "previews/picture_decode.h"
#include "previews/thumbs.h"
#include "system/fd_io.h"
#include "system/safe_read.h"
#include "system/paths.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QThreadPool>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace corvel;

namespace {

// socket() fails with EACCES from here on, for this process and whatever it
// would start; a system call of another ABI ends the process.
bool forbid_network()
{
#if defined(__x86_64__)
    constexpr __u32 arch = AUDIT_ARCH_X86_64;
    constexpr __u32 x32_bit = 0x40000000;
#elif defined(__aarch64__)
    constexpr __u32 arch = AUDIT_ARCH_AARCH64;
    constexpr __u32 x32_bit = 0xFFFFFFFF;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, x32_bit, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
    };
    sock_fprog program {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The processor time used so far, in whole seconds rounded up.
rlim_t cpu_seconds_used()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const double used = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return static_cast<rlim_t>(std::ceil(used));
}

// Grants `budget` seconds of processor time from now on.
void grant_cpu(rlim_t budget)
{
    if (budget == RLIM_INFINITY)
        return;
    rlimit cpu {};
    ::getrlimit(RLIMIT_CPU, &cpu);
    const rlim_t wanted = cpu_seconds_used() + budget;
    cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, cpu.rlim_max);
    ::setrlimit(RLIMIT_CPU, &cpu);
}

// Writes the preview of `input` to `output` (under a temporary name first,
// so the reader never sees half a file). False when there is none.
bool make(const QString& input, const QString& output)
{
    const std::optional<QByteArray> bytes = read_small_file(input, MAX_BYTES, Links::follow);
    if (!bytes)
        return false;
    const QImage image = decode_picture(*bytes);
    if (image.isNull())
        return false;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(80);  // light compression: the file lives for a moment
    if (!writer.write(image))
        return false;
    const QString part = output + QStringLiteral(".part");
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(png) != png.size()) {
        QFile::remove(part);
        return false;
    }
    file.close();
    return ::rename(encode_path(part).constData(), encode_path(output).constData()) == 0;
}

bool write_line(const char* text) { return write_all(1, text, std::strlen(text)) == 0; }

int serve(const QString& folder)
{
    rlimit start {};
    ::getrlimit(RLIMIT_CPU, &start);
    // The limit it was started with is the allowance of each picture.
    const rlim_t budget = start.rlim_cur;
    const QString output = folder + QStringLiteral("/preview.png");
    QByteArray pending;
    char chunk[4096];
    for (;;) {
        qsizetype end = pending.indexOf('\0');
        while (end < 0) {
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;  // the file manager went away
            pending.append(chunk, n);
            end = pending.indexOf('\0');
        }
        const QString path = QFile::decodeName(pending.left(end));
        pending.remove(0, end + 1);
        QFile::remove(output);
        grant_cpu(budget);
        const bool made = make(path, output);
        if (!write_line(made ? "ok\n" : "no\n"))
            return 0;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // One thread and one memory arena: the address-space limit is spent on
    // pictures, not on reservations.
    ::mallopt(M_ARENA_MAX, 1);
    const bool sandboxed = forbid_network();
    // Text in an SVG needs fonts, and fonts need the application object of
    // the graphical side; no window is ever shown. Whatever it would keep in
    // a runtime folder goes into the work folder, which is removed with it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0 && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", argv[2]);
    QGuiApplication app(argc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 2 && args.at(1) == QLatin1String("--check-sandbox")) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        std::printf("%s\n", sandboxed && fd < 0 ? "network refused" : "network open");
        return 0;
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("--serve"))
        return serve(args.at(2));
    if (args.size() == 3 && !args.at(1).startsWith(QLatin1String("--")))
        return make(args.at(1), args.at(2)) ? 0 : 1;
    std::fprintf(stderr, "usage: corvel-preview-helper --serve FOLDER | FILE OUTPUT | --check-sandbox\n");
    return 2;
}
