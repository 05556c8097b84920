// Previews through the cache's own pool of two threads.
//   bench_previews make FOLDER COUNT   writes COUNT photos of 4000 x 3000 (JPEG, fixed seed)
//   bench_previews run FOLDER          previews of every file in FOLDER; prints on standard
//                                      error the seconds from the first request to the
//                                      last preview
// The shared thumbnail cache is $XDG_CACHE_HOME/thumbnails, as in the program.
#include "previews/thumbs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>

using namespace corvel;

namespace {

QImage photo(QRandomGenerator& r)
{
    constexpr int W = 4000;
    constexpr int H = 3000;
    QImage image(W, H, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, r.bounded(W), H);
    sky.setColorAt(0, QColor::fromHsv(r.bounded(360), 120 + r.bounded(100), 120 + r.bounded(120)));
    sky.setColorAt(1, QColor::fromHsv(r.bounded(360), 80 + r.bounded(150), 60 + r.bounded(150)));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 160; ++i) {
        p.setBrush(QColor::fromHsv(r.bounded(360), r.bounded(256), r.bounded(256), 40 + r.bounded(160)));
        const int w = 40 + r.bounded(1200);
        const int h = 40 + r.bounded(900);
        p.drawEllipse(r.bounded(W) - w / 2, r.bounded(H) - h / 2, w, h);
    }
    // Texture at two scales, as a photo has.
    QImage coarse(500, 375, QImage::Format_RGB32);
    for (int y = 0; y < coarse.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(coarse.scanLine(y));
        for (int x = 0; x < coarse.width(); ++x) {
            const quint32 v = r.generate();
            line[x] = qRgb(v & 255, (v >> 8) & 255, (v >> 16) & 255);
        }
    }
    p.setOpacity(0.25);
    p.drawImage(image.rect(), coarse.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QImage fine(97, 89, QImage::Format_RGB32);
    for (int y = 0; y < fine.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(fine.scanLine(y));
        for (int x = 0; x < fine.width(); ++x) {
            const int v = r.bounded(256);
            line[x] = qRgb(v, v, v);
        }
    }
    p.setOpacity(0.12);
    p.drawTiledPixmap(image.rect(), QPixmap::fromImage(fine));
    p.end();
    return image;
}

int make(const QString& folder, int count)
{
    QDir().mkpath(folder);
    QRandomGenerator r(20261216);
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
        if (!photo(r).save(path, "JPEG", 90)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

int run(const QString& folder)
{
    QStringList files;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        files.append(folder + QLatin1Char('/') + name);
    if (files.isEmpty())
        return 1;
    ThumbnailCache cache;
    qsizetype next = 0;
    int made = 0;
    // Requests beyond the pending limit are dropped: ask again as room frees
    // up, as the views do when they draw.
    const auto feed = [&] {
        while (next < files.size() && cache.pending_count() < MAX_PENDING)
            cache.request(files.at(next++));
    };
    QElapsedTimer clock;
    qint64 elapsed = 0;
    QObject::connect(&cache, &ThumbnailCache::updated, &cache, [&] {
        ++made;
        feed();
    });
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &cache, [&] {
        feed();
        if (next == files.size() && cache.pending_count() == 0) {
            elapsed = clock.nsecsElapsed();
            QCoreApplication::quit();
        }
    });
    clock.start();
    feed();
    check.start(2);
    QCoreApplication::exec();
    if (made != files.size()) {
        std::fprintf(stderr, "%d of %lld previews made\n", made, static_cast<long long>(files.size()));
        return 1;
    }
    std::fprintf(stderr, "%.3f\n", static_cast<double>(elapsed) / 1e9);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("make"))
        return make(args.at(2), args.at(3).toInt());
    if (args.size() == 3 && args.at(1) == QLatin1String("run"))
        return run(args.at(2));
    std::fprintf(stderr, "usage: bench_previews make FOLDER COUNT | run FOLDER\n");
    return 2;
}
