// Lists one large folder and reports how long it took and how much memory it
// holds, either in the program's window (file pane over its proxy) or in a
// bare QFileSystemModel shown by a plain QTreeView.
//
//   bench_pane_listing pane DIR COUNT    one line: "list_ms=.. rss_kb=.. delta_kb=.. filter_ms=.. size_ms=.. date_ms=.. date_cold_ms=.."
//   bench_pane_listing bare DIR COUNT    one line: "list_ms=.. rss_kb=.. delta_kb=.."
//
// COUNT is the number of entries the folder holds; the listing is complete
// when the shown folder has that many rows and the model has reported the
// folder loaded.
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
#include <vector>

namespace {

long rss_kb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

// Runs the event loop until `done` holds, checking every 5 ms (a check at
// every pass of the loop would keep a processor busy that the model's
// information thread needs).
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_pane_listing pane|bare DIR COUNT\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString dir = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const int count = QByteArray(argv[3]).toInt();
    // Warm Qt's own first-use costs (styles, fonts, MIME data) before timing.
    {
        QTreeView warm;
        warm.grab();
        corvel::ExtensionIconProvider provider;
        provider.type(QFileInfo(QStringLiteral("x.txt")));
    }
    const long rss_before = rss_kb();
    QElapsedTimer clock;

    if (mode == QLatin1String("bare")) {
        bool loaded = false;
        clock.start();
        QFileSystemModel model;
        QObject::connect(&model, &QFileSystemModel::directoryLoaded, &model,
                         [&](const QString& p) { loaded = loaded || p == dir; });
        const QModelIndex root = model.setRootPath(dir);
        QTreeView view;
        view.resize(1000, 700);
        view.setUniformRowHeights(true);
        view.setModel(&model);
        view.setRootIndex(root);
        run_until([&] { return loaded && model.rowCount(root) >= count; });
        QCoreApplication::processEvents();  // the model's own sort runs from a zero timer
        view.grab();
        const double list_ms = clock.nsecsElapsed() / 1e6;
        std::printf("list_ms=%.1f rss_kb=%ld delta_kb=%ld\n", list_ms, rss_kb(), rss_kb() - rss_before);
        return 0;
    }

    bool loaded = false;
    clock.start();
    corvel::MainWindow window(dir);
    QObject::connect(window.model, &corvel::FolderModel::directoryLoaded, window.model,
                     [&](const QString& p) { loaded = loaded || p == dir; });
    corvel::FilePane* pane = window.pane();
    const auto rows = [pane] {
        const QModelIndex root = pane->proxy->mapFromSource(pane->proxy->root_source());
        return root.isValid() ? pane->proxy->rowCount(root) : 0;
    };
    run_until([&] { return loaded && rows() >= count; });
    QCoreApplication::processEvents();
    pane->details->grab();
    const double list_ms = clock.nsecsElapsed() / 1e6;
    const long rss = rss_kb();

    std::vector<double> filter_ms, size_ms, date_ms;
    double date_cold_ms = -1;
    for (int i = 0; i < 5; ++i) {
        clock.restart();
        pane->set_filter_text(QStringLiteral("_0042"));
        filter_ms.push_back(clock.nsecsElapsed() / 1e6);
        if (rows() >= count)
            std::fprintf(stderr, "filter did not filter\n");
        pane->set_filter_text(QString());

        clock.restart();
        pane->details->sortByColumn(corvel::COL_SIZE, Qt::DescendingOrder);
        size_ms.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        pane->details->sortByColumn(corvel::COL_DATE, Qt::AscendingOrder);
        const double d = clock.nsecsElapsed() / 1e6;
        if (date_cold_ms < 0)
            date_cold_ms = d;
        date_ms.push_back(d);
        pane->details->sortByColumn(corvel::COL_NAME, Qt::AscendingOrder);
    }
    std::printf("list_ms=%.1f rss_kb=%ld delta_kb=%ld filter_ms=%.1f size_ms=%.1f date_ms=%.1f date_cold_ms=%.1f\n",
                list_ms, rss, rss - rss_before, median(filter_ms), median(size_ms), median(date_ms), date_cold_ms);
    return 0;
}
