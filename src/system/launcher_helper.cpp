// Helper programs that stay running and answer one request at a time, and
// the resource limits programs are started under.
//
// A helper is started with fork and exec rather than QProcess: it is used by
// whichever worker thread has it at the moment, and a QProcess belongs to
// the thread that made it. Its standard input and output are one end of a
// socket pair, so that a write to a helper that died fails with EPIPE
// instead of raising SIGPIPE in the file manager.
#include "system/launcher.h"
#include "system/launcher_limits.h"
#include "system/paths.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvel {

void apply_limits(const Limits& limits)
{
    // Only system calls here: this runs between fork and exec.
    rlimit core {0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    if (limits.memory_bytes > 0) {
        const auto bytes = static_cast<rlim_t>(limits.memory_bytes);
        rlimit as {bytes, bytes};
        ::setrlimit(RLIMIT_AS, &as);
    }
    if (limits.cpu_seconds > 0) {
        // The soft limit only: a helper that serves many requests grants
        // itself the same time again for each one.
        rlimit cpu {};
        ::getrlimit(RLIMIT_CPU, &cpu);
        cpu.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(limits.cpu_seconds), cpu.rlim_max);
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
}

namespace {

// How often a waiting request looks at its stop flag.
constexpr int STOP_POLL_MS = 50;
// How long an ended helper is waited for before a thread of its own reaps it
// (one stuck in the kernel on a dead network disk).
constexpr int REAP_WAIT_MS = 500;

class ProcessHelper : public Helper {
public:
    ProcessHelper(pid_t pid, int socket) : _pid(pid), _socket(socket) {}
    ~ProcessHelper() override { end(); }

    bool running() const override { return _pid > 0; }

    RunResult ask(const QByteArray& request, const RunOptions& options) override
    {
        RunResult r;
        if (_pid <= 0)
            return r;
        r.started = true;
        const auto stopping = [&options] { return options.stop && options.stop->load(); };
        const QDeadlineTimer deadline(std::max(0, options.timeout_ms));
        if (!send_all(request)) {
            end();
            return r;
        }
        for (;;) {
            const qsizetype newline = _buffer.indexOf('\n');
            if (newline >= 0) {
                r.finished = true;
                r.exit_code = 0;
                r.output = _buffer.left(newline);
                _buffer.remove(0, newline + 1);
                return r;
            }
            if (stopping()) {
                r.stopped = true;
                break;
            }
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                break;
            pollfd p {_socket, POLLIN, 0};
            const int slice = static_cast<int>(options.stop ? std::min<qint64>(left, STOP_POLL_MS) : left);
            const int ready = ::poll(&p, 1, slice);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::recv(_socket, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // it ended (a crash, a limit)
            _buffer.append(chunk, n);
        }
        end();
        return r;
    }

private:
    bool send_all(const QByteArray& data)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(_socket, data.constData() + done, static_cast<size_t>(data.size() - done),
                                     MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    void end()
    {
        if (_socket >= 0) {
            ::close(_socket);
            _socket = -1;
        }
        if (_pid <= 0)
            return;
        const pid_t pid = _pid;
        _pid = -1;
        // The group's number stays taken while any member lives, so this
        // reaches no other program.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        const QDeadlineTimer deadline(REAP_WAIT_MS);
        for (;;) {
            const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
            if (got == pid || (got < 0 && errno != EINTR))
                return;
            if (deadline.hasExpired())
                break;
            ::usleep(2000);
        }
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    }

    pid_t _pid;
    int _socket;
    QByteArray _buffer;
};

}  // namespace

std::unique_ptr<Helper> Launcher::start_helper(const QString&, const QStringList&, const HelperOptions&)
{
    return nullptr;
}

std::unique_ptr<Helper> ProcessLauncher::start_helper(const QString& program, const QStringList& arguments,
                                                      const HelperOptions& options)
{
    if (program.isEmpty())
        return nullptr;
    // Everything the child needs is made before fork: after it, only system
    // calls are safe.
    QList<QByteArray> words{encode_path(program)};
    for (const QString& a : arguments)
        words.append(encode_path(a));
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const QByteArray folder = encode_path(options.working_folder);
    const Limits limits = options.limits;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return nullptr;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0)
            ::_exit(127);
        if (::dup2(pair[1], 0) < 0 || ::dup2(pair[1], 1) < 0 || ::dup2(null_fd, 2) < 0)
            ::_exit(127);
        apply_limits(limits);
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pair[1]);
    ::close(null_fd);
    if (pid < 0) {
        ::close(pair[0]);
        return nullptr;
    }
    ::setpgid(pid, pid);
    return std::make_unique<ProcessHelper>(pid, pair[0]);
}

namespace {

class FakeHelper : public Helper {
public:
    FakeHelper(FakeLauncher& owner, FakeLauncher::Call call) : _owner(owner), _call(std::move(call)) {}
    bool running() const override { return _running; }
    RunResult ask(const QByteArray& request, const RunOptions&) override
    {
        if (!_running)
            return {};
        _owner.requests.append(request);
        RunResult r;
        r.started = true;
        if (_owner.on_ask)
            r = _owner.on_ask(_call, request);
        _running = r.finished;
        return r;
    }

private:
    FakeLauncher& _owner;
    const FakeLauncher::Call _call;
    bool _running = true;
};

}  // namespace

std::unique_ptr<Helper> FakeLauncher::start_helper(const QString& program, const QStringList& arguments,
                                                   const HelperOptions& options)
{
    Call call{program, arguments, options.working_folder};
    call.helper = true;
    call.memory_bytes = options.limits.memory_bytes;
    call.cpu_seconds = options.limits.cpu_seconds;
    calls.append(call);
    if (!start_ok)
        return nullptr;
    return std::make_unique<FakeHelper>(*this, call);
}

}  // namespace corvel
