// Times the size count of a Properties window on one folder:
// `bench_properties FOLDER [RUNS]` opens the window (offscreen) RUNS times (5
// when not given) after one warm-up, and prints the median seconds from
// opening to the count shown, the median milliseconds to the window's first
// paint, whether every first paint came before its count, and the count.
#include "dialogs/properties.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Notes the time of the first paint of a widget.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& clock) : _clock(clock) {}
    qint64 at_ms = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at_ms < 0)
            at_ms = _clock.elapsed();
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& _clock;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> counts;
    std::vector<double> paints;
    bool paint_first = true;
    QString shown;
    for (int i = 0; i <= runs; ++i) {
        QElapsedTimer clock;
        FirstPaint paint(clock);
        clock.start();
        corvel::PropertiesDialog dialog({folder});
        dialog.installEventFilter(&paint);
        dialog.show();
        // The event loop sleeps between looks, leaving the processor to the count.
        const QString waiting = dialog.size_label->text();
        qint64 counted_ms = -1;
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (dialog.size_label->text() != waiting) {
                counted_ms = clock.elapsed();
                loop.quit();
            }
        });
        look.start(5);
        loop.exec();
        shown = dialog.size_label->text();
        if (i == 0)
            continue;  // warm-up
        counts.push_back(static_cast<double>(counted_ms) / 1000.0);
        paints.push_back(static_cast<double>(paint.at_ms));
        paint_first = paint_first && paint.at_ms >= 0 && paint.at_ms <= counted_ms;
    }
    std::printf("%.3f %.0f %s %s\n", median(counts), median(paints), paint_first ? "yes" : "no",
                qPrintable(shown.replace(QLatin1Char('\n'), QLatin1String("; "))));
    return 0;
}
