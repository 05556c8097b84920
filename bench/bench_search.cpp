// The deep search, timed.
//
//   bench_search walk ROOT NEEDLE
//       One search as a whole process, for timing beside `find`: every
//       match written to standard output, one a line, and the count to the
//       error stream.
//   bench_search inproc ROOT NEEDLE RUNS
//       The same search RUNS times inside this program: the median seconds
//       from start to `done`, and to the first batch, and the walk's own
//       processor time to the first batch (what a loaded machine does not
//       inflate). Prints "walk=S first_batch=S first_batch_cpu=S matches=N".
//   bench_search screen ROOT NEEDLE RUNS
//       Return in a window's search box on ROOT: the median milliseconds
//       until the first batch is in the result list and painted, and until
//       the whole search is listed. Prints "first_on_screen=MS all_listed=MS".
//   bench_search add_results ROOT RUNS
//       add_results of the first 5,000 entries below ROOT in a window's pane:
//       the median milliseconds of the call, and until the window is idle
//       again (layout and painting), and the processor time of the call on
//       its own thread (what a loaded machine does not inflate). Prints
//       "add_results=MS add_results_idle=MS add_results_cpu=MS rows=N".
#include "app/mainwindow.h"
#include "fileops/search.h"
#include "no_questions.h"
#include "pane/views.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using namespace corvel;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds of processor time this thread has used.
double thread_cpu_ms()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void settle()
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    while (dispatcher->processEvents(QEventLoop::AllEvents)) {
    }
}

int walk(const QString& root, const QString& needle)
{
    SearchWorker worker(root, needle);
    // Written on the worker's thread as each batch comes, as find writes.
    QObject::connect(
        &worker, &SearchWorker::found, &worker,
        [](const QList<SearchHit>& batch) {
            for (const SearchHit& hit : batch) {
                std::fwrite(hit.path.constData(), 1, static_cast<size_t>(hit.path.size()), stdout);
                std::fputc('\n', stdout);
            }
        },
        Qt::DirectConnection);
    int total = 0;
    QObject::connect(&worker, &SearchWorker::done, &worker, [&total](int n, bool) { total = n; },
                     Qt::DirectConnection);
    worker.start();
    worker.wait();
    std::fflush(stdout);
    std::fprintf(stderr, "%d\n", total);
    return 0;
}

int inproc(const QString& root, const QString& needle, int runs)
{
    std::vector<double> whole, first, first_cpu;
    int total = 0;
    for (int i = 0; i < runs; ++i) {
        SearchWorker worker(root, needle);
        QElapsedTimer clock;
        std::atomic<qint64> first_ns{-1};
        double cpu_ms = -1;  // written on the walk's thread, read after it ends
        QObject::connect(
            &worker, &SearchWorker::found, &worker,
            [&](const QList<SearchHit>&) {
                qint64 none = -1;
                if (first_ns.compare_exchange_strong(none, clock.nsecsElapsed()))
                    cpu_ms = thread_cpu_ms();
            },
            Qt::DirectConnection);
        QObject::connect(&worker, &SearchWorker::done, &worker, [&total](int n, bool) { total = n; },
                         Qt::DirectConnection);
        clock.start();
        worker.start();
        worker.wait();
        whole.push_back(clock.nsecsElapsed() / 1e9);
        first.push_back(first_ns.load() < 0 ? whole.back() : first_ns.load() / 1e9);
        first_cpu.push_back(cpu_ms < 0 ? 0 : cpu_ms / 1e3);
    }
    std::printf("walk=%.4f first_batch=%.4f first_batch_cpu=%.4f matches=%d\n", median(whole), median(first),
                median(first_cpu), total);
    return 0;
}

int screen(const QString& root, const QString& needle, int runs)
{
    bench::NoQuestions no_questions;
    MainWindow window(root);
    window.show();
    settle();
    FilePane* pane = window.pane();
    std::vector<double> first, all;
    for (int i = 0; i < runs; ++i) {
        window.search->setText(needle);
        settle();
        // Waits asleep on the signals: a loop that polls would take the
        // processor from the walk it times.
        QEventLoop rows;
        QObject::connect(pane->results_model, &QAbstractItemModel::rowsInserted, &rows, &QEventLoop::quit);
        QTimer::singleShot(60000, &rows, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        window.start_deep_search();
        QEventLoop ended;
        if (window._search_worker)
            QObject::connect(window._search_worker, &QThread::finished, &ended, &QEventLoop::quit);
        if (pane->result_count() == 0)
            rows.exec();
        QCoreApplication::processEvents();  // the paint of the new rows
        first.push_back(clock.nsecsElapsed() / 1e6);
        if (window._search_worker && !window._search_worker->isFinished())
            ended.exec();
        settle();  // the last batches, queued before the walk ended
        all.push_back(clock.nsecsElapsed() / 1e6);
        window.search->clear();
        settle();
    }
    std::printf("first_on_screen=%.1f all_listed=%.1f\n", median(first), median(all));
    return no_questions.failed ? 1 : 0;
}

int add_results(const QString& root, int runs)
{
    bench::NoQuestions no_questions;
    // The first DEFAULT_LIMIT entries of the tree, as a search finds them.
    QList<SearchHit> paths;
    {
        SearchWorker worker(root, QString());
        QObject::connect(
            &worker, &SearchWorker::found, &worker, [&paths](const QList<SearchHit>& batch) { paths += batch; },
            Qt::DirectConnection);
        worker.start();
        worker.wait();
    }
    MainWindow window(root);
    window.show();
    settle();
    FilePane* pane = window.pane();
    std::vector<double> call, idle, cpu;
    for (int i = 0; i < runs; ++i) {
        pane->begin_results(root);
        settle();
        QElapsedTimer clock;
        const double cpu_start = thread_cpu_ms();
        clock.start();
        pane->add_results(paths);
        call.push_back(clock.nsecsElapsed() / 1e6);
        cpu.push_back(thread_cpu_ms() - cpu_start);
        settle();
        idle.push_back(clock.nsecsElapsed() / 1e6);
        pane->end_results();
        settle();
    }
    std::printf("add_results=%.1f add_results_idle=%.1f add_results_cpu=%.1f rows=%lld\n", median(call),
                median(idle), median(cpu), static_cast<long long>(paths.size()));
    return no_questions.failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const auto arg = [&](int i) { return i < argc ? QString::fromLocal8Bit(argv[i]) : QString(); };
    const auto number = [&](int i) { return i < argc ? std::max(1, QByteArray(argv[i]).toInt()) : 5; };
    if (mode == "walk" && argc == 4) {
        QCoreApplication app(argc, argv);
        return walk(arg(2), arg(3));
    }
    if (mode == "inproc" && argc >= 4) {
        QCoreApplication app(argc, argv);
        return inproc(arg(2), arg(3), number(4));
    }
    if (mode == "screen" && argc >= 4) {
        QApplication app(argc, argv);
        return screen(arg(2), arg(3), number(4));
    }
    if (mode == "add_results" && argc >= 3) {
        QApplication app(argc, argv);
        return add_results(arg(2), number(3));
    }
    std::fprintf(stderr,
                 "usage: bench_search walk ROOT NEEDLE | inproc ROOT NEEDLE RUNS | screen ROOT NEEDLE RUNS"
                 " | add_results ROOT RUNS\n");
    return 2;
}
