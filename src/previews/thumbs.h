// Previews: the small pictures that stand in for file icons. Pictures are read
// by helper processes (picture_readers.h), documents, audio and video go to
// the system's thumbnailers (thumbs_system.h). ThumbnailCache keeps the finished previews
// of one window and makes the missing ones on a pool of two worker threads;
// only a finished QImage crosses back to the user-interface thread.
#pragma once

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

class QThreadPool;
class QTimer;

namespace corvel {

class PictureReaders;
class SystemThumbnails;

inline constexpr int THUMB_PX = 256;                 // longest side of a preview
inline constexpr qint64 MAX_BYTES = 83886080;        // largest file that gets one (80 MiB)
inline constexpr int QUICKLOOK_TIMEOUT = 10;         // seconds, for the framework and again the command
inline constexpr int MAX_PENDING = 200;              // jobs queued or running at once, per cache
// A picture whose header claims more pixels than this is refused before it
// is decoded (a small file can claim 60,000 by 60,000 pixels).
inline constexpr qint64 MAX_PIXELS = 16384LL * 16384LL;
// The most memory the image reader may take for one picture, in MiB.
inline constexpr int READ_LIMIT_MB = 256;
// How long shutdown waits for running jobs.
inline constexpr int SHUTDOWN_WAIT_MS = 3000;
// How long picture helpers are kept once no preview is pending.
inline constexpr int HELPER_IDLE_MS = 10000;

// Picture kinds read by the image reader, and kinds handed to the system's
// thumbnailers, by lower-case extension with its dot.
const QSet<QString>& IMAGE_EXT();
const QSet<QString>& QUICKLOOK_EXT();

// The extension of the last path component, lower-cased (".jpg"); empty when
// the name has none (".png" as a whole name has none).
QString _extension(const QString& path);

// Reads a picture file as a preview, in a picture helper of its own (see
// picture_readers.h): the stored orientation applied, scaled by the decoder
// to fit in THUMB_PX by THUMB_PX when larger, never enlarged. A null image
// when it cannot be read or claims more than MAX_PIXELS.
QImage _read_image(const QString& path);

// Makes the preview of one file the way a job does (shared store first, then
// the picture helpers or the system's thumbnailers; the result is remembered
// in the shared store). Runs on a worker thread. A null image when there is none.
QImage make_preview(const QString& path, const SystemThumbnails& system, PictureReaders& readers,
                    int timeout_ms, const std::atomic<bool>& stop);

namespace detail {

// The object through which jobs report; made on the user-interface thread, so
// its signals reach the cache there as queued deliveries.
class Relay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ready(const QString& path, const QImage& image);
    void failed(const QString& path);
};

}  // namespace detail

// Number of relays whose cache has not been shut down yet (process-wide).
int live_relay_count();

class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    // With the build's own system thumbnailers.
    explicit ThumbnailCache(QObject* parent = nullptr);
    ThumbnailCache(std::shared_ptr<SystemThumbnails> system, QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // Previews wanted at all; set by the window.
    bool enabled = true;

    // Whether `path` may get a preview: a known kind of at most MAX_BYTES (a
    // symbolic link measured by its own size).
    bool supports(const QString& path) const;
    // The same from a size the caller knows already (the folder model's), so
    // that drawing a row asks nothing of the file system.
    bool supports(const QString& path, qint64 size) const;
    // The finished preview; a null pixmap when there is none. Starts nothing.
    QPixmap pixmap(const QString& path) const;
    // The finished preview as an icon (made once, so views scale it once per
    // size); a null icon when there is none.
    QIcon icon(const QString& path) const;
    // Has a preview made unless one is done, failed, pending or MAX_PENDING
    // are pending (then the request is dropped: ask again later).
    void request(const QString& path);
    // Forgets finished previews and failures; pending jobs still deliver.
    void clear();
    // Stops all work for good: drops queued jobs, stops running thumbnailers,
    // waits up to SHUTDOWN_WAIT_MS for running jobs. Later calls do nothing.
    void shutdown();

    bool is_shut_down() const { return _stop->load(); }
    int pending_count() const { return static_cast<int>(_pending.size()); }
    bool has_failed(const QString& path) const { return _failed.contains(path); }
    // Jobs started so far.
    int jobs_started() const { return _jobs_started; }
    // The picture helpers of this cache.
    PictureReaders& readers() { return *_readers; }
    // Time allowed to each system thumbnailer and picture helper, in milliseconds.
    void set_quicklook_timeout_ms(int ms) { _timeout_ms = ms; }

Q_SIGNALS:
    // A new preview for `path` is ready (on the user-interface thread).
    void updated(const QString& path);

private:
    void _on_ready(const QString& path, const QImage& image);
    void _on_failed(const QString& path);
    void _after_job(const QString& path);

    QHash<QString, QPixmap> _pixmaps;
    QHash<QString, QIcon> _icons;
    QSet<QString> _pending;
    QSet<QString> _failed;
    std::shared_ptr<std::atomic<bool>> _stop;
    std::shared_ptr<detail::Relay> _relay;
    std::shared_ptr<SystemThumbnails> _system;
    std::shared_ptr<PictureReaders> _readers;
    QThreadPool* _pool = nullptr;
    QTimer* _idle_timer = nullptr;
    int _timeout_ms = QUICKLOOK_TIMEOUT * 1000;
    int _jobs_started = 0;
};

}  // namespace corvel
