#include "system/launcher.h"

#include <QDeadlineTimer>
#include <QProcess>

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
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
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

bool FakeLauncher::start_detached(const QString& program, const QStringList& arguments,
                                  const QString& working_folder)
{
    calls.append({program, arguments, working_folder, 0, true});
    return start_ok;
}

RunResult FakeLauncher::run(const QString& program, const QStringList& arguments, int timeout_ms)
{
    calls.append({program, arguments, QString(), timeout_ms, false});
    if (on_run)
        return on_run(calls.last());
    for (const auto& [prog, answer] : answers) {
        if (prog == program)
            return answer;
    }
    return {};
}

RunResult FakeLauncher::run_with(const QString& program, const QStringList& arguments,
                                 const RunOptions& options)
{
    return run(program, arguments, options.timeout_ms);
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
