#include "previews/picture_decode.h"

#include "previews/thumbs.h"

#include <QBuffer>
#include <QImageReader>
#include <QList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstring>

namespace corvel {

QImage fit_preview(QImage image)
{
    if (image.width() > THUMB_PX || image.height() > THUMB_PX)
        image = image.scaled(THUMB_PX, THUMB_PX, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

namespace {

// Reads a picture of a known format from bytes: refused when its stated
// size is out of all proportion (or over `max_side` on a side, when given),
// scaled by the decoder while it reads when larger than a preview.
QImage decode_scaled(const QByteArray& bytes, const QByteArray& format, int max_side = 0)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(READ_LIMIT_MB);
    // The size as stored, before the orientation is applied: that is what
    // the decoder scales.
    const QSize size = reader.size();
    if (size.isValid()) {
        if (static_cast<qint64>(size.width()) * size.height() > MAX_PIXELS)
            return {};
        if (max_side > 0 && (size.width() > max_side || size.height() > max_side))
            return {};
        if (size.width() > THUMB_PX || size.height() > THUMB_PX)
            reader.setScaledSize(size.scaled(THUMB_PX, THUMB_PX, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    } else if (max_side > 0) {
        return {};
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Formats whose size is only known after decoding, or that cannot scale
    // while decoding, are scaled now.
    return fit_preview(std::move(image));
}

bool is_svg_format(const QByteArray& format)
{
    return format == "svg" || format == "svgz";
}

QByteArray sniffed_format(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return QImageReader::imageFormat(&buffer);
}

bool too_costly(const JpegShape& shape)
{
    if (shape.scans > JPEG_MAX_SCANS)
        return true;
    return shape.coefficient_bytes > JPEG_MAX_COEFFICIENT_BYTES;
}

QStringView local_name(QStringView qualified)
{
    const qsizetype colon = qualified.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

// A picture held in a data: address that no renderer needs another file
// for: any raster format, never an SVG (which could name files of its own).
bool safe_data_picture(QStringView value)
{
    const QString v = value.trimmed().toString();
    if (!v.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return false;
    const qsizetype comma = v.indexOf(QLatin1Char(','));
    if (comma < 0)
        return false;
    const QString header = v.mid(5, comma - 5);
    const QByteArray payload = v.mid(comma + 1).toLatin1();
    const QByteArray data = header.contains(QLatin1String(";base64"), Qt::CaseInsensitive)
        ? QByteArray::fromBase64(payload)
        : QByteArray::fromPercentEncoding(payload);
    const QByteArray format = sniffed_format(data);
    return !format.isEmpty() && !is_svg_format(format);
}

bool inside_document(QStringView value)
{
    return value.trimmed().startsWith(QLatin1Char('#'));
}

}  // namespace

std::optional<JpegShape> jpeg_shape(const QByteArray& bytes)
{
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return std::nullopt;
    JpegShape shape;
    struct Component {
        int h = 1;
        int v = 1;
    };
    QList<Component> components;
    qsizetype i = 2;
    while (i < n) {
        if (d[i] != 0xFF) {
            // Bytes between segments: decoders pass over them to the next marker.
            const void* next = std::memchr(d + i, 0xFF, static_cast<size_t>(n - i));
            if (!next)
                break;
            i = static_cast<const uchar*>(next) - d;
        }
        while (i < n && d[i] == 0xFF)
            ++i;
        if (i >= n)
            break;
        const uchar marker = d[i++];
        if (marker == 0xD9)  // end of image
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // markers without a segment
        if (i + 2 > n)
            break;
        const int length = (d[i] << 8) | d[i + 1];
        if (length < 2 || i + length > n)
            break;
        const uchar* seg = d + i + 2;
        const int seg_length = length - 2;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && seg_length >= 6) {
            shape.height = (seg[1] << 8) | seg[2];
            shape.width = (seg[3] << 8) | seg[4];
            shape.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            components.clear();
            const int count = seg[5];
            for (int c = 0; c < count && 6 + 3 * c + 2 < seg_length; ++c) {
                const uchar factors = seg[6 + 3 * c + 1];
                components.append({std::max(1, factors >> 4), std::max(1, factors & 15)});
            }
        }
        i += length;
        if (marker != 0xDA)
            continue;
        ++shape.scans;
        // The scan's entropy-coded data runs to the next marker that is
        // neither a stuffed zero nor a restart marker.
        for (;;) {
            const void* next = std::memchr(d + i, 0xFF, static_cast<size_t>(n - i));
            if (!next) {
                i = n;
                break;
            }
            i = static_cast<const uchar*>(next) - d;
            if (i + 1 >= n) {
                i = n;
                break;
            }
            const uchar after = d[i + 1];
            if (after == 0x00 || (after >= 0xD0 && after <= 0xD7)) {
                i += 2;
                continue;
            }
            if (after == 0xFF) {
                ++i;
                continue;
            }
            break;
        }
    }
    // A decode in several passes holds the coefficients of the whole
    // picture: 64 of 2 bytes per block of 8 by 8, each component's blocks
    // rounded up to whole units of its sampling.
    if ((shape.progressive || shape.scans > 1) && !components.isEmpty()) {
        int hmax = 1;
        int vmax = 1;
        for (const Component& c : components) {
            hmax = std::max(hmax, c.h);
            vmax = std::max(vmax, c.v);
        }
        const auto up = [](qint64 a, qint64 b) { return (a + b - 1) / b; };
        for (const Component& c : components) {
            const qint64 wide = up(up(qint64(shape.width) * c.h, hmax), 8);
            const qint64 high = up(up(qint64(shape.height) * c.v, vmax), 8);
            shape.coefficient_bytes += up(wide, c.h) * c.h * up(high, c.v) * c.v * 128;
        }
    }
    return shape;
}

std::optional<QByteArray> clean_svg(const QByteArray& svg)
{
    QXmlStreamReader in(svg);
    in.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    int skipping = 0;       // depth inside an element that is dropped with all it holds
    bool in_style = false;  // inside a <style> element
    while (!in.atEnd()) {
        switch (in.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (skipping) {
                ++skipping;
                break;
            }
            const QStringView name = local_name(in.qualifiedName());
            const QXmlStreamAttributes attributes = in.attributes();
            if (name == u"image" || name == u"feImage") {
                bool safe = false;
                for (const QXmlStreamAttribute& a : attributes) {
                    if (local_name(a.qualifiedName()) == u"href")
                        safe = safe_data_picture(a.value());
                }
                if (!safe) {
                    skipping = 1;
                    break;
                }
            } else if (name == u"script" || name == u"foreignObject") {
                skipping = 1;
                break;
            }
            in_style = name == u"style";
            w.writeStartElement(in.qualifiedName().toString());
            for (const QXmlStreamAttribute& a : attributes) {
                const QStringView attr = local_name(a.qualifiedName());
                if (attr == u"href" && !inside_document(a.value()) && !safe_data_picture(a.value()))
                    continue;
                w.writeAttribute(a.qualifiedName().toString(), a.value().toString());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (skipping) {
                --skipping;
                break;
            }
            in_style = false;
            w.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (skipping)
                break;
            // A style sheet that imports another is not kept.
            if (in_style && in.text().contains(QLatin1String("@import"), Qt::CaseInsensitive))
                break;
            if (in.isCDATA())
                w.writeCDATA(in.text().toString());
            else
                w.writeCharacters(in.text().toString());
            break;
        default:
            // The document type and its entities, entity references,
            // processing instructions (style sheets among them), comments.
            break;
        }
    }
    if (in.hasError())
        return std::nullopt;
    w.writeEndDocument();
    return out;
}

QImage decode_picture(const QByteArray& bytes)
{
    const QByteArray format = sniffed_format(bytes);
    if (format.isEmpty())
        return {};
    if (is_svg_format(format)) {
        const std::optional<QByteArray> clean = clean_svg(bytes);
        return clean ? decode_scaled(*clean, "svg") : QImage();
    }
    if (format == "jpeg") {
        const std::optional<JpegShape> shape = jpeg_shape(bytes);
        if (!shape || too_costly(*shape))
            return {};
    }
    return decode_scaled(bytes, format);
}

QImage decode_png_preview(const QByteArray& png, int max_side)
{
    return decode_scaled(png, "png", max_side);
}

}  // namespace corvel
