// What the picture helper does with the bytes of one picture: the checks
// that refuse a picture before it is decoded, SVG with every reference to
// another file dropped, and the decode scaled to the preview size. Pure
// functions of bytes: nothing here opens a file.
#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace corvel {

// A progressive JPEG is decoded by passes over the whole picture, one per
// scan: more scans than this are no photo but a way to keep a decoder busy.
inline constexpr int JPEG_MAX_SCANS = 500;
// A progressive JPEG keeps every coefficient of the whole picture while it
// is decoded, whatever size it is scaled to: at most this many bytes of them.
inline constexpr qint64 JPEG_MAX_COEFFICIENT_BYTES = 256LL * 1024 * 1024;

// What the markers of a JPEG say about the work of decoding it.
struct JpegShape {
    bool progressive = false;
    int scans = 0;
    int width = 0;
    int height = 0;
    qint64 coefficient_bytes = 0;  // what a progressive decode holds at once
};

// Walks the markers of a JPEG (the entropy-coded data is skipped, not
// decoded). No value when the bytes do not start as a JPEG.
std::optional<JpegShape> jpeg_shape(const QByteArray& bytes);

// The SVG again without anything that would make a renderer read another
// file or go on the network: <image> elements other than those holding a
// picture in a data: address (an SVG in there is dropped too), every other
// reference that does not point inside the document (href="#id"), style
// sheets that import, processing instructions, the document type with its
// entities, and entity references. No value when the bytes are no
// well-formed XML.
std::optional<QByteArray> clean_svg(const QByteArray& svg);

// The preview of a picture given as its bytes, the format taken from the
// content: scaled by the decoder to fit in THUMB_PX by THUMB_PX, the stored
// orientation applied. A null image when it is refused or cannot be read.
QImage decode_picture(const QByteArray& bytes);

// Scales an image down to fit in THUMB_PX by THUMB_PX; smaller ones stay.
QImage fit_preview(QImage image);

// A PNG made by a thumbnailer or the picture helper, read in this process:
// PNG only (never taken for another format by its content), at most
// `max_side` pixels on a side, fitted to the preview size.
QImage decode_png_preview(const QByteArray& png, int max_side = 4096);

}  // namespace corvel
