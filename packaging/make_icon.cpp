// Draws the application icon and writes it as PNG files and as an ICNS
// container (PNG chunks, as macOS 10.7 and later read them).
//
//   packaging/make_icon.sh            (builds and runs this program)
//   make_icon OUT_DIR                 writes OUT_DIR/corvel-explorer.icns,
//                                     OUT_DIR/corvel-explorer.png (512 px) and
//                                     OUT_DIR/png/corvel-explorer-N.png, N the
//                                     icon theme's sizes and the .icns's
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include <cstdio>

namespace {

// The artwork on a 1024-unit canvas: a deep blue tile, an amber folder and a
// white arrowhead (a bird's wing in flight) across its front.
QImage draw(int px)
{
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(px / 1024.0, px / 1024.0);

    // Tile with the macOS margin (824 of 1024 units) and a soft shadow.
    const QRectF tile(100, 100, 824, 824);
    for (int i = 0; i < 12; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 6));
        p.drawRoundedRect(tile.adjusted(-i, -i + 14, i, i + 14), 185 + i, 185 + i);
    }
    QLinearGradient sky(tile.topLeft(), tile.bottomLeft());
    sky.setColorAt(0, QColor(0x2f, 0x6f, 0xd6));
    sky.setColorAt(1, QColor(0x13, 0x2f, 0x7a));
    p.setBrush(sky);
    p.drawRoundedRect(tile, 185, 185);

    // Folder: back panel with a tab, then the front panel.
    QPainterPath back;
    back.moveTo(215, 330);
    back.lineTo(215, 300);
    back.quadTo(215, 270, 245, 270);
    back.lineTo(420, 270);
    back.quadTo(440, 270, 455, 288);
    back.lineTo(480, 318);
    back.lineTo(780, 318);
    back.quadTo(810, 318, 810, 348);
    back.lineTo(810, 700);
    back.lineTo(215, 700);
    back.closeSubpath();
    QLinearGradient back_fill(0, 270, 0, 700);
    back_fill.setColorAt(0, QColor(0xf5, 0xb2, 0x3c));
    back_fill.setColorAt(1, QColor(0xd9, 0x86, 0x1c));
    p.setBrush(back_fill);
    p.drawPath(back);

    QPainterPath front;
    front.addRoundedRect(QRectF(200, 380, 624, 380), 36, 36);
    QLinearGradient front_fill(0, 380, 0, 760);
    front_fill.setColorAt(0, QColor(0xff, 0xd1, 0x66));
    front_fill.setColorAt(1, QColor(0xf3, 0xa5, 0x2b));
    p.setBrush(front_fill);
    p.drawPath(front);

    // Wing: a white arrowhead pointing right, with a slim navy stroke.
    QPainterPath wing;
    wing.moveTo(330, 470);
    wing.cubicTo(470, 480, 610, 520, 700, 570);
    wing.cubicTo(610, 620, 470, 660, 330, 670);
    wing.cubicTo(400, 610, 400, 530, 330, 470);
    wing.closeSubpath();
    p.setBrush(QColor(0xff, 0xff, 0xff));
    p.setPen(QPen(QColor(0x13, 0x2f, 0x7a), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wing);

    // Highlight on the tile's top edge.
    QRadialGradient glow(QPointF(512, 120), 520);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawRoundedRect(tile, 185, 185);
    p.end();
    return image;
}

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void put_u32(QByteArray& out, quint32 value)
{
    char raw[4];
    qToBigEndian(value, raw);
    out.append(raw, 4);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out + "/png");

    const int sizes[] = {16, 32, 48, 64, 128, 256, 512, 1024};
    QHash<int, QByteArray> pngs;
    for (int size : sizes) {
        pngs[size] = png_bytes(draw(size));
        QFile f(QStringLiteral("%1/png/corvel-explorer-%2.png").arg(out).arg(size));
        if (!f.open(QIODevice::WriteOnly) || f.write(pngs[size]) != pngs[size].size())
            return 1;
    }

    // ICNS: "icns", total length, then (type, chunk length, PNG) chunks.
    const struct {
        const char* type;
        int size;
    } chunks[] = {
        {"ic07", 128}, {"ic08", 256}, {"ic09", 512}, {"ic10", 1024},
        {"ic11", 32},  {"ic12", 64},  {"ic13", 256}, {"ic14", 512},
    };
    QByteArray body;
    for (const auto& chunk : chunks) {
        body.append(chunk.type, 4);
        put_u32(body, static_cast<quint32>(8 + pngs[chunk.size].size()));
        body.append(pngs[chunk.size]);
    }
    QByteArray icns("icns");
    put_u32(icns, static_cast<quint32>(8 + body.size()));
    icns.append(body);

    QFile icns_file(out + "/corvel-explorer.icns");
    if (!icns_file.open(QIODevice::WriteOnly) || icns_file.write(icns) != icns.size())
        return 1;
    QFile png_file(out + "/corvel-explorer.png");
    if (!png_file.open(QIODevice::WriteOnly) || png_file.write(pngs[512]) != pngs[512].size())
        return 1;
    return 0;
}
