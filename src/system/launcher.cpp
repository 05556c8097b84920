#include "system/launcher.h"
#include "system/launcher_limits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <memory>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

namespace corvel {

bool ProcessLauncher::start_detached(const QString& program, const QStringList& arguments,
                                     const QString& working_folder)
{
    if (program.isEmpty())
        return false;
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    if (!working_folder.isEmpty())
        p.setWorkingDirectory(working_folder);
    p.setStandardInputFile(QProcess::nullDevice());
    return p.startDetached();
}

RunResult ProcessLauncher::run(const QString& program, const QStringList& arguments, int timeout_ms)
{
    RunResult r;
    if (program.isEmpty())
        return r;
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(timeout_ms))
        return r;
    r.started = true;
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(1000);
        return r;
    }
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exit_code = p.exitCode();
    r.output = p.readAllStandardOutput();
    return r;
}

RunResult Launcher::run_with(const QString& program, const QStringList& arguments, const RunOptions& options)
{
    return run(program, arguments, options.timeout_ms);
}

namespace {
// How often a running program's stop flag is looked at.
constexpr int STOP_POLL_MS = 50;
}

RunResult ProcessLauncher::run_with(const QString& program, const QStringList& arguments,
                                    const RunOptions& options)
{
    RunResult r;
    if (program.isEmpty())
        return r;
    const auto stopping = [&options] { return options.stop && options.stop->load(); };
    if (stopping()) {
        r.stopped = true;
        return r;
    }
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (options.discard_output)
        p.setStandardOutputFile(QProcess::nullDevice());
    // A group of its own: what the program starts can be ended along with it.
    const Limits limits = options.limits;
    const bool limited = limits.memory_bytes > 0 || limits.cpu_seconds > 0;
    p.setChildProcessModifier([limits, limited] {
        ::setpgid(0, 0);
        if (limited)
            apply_limits(limits);
    });
    const QDeadlineTimer deadline(std::max(0, options.timeout_ms));
    p.start();
    if (!p.waitForStarted(std::max(1, options.timeout_ms)))
        return r;
    r.started = true;
    const auto group = static_cast<pid_t>(p.processId());
    bool ended = false;
    for (;;) {
        if (stopping()) {
            r.stopped = true;
            break;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        const int slice = static_cast<int>(options.stop ? std::min<qint64>(left, STOP_POLL_MS) : left);
        if (p.waitForFinished(slice) || p.state() == QProcess::NotRunning) {
            ended = true;
            break;
        }
    }
    // Whatever the program left running in its group goes too (after a time-out
    // that is the program itself and everything it started). The group's number
    // stays taken while any member lives, so this reaches no other program.
    if (group > 0)
        ::kill(-group, SIGKILL);
    if (!ended) {
        p.kill();
        p.waitForFinished(1000);
        return r;
    }
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exit_code = p.exitCode();
    if (!options.discard_output)
        r.output = p.readAllStandardOutput();
    return r;
}

namespace {

// One watched program: who is told, and whether that happened yet.
struct WatchState {
    Watched done;
    QPointer<QObject> context;
    bool had_context = false;
    bool told = false;
};

// Tells `done` on a later turn of the event loop, once, while the context lives.
void tell_later(const std::shared_ptr<WatchState>& state, const RunResult& result)
{
    if (state->told)
        return;
    state->told = true;
    QObject* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [state, result] {
            if (state->done && (!state->had_context || state->context))
                state->done(result);
        },
        Qt::QueuedConnection);
}

// The watched programs that still run. They have no parent and are deleted
// only once they have ended: a QProcess destroyed while its program runs
// kills it, and a file handed to an application must stay open when the file
// manager quits.
QSet<QProcess*>& running_watched()
{
    static QSet<QProcess*> set;
    return set;
}

}  // namespace

void ProcessLauncher::start_watched(const QString& program, const QStringList& arguments,
                                    const WatchOptions& options, QObject* context, Watched done)
{
    auto state = std::make_shared<WatchState>();
    state->done = std::move(done);
    state->context = context;
    state->had_context = context != nullptr;
    if (program.isEmpty()) {
        tell_later(state, RunResult{});
        return;
    }
    auto* p = new QProcess;
    p->setProgram(program);
    p->setArguments(arguments);
    if (!options.working_folder.isEmpty())
        p->setWorkingDirectory(options.working_folder);
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    // A session of its own: a Ctrl+C in the terminal the file manager was
    // started from does not reach the applications it opened files with.
    p->setChildProcessModifier([] { ::setsid(); });
    running_watched().insert(p);
    const auto release = [p] {
        running_watched().remove(p);
        p->deleteLater();
    };
    QObject::connect(p, &QProcess::errorOccurred, p, [p, state, release](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        tell_later(state, RunResult{});
        if (p->state() == QProcess::NotRunning)
            release();
    });
    QObject::connect(p, &QProcess::finished, p, [state, release](int code, QProcess::ExitStatus status) {
        RunResult r;
        r.started = true;
        r.finished = status == QProcess::NormalExit;
        r.exit_code = code;
        tell_later(state, r);
        release();
    });
    if (options.watch_ms > 0) {
        const bool kill = options.kill_when_late;
        QTimer::singleShot(options.watch_ms, p, [p, state, kill] {
            if (p->state() == QProcess::NotRunning)
                return;
            RunResult r;
            r.started = true;
            r.running = true;
            tell_later(state, r);
            if (kill)
                p->kill();  // `finished` follows and releases it
        });
    }
    p->start();
}

bool FakeLauncher::start_detached(const QString& program, const QStringList& arguments,
                                  const QString& working_folder)
{
    calls.append({program, arguments, working_folder, 0, true});
    return start_ok;
}

namespace {

// The fake's answer to a call it just recorded.
RunResult answer_for(const FakeLauncher& fake, const FakeLauncher::Call& call)
{
    if (fake.on_run)
        return fake.on_run(call);
    for (const auto& [prog, answer] : fake.answers) {
        if (prog == call.program)
            return answer;
    }
    return {};
}

}  // namespace

RunResult FakeLauncher::run(const QString& program, const QStringList& arguments, int timeout_ms)
{
    calls.append({program, arguments, QString(), timeout_ms, false});
    return answer_for(*this, calls.last());
}

RunResult FakeLauncher::run_with(const QString& program, const QStringList& arguments,
                                 const RunOptions& options)
{
    calls.append({program, arguments, QString(), options.timeout_ms, false});
    calls.last().memory_bytes = options.limits.memory_bytes;
    calls.last().cpu_seconds = options.limits.cpu_seconds;
    return answer_for(*this, calls.last());
}

void FakeLauncher::start_watched(const QString& program, const QStringList& arguments,
                                 const WatchOptions& options, QObject* context, Watched done)
{
    Call call{program, arguments, options.working_folder, options.watch_ms, true, true, options.kill_when_late};
    calls.append(call);
    pending.append({call, context, context != nullptr, std::move(done)});
    if (!start_ok) {
        finish(program, RunResult{});
        return;
    }
    for (const auto& [prog, answer] : answers) {
        if (prog == program) {
            finish(program, answer);
            return;
        }
    }
}

bool FakeLauncher::finish(const QString& program, const RunResult& result)
{
    for (qsizetype i = 0; i < pending.size(); ++i) {
        if (pending.at(i).call.program != program)
            continue;
        const Pending p = pending.takeAt(i);
        auto state = std::make_shared<WatchState>();
        state->done = p.done;
        state->context = p.context;
        state->had_context = p.had_context;
        tell_later(state, result);
        return true;
    }
    return false;
}

namespace {
Launcher* g_launcher = nullptr;
}

Launcher& launcher()
{
    static ProcessLauncher system_launcher;
    return g_launcher ? *g_launcher : system_launcher;
}

void set_launcher(Launcher* l) { g_launcher = l; }

}  // namespace corvel
