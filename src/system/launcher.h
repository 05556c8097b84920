// Every program the file manager starts goes through one Launcher, so that
// tests can swap in a recorder and check the exact argument lists.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace corvel {

struct RunResult {
    bool started = false;   // the program could be started
    bool finished = false;  // ... and ended before the time-out
    int exit_code = -1;
    QByteArray output;      // its standard output
    bool stopped = false;   // ended early because the caller's stop flag was set
    bool running = false;   // start_watched: still running when the watch ended
    bool ok() const { return started && finished; }
};

// Resource limits a started program runs under; 0 leaves one as it is. A
// program that passes one is ended by the system (and cannot dump core).
struct Limits {
    qint64 memory_bytes = 0;  // address space (RLIMIT_AS)
    int cpu_seconds = 0;      // processor time (RLIMIT_CPU, the soft limit)
};

// How `run_with` runs a program.
struct RunOptions {
    int timeout_ms = 0;
    // Looked at while the program runs: once it is set, the program is killed.
    const std::atomic<bool>* stop = nullptr;
    // Standard output goes nowhere instead of being captured.
    bool discard_output = false;
    Limits limits;
};

// How `start_helper` starts a helper.
struct HelperOptions {
    QString working_folder;  // empty keeps ours
    Limits limits;
};

// A helper program kept running to answer requests one at a time: a request
// goes to its standard input, an answer of one line comes back on its
// standard output; its error output goes nowhere. It has a process group of
// its own, and ends with everything in that group when this is destroyed.
class Helper {
public:
    virtual ~Helper() = default;
    // Sends `request` and waits for one line of answer (given without its
    // newline in `output`, with `finished` set) for at most
    // options.timeout_ms, looking at options.stop while it waits. On a
    // time-out, a stop (`stopped` set) or the helper's own end, the helper
    // is ended and takes no further request.
    virtual RunResult ask(const QByteArray& request, const RunOptions& options) = 0;
    // Whether it still takes requests.
    virtual bool running() const = 0;
};

// How `start_watched` watches a program it handed something to.
struct WatchOptions {
    QString working_folder;  // empty keeps ours
    // How long the program is watched. A program still running then is taken
    // to have done its part: it is let go (or killed, below) and `done` hears
    // of it as started, not finished and still running. 0 watches it to its end.
    int watch_ms = 0;
    // Kill a program that is still running when the watch ends (a question
    // that should have been answered by then).
    bool kill_when_late = false;
};

// The end of a watched program, told on the user-interface thread.
using Watched = std::function<void(const RunResult& result)>;

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the program without waiting for it; no shell is involved.
    // An empty working folder keeps ours. True when it could be started.
    virtual bool start_detached(const QString& program, const QStringList& arguments,
                                const QString& working_folder = {}) = 0;
    // Runs the program to its end or until `timeout_ms` passes (then it is
    // killed), with its standard input closed, and captures its output.
    virtual RunResult run(const QString& program, const QStringList& arguments, int timeout_ms) = 0;
    // Like `run`, for programs that must leave nothing behind: the program
    // gets a process group of its own, and whatever is left in that group
    // when it ends, times out or is stopped is killed with it. Standard
    // input is closed and error output discarded.
    virtual RunResult run_with(const QString& program, const QStringList& arguments,
                               const RunOptions& options);
    // Starts the program without waiting for it and tells `done` how it went:
    // once, always later (never inside this call), on the user-interface
    // thread, and only while `context` exists (a null context: always). The
    // program gets a session of its own and no terminal, input, output or
    // error streams of ours; it is never killed when the program quits.
    // Call on the user-interface thread.
    virtual void start_watched(const QString& program, const QStringList& arguments,
                               const WatchOptions& options, QObject* context, Watched done) = 0;
    // Starts a helper program that answers requests (see Helper), with its
    // standard input and output connected to us; null when it cannot be
    // started. Call on any thread; the helper may be used on another one.
    virtual std::unique_ptr<Helper> start_helper(const QString& program, const QStringList& arguments,
                                                 const HelperOptions& options);
};

// Starts real processes through QProcess.
class ProcessLauncher : public Launcher {
public:
    bool start_detached(const QString& program, const QStringList& arguments,
                        const QString& working_folder = {}) override;
    RunResult run(const QString& program, const QStringList& arguments, int timeout_ms) override;
    RunResult run_with(const QString& program, const QStringList& arguments,
                       const RunOptions& options) override;
    void start_watched(const QString& program, const QStringList& arguments, const WatchOptions& options,
                       QObject* context, Watched done) override;
    std::unique_ptr<Helper> start_helper(const QString& program, const QStringList& arguments,
                                         const HelperOptions& options) override;
};

// Records every call and answers `run` from a table; starts nothing.
class FakeLauncher : public Launcher {
public:
    struct Call {
        QString program;
        QStringList arguments;
        QString working_folder;  // start_detached only
        int timeout_ms = 0;      // run; the watch time of start_watched
        bool detached = false;   // start_detached and start_watched
        bool watched = false;    // start_watched
        bool kill_when_late = false;
        bool helper = false;     // start_helper
        qint64 memory_bytes = 0;  // the limits asked for (run_with, start_helper)
        int cpu_seconds = 0;
        friend bool operator==(const Call&, const Call&) = default;
    };
    QList<Call> calls;
    // Watched programs whose end has not been told yet, in the order started.
    struct Pending {
        Call call;
        QPointer<QObject> context;
        bool had_context = false;
        Watched done;
    };
    QList<Pending> pending;
    // Ends the first pending program named `program`: its `done` hears
    // `result` (later, like the real one). False when none is pending.
    bool finish(const QString& program, const RunResult& result);
    // Answer for `run` of a program; programs not listed are "not started".
    QList<std::pair<QString, RunResult>> answers;
    // When set, answers `run` and `run_with` in place of the table (after the
    // call is recorded), so a test can act as the program would.
    std::function<RunResult(const Call&)> on_run;
    bool start_ok = true;
    // Answers the requests of started helpers (null: a helper that ends
    // without answering); every request is recorded in `requests`.
    std::function<RunResult(const Call&, const QByteArray& request)> on_ask;
    QList<QByteArray> requests;

    bool start_detached(const QString& program, const QStringList& arguments,
                        const QString& working_folder = {}) override;
    RunResult run(const QString& program, const QStringList& arguments, int timeout_ms) override;
    RunResult run_with(const QString& program, const QStringList& arguments,
                       const RunOptions& options) override;
    // Recorded and kept in `pending`; a program listed in `answers` is told
    // its answer at once (on the next turn of the event loop), and with
    // `start_ok` false every watched program fails to start.
    void start_watched(const QString& program, const QStringList& arguments, const WatchOptions& options,
                       QObject* context, Watched done) override;
    // Recorded; with `start_ok` false no helper starts.
    std::unique_ptr<Helper> start_helper(const QString& program, const QStringList& arguments,
                                         const HelperOptions& options) override;
};

// The launcher in use: a ProcessLauncher unless a test set another one.
Launcher& launcher();
// Not owned; nullptr goes back to the process launcher.
void set_launcher(Launcher* l);

}  // namespace corvel
