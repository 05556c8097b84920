// What a listing model of our own would give, measured beside the shared
// file-system model: one worker thread reads the folder with getdents64 and
// statx, hands the rows over in batches, and a minimal item model shows them
// in a plain QTreeView. Nothing of this is used by the program.
//
//   bench_own_listing DIR COUNT
//
// Prints one line: "list_ms=.. sorted_ms=.. rss_kb=.. delta_kb=.. worker_ms=.."
//   list_ms    until every row is in the model and the view has painted
//   sorted_ms  the same with the rows then sorted by name (folders first,
//              lower-cased by code, ties by the exact text, as the pane does)
//   worker_ms  the worker's own time reading the folder
#include "pane/filter_proxy.h"
#include "system/texts.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

struct Row {
    QString name;
    qint64 size = 0;
    qint64 mtime = 0;  // milliseconds since the epoch
    bool dir = false;
};

long rss_kb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

// Reads one folder: getdents64 into a large buffer, statx of each name
// relative to the folder, rows handed over every BATCH names.
class Reader : public QThread {
    Q_OBJECT
public:
    explicit Reader(QByteArray folder) : _folder(std::move(folder)) {}
    std::atomic<bool> stop{false};
    double worker_ms = 0;

Q_SIGNALS:
    void rows(const std::vector<Row>& batch);
    void done();

protected:
    void run() override
    {
#if !defined(__linux__)
        // getdents64 and statx are Linux calls: nothing to measure elsewhere.
        Q_EMIT done();
#else
        QElapsedTimer clock;
        clock.start();
        constexpr size_t BATCH = 4096;
        const int fd = ::open(_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            Q_EMIT done();
            return;
        }
        std::vector<char> buffer(1 << 20);
        std::vector<Row> batch;
        batch.reserve(BATCH);
        for (;;) {
            const long got = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            if (got <= 0 || stop)
                break;
            for (long at = 0; at < got;) {
                struct Entry {
                    quint64 ino;
                    qint64 off;
                    unsigned short reclen;
                    unsigned char type;
                    char name[1];
                };
                const auto* entry = reinterpret_cast<const Entry*>(buffer.data() + at);
                at += entry->reclen;
                const char* name = entry->name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                struct statx st {};
                if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                            STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) != 0)
                    continue;
                Row row;
                row.name = QFile::decodeName(name);
                row.size = static_cast<qint64>(st.stx_size);
                row.mtime = st.stx_mtime.tv_sec * 1000LL + st.stx_mtime.tv_nsec / 1000000;
                row.dir = S_ISDIR(st.stx_mode);
                batch.push_back(std::move(row));
                if (batch.size() == BATCH) {
                    Q_EMIT rows(batch);
                    batch.clear();
                }
            }
        }
        ::close(fd);
        if (!batch.empty())
            Q_EMIT rows(batch);
        worker_ms = clock.nsecsElapsed() / 1e6;
        Q_EMIT done();
#endif
    }

private:
    QByteArray _folder;
};

// Name, size, kind and date, computed when a cell is painted.
class RowModel : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const Row& row = _rows[static_cast<size_t>(index.row())];
        switch (index.column()) {
        case 0:
            return row.name;
        case 1:
            return row.dir ? QString() : corvel::human_size(row.size);
        case 2: {
            const qsizetype dot = row.name.lastIndexOf(QLatin1Char('.'));
            return row.dir ? QStringLiteral("Folder") : dot > 0 ? row.name.mid(dot + 1) : QStringLiteral("File");
        }
        default:
            return QDateTime::fromMSecsSinceEpoch(row.mtime).toString(Qt::ISODate);
        }
    }
    void append(const std::vector<Row>& batch)
    {
        const int first = static_cast<int>(_rows.size());
        beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
        _rows.insert(_rows.end(), batch.begin(), batch.end());
        endInsertRows();
    }
    void sort_by_name()
    {
        Q_EMIT layoutAboutToBeChanged();
        std::stable_sort(_rows.begin(), _rows.end(), [](const Row& a, const Row& b) {
            if (a.dir != b.dir)
                return a.dir;
            return corvel::compare_names(a.name, b.name) < 0;
        });
        Q_EMIT layoutChanged();
    }

private:
    std::vector<Row> _rows;
};

double run_once(const QString& dir, int count, bool sorted, double* worker_ms, long* rss)
{
    QElapsedTimer clock;
    clock.start();
    RowModel model;
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.resize(1000, 700);
    view.setModel(&model);
    view.show();
    Reader reader(QFile::encodeName(dir));
    QEventLoop loop;
    QObject::connect(&reader, &Reader::rows, &model, [&](const std::vector<Row>& batch) { model.append(batch); });
    QObject::connect(&reader, &Reader::done, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    reader.start();
    loop.exec();
    reader.wait();
    if (sorted)
        model.sort_by_name();
    QCoreApplication::processEvents();
    view.grab();
    if (model.rowCount() < count)
        std::fprintf(stderr, "only %d rows\n", model.rowCount());
    *worker_ms = reader.worker_ms;
    const double ms = clock.nsecsElapsed() / 1e6;
    *rss = rss_kb();
    return ms;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<Row>)

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_own_listing DIR COUNT\n");
        return 2;
    }
    qRegisterMetaType<std::vector<Row>>();
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const int count = QByteArray(argv[2]).toInt();
    {
        QTreeView warm;
        warm.grab();
    }
    const long before = rss_kb();
    double worker_ms = 0;
    double sorted_worker_ms = 0;
    long rss = 0;
    long sorted_rss = 0;
    const double list_ms = run_once(dir, count, false, &worker_ms, &rss);
    const double sorted_ms = run_once(dir, count, true, &sorted_worker_ms, &sorted_rss);
    std::printf("list_ms=%.1f sorted_ms=%.1f rss_kb=%ld delta_kb=%ld worker_ms=%.1f\n", list_ms, sorted_ms, rss,
                rss - before, worker_ms);
    return 0;
}

#include "bench_own_listing.moc"
