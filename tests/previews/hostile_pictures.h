// Hostile pictures, made by the tests themselves: SVGs that name other files
// (themselves, each other, a pipe, a fan-out of pictures that draw the next
// one ten times), progressive JPEGs that keep a decoder busy for minutes or
// claim gigabytes of memory, a truncated PNG, and a pipe named like a
// picture. Each is small on disk.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QString>

#include <sys/stat.h>

namespace corvel::test {

// An SVG of 64 by 64 pixels that draws the picture `href` `copies` times.
inline QByteArray svg_drawing(const QString& href, int copies = 1)
{
    QByteArray out = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                     "width=\"64\" height=\"64\"><rect width=\"64\" height=\"64\" fill=\"teal\"/>";
    for (int i = 0; i < copies; ++i) {
        out += "<image x=\"" + QByteArray::number(i) + "\" y=\"0\" width=\"32\" height=\"32\" xlink:href=\"" +
               href.toUtf8() + "\"/>";
    }
    return out + "</svg>";
}

// A progressive JPEG of a small picture (smooth when grey, so that its
// scans are a few bytes each; noisy in colour) whose frame header is changed
// to claim `width` by `height` pixels (the decoder then works on a picture
// of that size, filling what the data lacks), with its last scan repeated
// `repeats` more times. Grey or in colour (three components, 4:2:0).
inline QByteArray progressive_jpeg(int width, int height, int repeats, bool grey)
{
    QImage small(64, 64, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x)
            small.setPixel(x, y, grey ? qRgb(x * 4, x * 4, x * 4) : qRgb(random.bounded(256), 90, random.bounded(256)));
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(small))
        return {};
    const qsizetype frame = jpeg.indexOf(QByteArray("\xff\xc2", 2));
    const qsizetype last_scan = jpeg.lastIndexOf(QByteArray("\xff\xda", 2));
    const qsizetype end = jpeg.lastIndexOf(QByteArray("\xff\xd9", 2));
    if (frame < 0 || last_scan < 0 || end < last_scan)
        return {};
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 255);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 255);
    const QByteArray scan = jpeg.mid(last_scan, end - last_scan);
    QByteArray more;
    more.reserve(scan.size() * repeats);
    for (int i = 0; i < repeats; ++i)
        more += scan;
    jpeg.insert(end, more);
    return jpeg;
}

// A PNG cut off in the middle of its picture data.
inline QByteArray truncated_png()
{
    QImage image(300, 200, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate());
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.left(png.size() / 2);
}

inline bool make_pipe(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

}  // namespace corvel::test
