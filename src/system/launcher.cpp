#include "system/launcher.h"

#include <QProcess>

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

bool FakeLauncher::start_detached(const QString& program, const QStringList& arguments,
                                  const QString& working_folder)
{
    calls.append({program, arguments, working_folder, 0, true});
    return start_ok;
}

RunResult FakeLauncher::run(const QString& program, const QStringList& arguments, int timeout_ms)
{
    calls.append({program, arguments, QString(), timeout_ms, false});
    for (const auto& [prog, answer] : answers) {
        if (prog == program)
            return answer;
    }
    return {};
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
