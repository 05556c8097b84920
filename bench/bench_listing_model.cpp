// The folder model of the program and a pane's proxy over it, in a Details
// table, listing one large folder: how long until the names are shown and
// until the listing is complete, the longest time the event loop did not
// run meanwhile, the memory it holds, and the user-interface time of
// sorting, filtering and Select All afterwards.
//
//   bench_listing_model DIR COUNT [THREADS [list]]
//
// With "list", only the listing is measured.
//
// Prints one line of key=value pairs (times in ms, memory in KB):
//   names_ms     until every name is a row and the table has painted them
//   list_ms      until every row has its details (the listing is complete)
//   stall_ms     the longest gap between two turns of the event loop while listing
//   rss_kb, delta_kb   the process's memory, and what the listing added
//   sort_size, sort_date, sort_kind, sort_name, filter, filter_clear,
//   select_all   the user-interface time of each action (ms)
#include "pane/folder_model.h"
#include "pane/filter_proxy.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

// The pane's tables repaint what they show when many rows change at once,
// rather than working out where each changed row lies.
class Table : public QTreeView {
public:
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right, const QList<int>& roles) override
    {
        if (bottom_right.row() - top_left.row() > 64)
            viewport()->update();
        else
            QTreeView::dataChanged(top_left, bottom_right, roles);
    }
};

double thread_cpu_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

long rss_kb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

void settle()
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    while (dispatcher->processEvents(QEventLoop::AllEvents)) {
    }
}

double ui_ms(const std::function<void()>& action)
{
    settle();
    QElapsedTimer clock;
    clock.start();
    action();
    settle();
    return clock.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_listing_model DIR COUNT [THREADS]\n");
        return 2;
    }
    const QString dir = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int count = QByteArray(argv[2]).toInt();
    const int threads = argc > 3 ? QByteArray(argv[3]).toInt() : 2;
    {
        QTreeView warm;
        warm.grab();
    }
    const long before = rss_kb();

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<corvel::FolderModel> owned(corvel::make_folder_model());
    corvel::FolderModel& model = *owned;
    model.set_listing_threads(threads);
    corvel::FileFilterProxy proxy;
    proxy.setSourceModel(&model);
    Table view;
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.setItemsExpandable(false);
    view.setSortingEnabled(true);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.resize(1000, 700);
    view.setModel(&proxy);
    view.sortByColumn(0, Qt::AscendingOrder);
    view.show();

    // The longest gap between two turns of the event loop, and how much of
    // it the user-interface thread spent working (the rest it waited for a
    // processor).
    double stall = 0;
    double stall_cpu = 0;
    double stall_at = 0;
    QElapsedTimer gap;
    gap.start();
    double gap_cpu = thread_cpu_ms();
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const double wall = gap.nsecsElapsed() / 1e6 - 5;
        const double cpu = thread_cpu_ms();
        if (wall > stall) {
            if (qEnvironmentVariableIsSet("BENCH_STALL_TIMES")) {
                timespec now {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const double end = now.tv_sec + now.tv_nsec / 1e9;
                std::fprintf(stderr, "stall %.4f %.4f\n", end - (wall + 5) / 1e3, end);
            }
            stall = wall;
            stall_cpu = cpu - gap_cpu;
            stall_at = clock.nsecsElapsed() / 1e6;
        }
        gap.restart();
        gap_cpu = cpu;
    });

    bool loaded = false;
    QObject::connect(&model, &corvel::FolderModel::directoryLoaded, &model,
                     [&](const QString& p) { loaded = loaded || p == dir; });
    const QModelIndex root = model.setRootPath(dir);
    proxy.set_root_source(root);
    view.setRootIndex(proxy.mapFromSource(root));
    tick.start();
    gap.restart();

    double names_ms = -1;
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (names_ms < 0 && proxy.rowCount(view.rootIndex()) >= count) {
            view.viewport()->repaint();
            names_ms = clock.nsecsElapsed() / 1e6;
        }
        if (loaded && names_ms >= 0)
            loop.quit();
    });
    check.start();
    loop.exec();
    view.viewport()->repaint();
    const double list_ms = clock.nsecsElapsed() / 1e6;
    tick.stop();
    const long rss = rss_kb();
    if (proxy.rowCount(view.rootIndex()) != count)
        std::fprintf(stderr, "listed %d rows of %d\n", proxy.rowCount(view.rootIndex()), count);
    if (argc > 4 && QByteArray(argv[4]) == "list") {
        std::printf("names_ms=%.1f list_ms=%.1f stall_ms=%.1f stall_cpu_ms=%.1f stall_at_ms=%.0f rss_kb=%ld delta_kb=%ld\n",
                    names_ms, list_ms, stall, stall_cpu, stall_at, rss, rss - before);
        return 0;
    }

    QHeaderView* header = view.header();
    const auto sort_by = [header](int column, Qt::SortOrder order) {
        return [header, column, order] { header->setSortIndicator(column, order); };
    };
    const double sort_size = ui_ms(sort_by(1, Qt::DescendingOrder));
    const double sort_date = ui_ms(sort_by(3, Qt::AscendingOrder));
    const double sort_kind = ui_ms(sort_by(2, Qt::AscendingOrder));
    const double sort_name = ui_ms(sort_by(0, Qt::AscendingOrder));
    const double filter = ui_ms([&] { proxy.set_needle(QStringLiteral("_0042")); });
    const double filter_clear = ui_ms([&] { proxy.set_needle(QString()); });
    const double select_all = ui_ms([&] { view.selectAll(); });
    const double sort_selected = ui_ms(sort_by(1, Qt::AscendingOrder));

    std::printf("names_ms=%.1f list_ms=%.1f stall_ms=%.1f rss_kb=%ld delta_kb=%ld sort_size=%.1f sort_date=%.1f "
                "sort_kind=%.1f sort_name=%.1f filter=%.1f filter_clear=%.1f select_all=%.1f sort_selected=%.1f\n",
                names_ms, list_ms, stall, rss, rss - before, sort_size, sort_date, sort_kind, sort_name, filter,
                filter_clear, select_all, sort_selected);
    return 0;
}
