// The user-interface time of each action on one large folder in the
// program's window: from the action until the event loop has nothing left to
// do (the sort or filter itself, the views' layout and painting, the status
// bar), which is how long the window does not answer the user.
//
//   bench_pane_actions DIR COUNT
//
// Prints a line of "action=ms" pairs, in the order the actions run, and a
// line of "action_cpu=ms": the user-interface thread's processor time in the
// same span, which other programs running at the same time inflate less:
//   sort_date_first   first sort by date (the first sort of any kind)
//   sort_size_first   first sort by size, descending
//   sort_kind_first   first sort by kind
//   sort_name         sort by name again
//   sort_date         sort by date again
//   filter            typing a filter text that leaves about 100 rows
//   filter_wider      changing it to a text that leaves about 1000
//   filter_clear      clearing it
//   select_all        Select All, with the status bar's text
//   select_one        a click on one row, dropping the rest
//   select_all_again  Select All once more
//   sort_selected     sort by size with every row selected
//   icons_select_all  Select All in the large icons view
// The status texts seen are printed on the error stream.
#include "app/mainwindow.h"
#include "pane/folder_model.h"
#include "pane/views.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs every pending event, timer and paint until the event loop would wait.
void settle()
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    while (dispatcher->processEvents(QEventLoop::AllEvents)) {
    }
}

// Not inlined, so that a profiler can be told to look at it alone.
double thread_cpu_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Spent {
    double wall = 0;
    double cpu = 0;
    double call = 0;  // the action's own call, before layout and painting
};

// Not inlined, so that a profiler can be told to look at it alone.
__attribute__((noinline)) Spent ui_ms(const std::function<void()>& action)
{
    settle();
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = thread_cpu_ms();
    action();
    const double call = clock.nsecsElapsed() / 1e6;
    settle();
    return {clock.nsecsElapsed() / 1e6, thread_cpu_ms() - cpu0, call};
}

template <typename Done>
void run_until(Done done)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start();
    loop.exec();
}

void wait_ms(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_pane_actions DIR COUNT\n");
        return 2;
    }
    const QString dir = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int count = QByteArray(argv[2]).toInt();

    corvel::MainWindow window(dir);
    bool loaded = false;
    QObject::connect(window.model, &corvel::FolderModel::directoryLoaded, window.model,
                     [&](const QString& p) { loaded = loaded || p == dir; });
    window.show();
    corvel::FilePane* pane = window.pane();
    const auto rows = [pane] {
        const QModelIndex root = pane->proxy->mapFromSource(pane->proxy->root_source());
        return root.isValid() ? pane->proxy->rowCount(root) : 0;
    };
    run_until([&] { return loaded && rows() >= count; });
    // Let the listing's last reports arrive and the window come to rest.
    wait_ms(1000);
    settle();

    std::vector<std::pair<std::string, Spent>> out;
    const auto run = [&](const char* name, const std::function<void()>& action) {
        const Spent spent = ui_ms(action);
        out.emplace_back(name, spent);
        std::fprintf(stderr, "%s: %.1f ms (call %.1f ms): %s\n", name, spent.wall, spent.call,
                     qPrintable(window.status_left->text()));
    };
    QHeaderView* header = pane->details->header();
    const auto sort_by = [header](int column, Qt::SortOrder order) {
        // What a click on the header does.
        return [header, column, order] { header->setSortIndicator(column, order); };
    };
    run("sort_date_first", sort_by(corvel::COL_DATE, Qt::AscendingOrder));
    run("sort_size_first", sort_by(corvel::COL_SIZE, Qt::DescendingOrder));
    run("sort_kind_first", sort_by(corvel::COL_TYPE, Qt::AscendingOrder));
    run("sort_name", sort_by(corvel::COL_NAME, Qt::AscendingOrder));
    run("sort_date", sort_by(corvel::COL_DATE, Qt::AscendingOrder));
    run("filter", [&] { window.search->setText(QStringLiteral("_0042")); });
    run("filter_wider", [&] { window.search->setText(QStringLiteral("_004")); });
    run("filter_clear", [&] { window.search->setText(QString()); });
    if (rows() != count)
        std::fprintf(stderr, "clearing the filter left %d rows\n", rows());
    run("select_all", [&] { window.act_select_all->trigger(); });
    run("select_one", [&] {
        const QModelIndex root = pane->details->rootIndex();
        pane->details->selectionModel()->select(
            pane->proxy->index(5, 0, root), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    run("select_all_again", [&] { window.act_select_all->trigger(); });
    run("sort_selected", sort_by(corvel::COL_SIZE, Qt::AscendingOrder));
    pane->set_view_mode(QStringLiteral("large"));
    settle();
    pane->details->selectionModel()->clear();
    settle();
    run("icons_select_all", [&] { window.act_select_all->trigger(); });

    for (size_t i = 0; i < out.size(); ++i)
        std::printf("%s%s=%.1f", i ? " " : "", out[i].first.c_str(), out[i].second.wall);
    std::printf("\n");
    for (size_t i = 0; i < out.size(); ++i)
        std::printf("%s%s_cpu=%.1f", i ? " " : "", out[i].first.c_str(), out[i].second.cpu);
    std::printf("\n");
    return 0;
}
