#include "previews/thumbs.h"

#include "previews/picture_decode.h"
#include "previews/picture_readers.h"
#include "previews/thumbs_system.h"
#include "system/paths.h"
#include "system/safe_read.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QPainter>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

const QSet<QString>& IMAGE_EXT()
{
    static const QSet<QString> kinds = {
        QStringLiteral(".bmp"),  QStringLiteral(".gif"), QStringLiteral(".heic"), QStringLiteral(".heif"),
        QStringLiteral(".ico"),  QStringLiteral(".jpeg"), QStringLiteral(".jpg"), QStringLiteral(".png"),
        QStringLiteral(".svg"),  QStringLiteral(".tif"), QStringLiteral(".tiff"), QStringLiteral(".webp"),
    };
    return kinds;
}

const QSet<QString>& QUICKLOOK_EXT()
{
    static const QSet<QString> kinds = {
        QStringLiteral(".ai"),   QStringLiteral(".avi"),  QStringLiteral(".doc"),  QStringLiteral(".docx"),
        QStringLiteral(".epub"), QStringLiteral(".key"),  QStringLiteral(".m4a"),  QStringLiteral(".m4v"),
        QStringLiteral(".mkv"),  QStringLiteral(".mov"),  QStringLiteral(".mp3"),  QStringLiteral(".mp4"),
        QStringLiteral(".numbers"), QStringLiteral(".pages"), QStringLiteral(".pdf"), QStringLiteral(".ppt"),
        QStringLiteral(".pptx"), QStringLiteral(".psd"),  QStringLiteral(".rtf"),  QStringLiteral(".wav"),
        QStringLiteral(".webm"), QStringLiteral(".xls"),  QStringLiteral(".xlsx"),
    };
    return kinds;
}

QString _extension(const QString& path)
{
    return split_name(last_name(path)).ext.toLower();
}

namespace {

bool known_kind(const QString& path)
{
    const QString ext = _extension(path);
    return IMAGE_EXT().contains(ext) || QUICKLOOK_EXT().contains(ext);
}

}  // namespace

QImage read_thumbnailer_output(const QString& file)
{
    const std::optional<QByteArray> png = read_small_file(file, HELPER_OUTPUT_BYTES, Links::refuse);
    return png ? decode_png_preview(*png) : QImage();
}

QImage _read_image(const QString& path)
{
    PictureReaders readers;
    const std::atomic<bool> never{false};
    return readers.read(path, QUICKLOOK_TIMEOUT * 1000, never).image;
}

namespace {

// The framework first; when it gives nothing usable, the command.
MadePreview read_quicklook(const QString& path, const SystemThumbnails& system, int timeout_ms,
                           const std::atomic<bool>& stop)
{
    if (const auto png = system.in_process(path, timeout_ms, stop)) {
        QImage image = decode_png_preview(*png);
        if (!image.isNull())
            return {std::move(image), true};
    }
    if (stop.load())
        return {};
    MadePreview made = system.by_command(path, timeout_ms, stop);
    made.image = fit_preview(std::move(made.image));
    return made;
}

}  // namespace

QImage make_preview(const QString& path, const SystemThumbnails& system, PictureReaders& readers,
                    int timeout_ms, const std::atomic<bool>& stop)
{
    const QByteArray native = encode_path(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_BYTES)
        return {};
    // A file we may not read: nothing is looked up or kept in the shared store,
    // so no other user learns of it from there.
    if (::access(native.constData(), R_OK) != 0)
        return {};
    const FileStamp stamp{static_cast<qint64>(st.st_mtime), static_cast<qint64>(st.st_size)};
    if (const auto known = system.stored(path, stamp)) {
        if (known->failed)
            return {};
        if (!known->image.isNull())
            return fit_preview(known->image);
    }
    MadePreview made;
    if (IMAGE_EXT().contains(_extension(path))) {
        // A picture that the helper cannot decode gets no preview; it does not
        // go to the system's thumbnailers.
        made = readers.read(path, timeout_ms, stop);
    } else {
        made = read_quicklook(path, system, timeout_ms, stop);
    }
    // Cut short by shutdown: that is not the file's failure.
    if (stop.load())
        return {};
    if (!made.image.isNull())
        system.store(path, stamp, made.image);
    else if (made.attempted)
        system.store_failure(path, stamp);
    return made.image;
}

// ---- Relays and pools ------------------------------------------------------

namespace {

using RelayPtr = std::shared_ptr<detail::Relay>;

// A relay is deleted on its own thread: the last job to let it go may run on
// a worker thread.
RelayPtr make_relay()
{
    return RelayPtr(new detail::Relay, [](detail::Relay* relay) {
        if (QThread::currentThread() == relay->thread())
            delete relay;
        else
            relay->deleteLater();
    });
}

// Every relay from the moment its cache is made until that cache's shutdown.
QHash<const detail::Relay*, RelayPtr>& live_relays()
{
    static QHash<const detail::Relay*, RelayPtr> relays;
    return relays;
}

// Pools whose jobs were still running when their cache shut down. Their
// destructor would wait for those jobs, so they are kept here and deleted once
// idle; at the end of the program they are waited for.
QList<QThreadPool*>& parked_pools()
{
    static QList<QThreadPool*> pools;
    return pools;
}

void sweep_parked_pools()
{
    QList<QThreadPool*>& pools = parked_pools();
    for (qsizetype i = pools.size() - 1; i >= 0; --i) {
        if (pools.at(i)->waitForDone(0))
            delete pools.takeAt(i);
    }
}

void wait_for_parked_pools()
{
    QList<QThreadPool*>& pools = parked_pools();
    for (qsizetype i = pools.size() - 1; i >= 0; --i) {
        // A job stuck beyond this (a read from a dead network disk) is left
        // to the end of the process rather than holding the quit forever.
        if (pools.at(i)->waitForDone(10000))
            delete pools.at(i);
    }
    pools.clear();
}

void park_pool(QThreadPool* pool)
{
    static bool hooked = false;
    if (!hooked && QCoreApplication::instance()) {
        qAddPostRoutine(wait_for_parked_pools);
        hooked = true;
    }
    sweep_parked_pools();
    pool->setParent(nullptr);
    parked_pools().append(pool);
}

class Job : public QRunnable {
public:
    Job(QString path, RelayPtr relay, std::shared_ptr<std::atomic<bool>> stop,
        std::shared_ptr<SystemThumbnails> system, std::shared_ptr<PictureReaders> readers, int timeout_ms)
        : _path(std::move(path)), _relay(std::move(relay)), _stop(std::move(stop)),
          _system(std::move(system)), _readers(std::move(readers)), _timeout_ms(timeout_ms)
    {
    }

    void run() override
    {
        if (_stop->load())
            return;
        QImage image;
        try {
            image = make_preview(_path, *_system, *_readers, _timeout_ms, *_stop);
        } catch (...) {
            image = QImage();
        }
        if (_stop->load())
            return;
        // The relay lives as long as this job holds it: the emit cannot reach
        // a destroyed object.
        if (!image.isNull())
            Q_EMIT _relay->ready(_path, image);
        else
            Q_EMIT _relay->failed(_path);
    }

private:
    const QString _path;
    const RelayPtr _relay;
    const std::shared_ptr<std::atomic<bool>> _stop;
    const std::shared_ptr<SystemThumbnails> _system;
    const std::shared_ptr<PictureReaders> _readers;
    const int _timeout_ms;
};

}  // namespace

int live_relay_count()
{
    return static_cast<int>(live_relays().size());
}

// ---- ThumbnailCache --------------------------------------------------------

ThumbnailCache::ThumbnailCache(QObject* parent) : ThumbnailCache(make_system_thumbnails(), parent) {}

ThumbnailCache::ThumbnailCache(std::shared_ptr<SystemThumbnails> system, QObject* parent)
    : QObject(parent), _stop(std::make_shared<std::atomic<bool>>(false)), _relay(make_relay()),
      _system(std::move(system)), _readers(std::make_shared<PictureReaders>())
{
    sweep_parked_pools();
    _pool = new QThreadPool(this);
    _pool->setMaxThreadCount(2);
    // Picture helpers that have had nothing to do for a while are ended.
    _idle_timer = new QTimer(this);
    _idle_timer->setSingleShot(true);
    _idle_timer->setInterval(HELPER_IDLE_MS);
    connect(_idle_timer, &QTimer::timeout, this, [this] { _readers->end_idle(); });
    connect(_relay.get(), &detail::Relay::ready, this, &ThumbnailCache::_on_ready, Qt::QueuedConnection);
    connect(_relay.get(), &detail::Relay::failed, this, &ThumbnailCache::_on_failed, Qt::QueuedConnection);
    live_relays().insert(_relay.get(), _relay);
}

ThumbnailCache::~ThumbnailCache()
{
    shutdown();
}

bool ThumbnailCache::supports(const QString& path, qint64 size) const
{
    if (_stop->load() || !enabled || path.isEmpty() || !known_kind(path))
        return false;
    return size >= 0 && size <= MAX_BYTES;
}

bool ThumbnailCache::supports(const QString& path) const
{
    if (_stop->load() || !enabled || path.isEmpty() || !known_kind(path))
        return false;
    struct stat st {};
    if (::lstat(encode_path(path).constData(), &st) != 0)
        return false;
    return st.st_size <= MAX_BYTES;
}

QPixmap ThumbnailCache::pixmap(const QString& path) const
{
    return _pixmaps.value(path);
}

QIcon ThumbnailCache::icon(const QString& path) const
{
    return _icons.value(path);
}

void ThumbnailCache::request(const QString& path)
{
    if (_stop->load() || path.isEmpty())
        return;
    if (_pending.contains(path) || _failed.contains(path) || _pixmaps.contains(path))
        return;
    // Dropped, not queued: the caller asks again when it next needs it.
    if (_pending.size() >= MAX_PENDING)
        return;
    _pending.insert(path);
    ++_jobs_started;
    _idle_timer->stop();
    _pool->start(new Job(path, _relay, _stop, _system, _readers, _timeout_ms));
}

void ThumbnailCache::clear()
{
    _pixmaps.clear();
    _icons.clear();
    _failed.clear();
}

void ThumbnailCache::shutdown()
{
    if (_stop->load())
        return;
    _stop->store(true);
    _pending.clear();
    if (_pool) {
        _pool->clear();
        // Running thumbnailers see the flag and are killed; a picture being
        // decoded is finished first.
        if (!_pool->waitForDone(SHUTDOWN_WAIT_MS)) {
            park_pool(_pool);
            _pool = nullptr;
        }
    }
    // Busy helpers were ended by their jobs on seeing the flag.
    _idle_timer->stop();
    _readers->end_idle();
    live_relays().remove(_relay.get());
}

void ThumbnailCache::_after_job(const QString& path)
{
    _pending.remove(path);
    if (_pending.isEmpty() && !_stop->load())
        _idle_timer->start();
}

void ThumbnailCache::_on_ready(const QString& path, const QImage& image)
{
    _after_job(path);
    if (_stop->load())
        return;
    const QPixmap pm = QPixmap::fromImage(image);
    _pixmaps.insert(path, pm);
    // Views lay items out by their icon's size: centred on a square, a preview
    // takes the place of the file's icon without moving its name.
    const int side = std::max(pm.width(), pm.height());
    QPixmap square(side, side);
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        painter.drawPixmap((side - pm.width()) / 2, (side - pm.height()) / 2, pm);
    }
    _icons.insert(path, QIcon(square));
    Q_EMIT updated(path);
}

void ThumbnailCache::_on_failed(const QString& path)
{
    _after_job(path);
    if (_stop->load())
        return;
    _failed.insert(path);
}

}  // namespace corvel
