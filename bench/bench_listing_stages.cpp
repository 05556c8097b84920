// Where the time of listing one large folder goes, on the user-interface
// thread and on the threads that read the folder.
//
//   bench_listing_stages bare|pane DIR COUNT
//
// bare: Qt's QFileSystemModel shown by a plain QTreeView; pane: the
// program's folder model under one file pane (Details). The view is shown
// (offscreen), so its layout and painting count. Prints one line of
// "stage=ms" pairs:
//   total        launch until every row is listed with its details and painted
//   batches      the model taking the reading threads' batches (names, details)
//   icons        the icon provider's answers on the user-interface thread
//   inserts      the proxy and the views taking in inserted rows
//   model_sort   the model sorting its own rows (QFileSystemModel, after each batch)
//   relayout     the proxy and the views following a new order of the rows
//   view         the views' own layout and painting
//   other        everything else the event loop did
//   gatherer_cpu the reading threads' processor time
//   ui_cpu       the user-interface thread's processor time
// Set STAGES_MODEL_SORT=0 to leave out QFileSystemModel's own sort.
#include "pane/folder_model.h"
#include "pane/views.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <unistd.h>

namespace {

QElapsedTimer g_clock;
std::map<std::string, qint64> g_ns;  // stage -> nanoseconds
int g_depth = 0;

qint64 now() { return g_clock.nsecsElapsed(); }

// Times every top-level event delivery and charges it to a stage; probes
// inside model signals move part of a delivery to a finer stage.
class TimingApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (g_depth > 0)
            return QApplication::notify(receiver, event);
        ++g_depth;
        std::string stage = "other";
        if (event->type() == QEvent::MetaCall && qobject_cast<QAbstractItemModel*>(receiver))
            stage = "batches";
        else if (receiver->isWidgetType()) {
            QObject* w = receiver;
            while (w && !qobject_cast<QAbstractItemView*>(w))
                w = w->parent();
            if (w)
                stage = "view";
        }
        const qint64 t0 = now();
        const bool result = QApplication::notify(receiver, event);
        g_ns[stage] += now() - t0;
        --g_depth;
        return result;
    }
};

// Charges a span inside an event to `stage` and takes it off `from`.
struct Span {
    qint64 start = -1;
    void begin() { start = now(); }
    void end(const char* stage, const char* from)
    {
        if (start < 0)
            return;
        const qint64 d = now() - start;
        g_ns[stage] += d;
        g_ns[from] -= d;
        start = -1;
    }
};

class TimedIcons : public corvel::ExtensionIconProvider {
public:
    QIcon icon(const QFileInfo& info) const override
    {
        if (QThread::currentThread() != qApp->thread())
            return ExtensionIconProvider::icon(info);
        const qint64 t0 = now();
        QIcon i = ExtensionIconProvider::icon(info);
        _charge(now() - t0);
        return i;
    }
    QString type(const QFileInfo& info) const override
    {
        if (QThread::currentThread() != qApp->thread())
            return ExtensionIconProvider::type(info);
        const qint64 t0 = now();
        QString t = ExtensionIconProvider::type(info);
        _charge(now() - t0);
        return t;
    }

private:
    static void _charge(qint64 d)
    {
        g_ns["icons"] += d;
        g_ns["batches"] -= d;
    }
};

template <typename Base>
class MaybeSorted : public Base {
public:
    using Base::Base;
    bool sorting = true;
    void sort(int column, Qt::SortOrder order) override
    {
        if (sorting)
            Base::sort(column, order);
    }
};

template <typename Done>
void run_until(Done done)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(0);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start();
    loop.exec();
}

struct ThreadCpu {
    double gatherer = 0;
    double ui = 0;
};

ThreadCpu thread_cpu()
{
    ThreadCpu cpu;
    const double tick = 1000.0 / sysconf(_SC_CLK_TCK);
    const QString self = QString::number(getpid());
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = f.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QByteArray comm = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        const double ms = (fields.value(11).toDouble() + fields.value(12).toDouble()) * tick;
        if (tid == self)
            cpu.ui += ms;
        else if (comm.startsWith("QFileInfoGather") || comm.startsWith("corvel::Listing"))
            cpu.gatherer += ms;
    }
    return cpu;
}

}  // namespace

int main(int argc, char** argv)
{
    TimingApp app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_listing_stages bare|pane DIR COUNT\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString dir = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const int count = QByteArray(argv[3]).toInt();
    const bool model_sort = qEnvironmentVariable("STAGES_MODEL_SORT") != QLatin1String("0");
    {
        QTreeView warm;
        warm.grab();
        corvel::ExtensionIconProvider provider;
        provider.type(QFileInfo(QStringLiteral("x.txt")));
    }
    g_clock.start();
    const ThreadCpu cpu0 = thread_cpu();

    TimedIcons icons;
    QAbstractItemModel* model = nullptr;
    MaybeSorted<QFileSystemModel>* bare = nullptr;
    corvel::FolderModel* folders = nullptr;
    if (mode == QLatin1String("bare")) {
        bare = new MaybeSorted<QFileSystemModel>;
        bare->sorting = model_sort;
        model = bare;
    } else {
        folders = corvel::make_folder_model();
        folders->setIconProvider(&icons);
        model = folders;
    }

    // Probes connected before the pane's proxy: they see a change first.
    Span insert_span, sort_span, relayout_span;
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, model, [&] { insert_span.begin(); });
    QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, model, [&] { sort_span.begin(); });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, model, [&] {
        sort_span.end("model_sort", "batches");
        relayout_span.begin();
    });
    bool loaded = false;
    const auto on_loaded = [&](const QString& p) { loaded = loaded || p == dir; };
    if (bare)
        QObject::connect(bare, &QFileSystemModel::directoryLoaded, model, on_loaded);
    else
        QObject::connect(folders, &corvel::FolderModel::directoryLoaded, model, on_loaded);

    QWidget* shown = nullptr;
    std::function<int()> rows;
    corvel::FilePane* pane = nullptr;
    QTreeView* tree = nullptr;
    if (bare) {
        const QModelIndex root = bare->setRootPath(dir);
        tree = new QTreeView;
        tree->setUniformRowHeights(true);
        tree->setModel(model);
        tree->setRootIndex(root);
        shown = tree;
        rows = [model, root] { return model->rowCount(root); };
    } else {
        pane = new corvel::FilePane(folders);
        pane->set_path(dir);
        shown = pane;
        rows = [pane] {
            const QModelIndex root = pane->proxy->mapFromSource(pane->proxy->root_source());
            return root.isValid() ? pane->proxy->rowCount(root) : 0;
        };
    }
    // Probes connected after the proxy: they see a change last.
    QObject::connect(model, &QAbstractItemModel::rowsInserted, model, [&] { insert_span.end("inserts", "batches"); });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, model, [&] { relayout_span.end("relayout", "batches"); });
    shown->resize(1000, 700);
    shown->show();

    run_until([&] { return loaded && rows() >= count; });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const qint64 total = now();
    const ThreadCpu cpu1 = thread_cpu();
    std::printf("total=%.1f", total / 1e6);
    for (const char* stage : {"batches", "icons", "inserts", "model_sort", "relayout", "view", "other"})
        std::printf(" %s=%.1f", stage, g_ns[stage] / 1e6);
    std::printf(" gatherer_cpu=%.0f ui_cpu=%.0f rows=%d\n", cpu1.gatherer - cpu0.gatherer, cpu1.ui - cpu0.ui, rows());
    delete shown;
    delete model;
    return 0;
}
