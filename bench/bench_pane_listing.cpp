// Lists one large folder in a shown window and reports how long it took,
// the longest time the window did not answer meanwhile and the memory it
// holds: either the program's window (its folder model, a file pane in
// Details), or Qt's QFileSystemModel in a plain QTreeView (the shared model
// the program listed with before).
//
//   bench_pane_listing pane|bare DIR COUNT
//
// The process ends as soon as the listing is complete, so that timing it as
// a whole process (as `ls -l` is timed) gives the same span from a start of
// the program. Prints one line on the error stream, times in ms from the
// making of the window, memory in KB:
//   names_ms   every entry is a row (pane: names and kinds, before details)
//   list_ms    the listing is complete (every row with its size and date,
//              the model has said so) and the table painted
//   stall_ms   the longest gap between two turns of the event loop until then
//   stall_cpu_ms   of that gap, the time the user-interface thread worked
//   stall_wait_ms  and the time it waited for a processor that others held
//              (the rest it was blocked: on the display server, a lock)
// and the longest turns of the event loop, on lines of their own.
//   rss_kb, delta_kb   the process's memory, and what the listing added
// COUNT is the number of entries the folder holds.
#include "app/mainwindow.h"
#include "pane/folder_model.h"
#include "pane/views.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemModel>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace {

long rss_kb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

double thread_cpu_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// How long this thread waited, ready to run, for a processor that other
// threads and programs held (ms; the system's scheduler counts it).
// Asked on the user-interface thread only: the file opened stays that
// thread's, and is read again in place (a few microseconds).
double thread_wait_ms()
{
    static const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char text[128];
    const ssize_t n = fd >= 0 ? ::pread(fd, text, sizeof text - 1, 0) : -1;
    if (n <= 0)
        return 0;
    text[n] = 0;
    unsigned long long run = 0;
    unsigned long long wait = 0;
    return std::sscanf(text, "%llu %llu", &run, &wait) == 2 ? wait / 1e6 : 0;
}

// The longest gap between two turns of the event loop, looked at every 5 ms:
// how much of it the thread worked, and how much it waited for a processor
// (the rest it was blocked: on the display server, the disk, a lock).
class StallMeter : public QObject {
public:
    double stall = 0;
    double stall_cpu = 0;
    double stall_wait = 0;

    StallMeter()
    {
        _tick.setInterval(TICK_MS);
        connect(&_tick, &QTimer::timeout, this, [this] {
            const double wall = _gap.nsecsElapsed() / 1e6 - TICK_MS;
            const double cpu = thread_cpu_ms();
            const double wait = thread_wait_ms();
            if (wall > stall) {
                stall = wall;
                stall_cpu = cpu - _cpu;
                stall_wait = wait - _wait;
            }
            _gap.restart();
            _cpu = cpu;
            _wait = wait;
        });
        _gap.start();
        _cpu = thread_cpu_ms();
        _wait = thread_wait_ms();
        _tick.start();
    }

private:
    static constexpr int TICK_MS = 5;
    QTimer _tick;
    QElapsedTimer _gap;
    double _cpu = 0;
    double _wait = 0;
};

// What the user-interface thread did in its longest turns: each event
// delivered from the event loop (not those sent while another is handled),
// timed by the clock and by the thread's processor time, named by what
// received it and the kind of event (a queued call names the slot's class).
class TimedApp : public QApplication {
public:
    using QApplication::QApplication;

    struct Turn {
        double wall = 0;
        double cpu = 0;
        double wait = 0;  // waiting for a processor
        double at = 0;  // ms from the start
        QByteArray what;
    };
    std::vector<Turn> longest;  // the longest few, longest first
    QElapsedTimer since_start;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (_depth > 0 || !since_start.isValid())
            return QApplication::notify(receiver, event);
        ++_depth;
        QElapsedTimer clock;
        clock.start();
        const double cpu0 = thread_cpu_ms();
        const double wait0 = thread_wait_ms();
        const int type = event->type();
        const QByteArray name = receiver->metaObject()->className();
        const bool done = QApplication::notify(receiver, event);
        const double wall = clock.nsecsElapsed() / 1e6;
        --_depth;
        if (wall >= 20)
            _keep({wall, thread_cpu_ms() - cpu0, thread_wait_ms() - wait0, since_start.nsecsElapsed() / 1e6 - wall,
                   name + " event " + QByteArray::number(type)});
        return done;
    }

private:
    void _keep(Turn turn)
    {
        longest.push_back(std::move(turn));
        std::sort(longest.begin(), longest.end(), [](const Turn& a, const Turn& b) { return a.wall > b.wall; });
        if (longest.size() > 8)
            longest.pop_back();
    }
    int _depth = 0;
};

// Runs the event loop until `done` holds, looking every 2 ms.
void run_until(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start();
    loop.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    TimedApp app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_pane_listing pane|bare DIR COUNT\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString dir = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const int count = QByteArray(argv[3]).toInt();
    const long rss_before = rss_kb();
    QElapsedTimer clock;
    clock.start();

    bool loaded = false;
    const auto on_loaded = [&](const QString& p) { loaded = loaded || p == dir; };
    std::function<int()> rows;
    QWidget* shown = nullptr;
    QAbstractItemView* table = nullptr;
    std::unique_ptr<QFileSystemModel> bare;
    std::unique_ptr<QTreeView> bare_view;
    std::unique_ptr<corvel::MainWindow> window;
    if (mode == QLatin1String("bare")) {
        bare = std::make_unique<QFileSystemModel>();
        QObject::connect(bare.get(), &QFileSystemModel::directoryLoaded, bare.get(), on_loaded);
        const QModelIndex root = bare->setRootPath(dir);
        bare_view = std::make_unique<QTreeView>();
        bare_view->resize(1180, 720);
        bare_view->setUniformRowHeights(true);
        bare_view->setModel(bare.get());
        bare_view->setRootIndex(root);
        rows = [&bare, root] { return bare->rowCount(root); };
        shown = table = bare_view.get();
    } else {
        window = std::make_unique<corvel::MainWindow>(dir);
        QObject::connect(window->model, &corvel::FolderModel::directoryLoaded, window->model, on_loaded);
        corvel::FilePane* pane = window->pane();
        rows = [pane] {
            const QModelIndex root = pane->proxy->mapFromSource(pane->proxy->root_source());
            return root.isValid() ? pane->proxy->rowCount(root) : 0;
        };
        shown = window.get();
        table = pane->details;
    }
    StallMeter meter;
    app.since_start.start();
    shown->show();

    double names_ms = -1;
    run_until([&] {
        if (names_ms < 0 && rows() >= count)
            names_ms = clock.nsecsElapsed() / 1e6;
        return loaded && names_ms >= 0;
    });
    table->viewport()->repaint();
    const double list_ms = clock.nsecsElapsed() / 1e6;
    const long rss = rss_kb();
    if (rows() != count)
        std::fprintf(stderr, "listed %d rows of %d\n", rows(), count);
    std::fprintf(stderr,
                 "names_ms=%.1f list_ms=%.1f stall_ms=%.1f stall_cpu_ms=%.1f stall_wait_ms=%.1f rss_kb=%ld delta_kb=%ld\n",
                 names_ms, list_ms, meter.stall, meter.stall_cpu, meter.stall_wait, rss, rss - rss_before);
    for (const TimedApp::Turn& t : app.longest)
        std::fprintf(stderr, "long turn: %.1f ms (worked %.1f, waited for a processor %.1f) at %.0f ms: %s\n",
                     t.wall, t.cpu, t.wait, t.at, t.what.constData());
    // Ends at once: what a window does when it closes is not the listing.
    std::fflush(stderr);
    std::_Exit(0);
}
