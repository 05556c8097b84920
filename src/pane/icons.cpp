/*
 * Draws small line and fill icons on a pixmap with SCALE times the pixels. The geometry is worked
 * out apart from the painting, in chevron_points and reload_shape, so the shapes can be had
 * without drawing them. Each icon makes a Canvas, paints in logical coordinates from 0 to size and
 * then calls finish.
 */
#include "pane/icons.h"

#include <QPainterPath>

#include <algorithm>

namespace corvel {

namespace detail {

// With the device pixel ratio at SCALE, the pixmap counts as size logical pixels, so all drawing
// coordinates run from 0 to size.
Canvas::Canvas(int size)
    : _pixmap(size * SCALE, size * SCALE)
{
    _pixmap.setDevicePixelRatio(SCALE);
    _pixmap.fill(Qt::transparent);
    _painter.begin(&_pixmap);
    _painter.setRenderHint(QPainter::Antialiasing, true);
}

QIcon Canvas::finish()
{
    // The painter must end before the pixmap becomes an icon; the check lets finish run twice.
    if (_painter.isActive())
        _painter.end();
    return QIcon(_pixmap);
}

}  // namespace detail

detail::Canvas _canvas(int size)
{
    return detail::Canvas(size);
}

QPen _pen(const QColor& color, int size)
{
    QPen pen(color);
    // The width is a tenth of the size but at least 1.6: size 16 gives 1.6, size 32 gives 3.2.
    pen.setWidthF(std::max(1.6, size / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

QList<QPointF> chevron_points(const QString& direction, int size)
{
    const qreal near = 0.32 * size;
    const qreal far = 0.68 * size;
    const qreal mid = 0.5 * size;
    // For size 20, left gives (13.6,6.4), (6.4,10), (13.6,13.6); any direction other than left or
    // right points up.
    if (direction == QLatin1String("left"))
        return {{far, near}, {near, mid}, {far, far}};
    if (direction == QLatin1String("right"))
        return {{near, near}, {far, mid}, {near, far}};
    return {{near, far}, {mid, near}, {far, far}};
}

detail::ReloadShape reload_shape(int size)
{
    detail::ReloadShape s;
    const qreal margin = 0.24 * size;
    const qreal side = size - 2 * margin;
    s.box = QRectF(margin, margin, side, side);
    // QPainter angles are in sixteenths of a degree: the arc starts at 60 degrees and sweeps 280,
    // leaving an 80-degree gap.
    s.start_angle = 60 * 16;
    s.span_angle = 280 * 16;
    // For size 20: margin 4.8, side 10.4, so the tip is at (12.6, about 5.2) and head is 3.6.
    const qreal x = s.box.center().x() + s.box.width() / 4;
    const qreal y = s.box.top() + 0.04 * s.box.height();
    const qreal head = 0.18 * size;
    s.tip = QPointF(x, y);
    s.head_end_a = QPointF(x - head, y - 0.2 * head);
    s.head_end_b = QPointF(x + 0.1 * head, y + head);
    return s;
}

QIcon chevron(const QString& direction, const QColor& color, int size)
{
    auto canvas = _canvas(size);
    QPainter& p = canvas.painter();
    p.setPen(_pen(color, size));
    p.setBrush(Qt::NoBrush);
    const QList<QPointF> pts = chevron_points(direction, size);
    QPainterPath path(pts.at(0));
    path.lineTo(pts.at(1));
    path.lineTo(pts.at(2));
    p.drawPath(path);
    return canvas.finish();
}

QIcon reload_icon(const QColor& color, int size)
{
    auto canvas = _canvas(size);
    QPainter& p = canvas.painter();
    p.setPen(_pen(color, size));
    p.setBrush(Qt::NoBrush);
    const detail::ReloadShape s = reload_shape(size);
    p.drawArc(s.box, s.start_angle, s.span_angle);
    p.drawLine(QLineF(s.tip, s.head_end_a));
    p.drawLine(QLineF(s.tip, s.head_end_b));
    return canvas.finish();
}

QIcon cloud(const QColor& color, int size)
{
    auto canvas = _canvas(size);
    QPainter& p = canvas.painter();
    // A twentieth of the size, so the figures below are laid out on a 20-unit grid.
    const qreal u = size / 20.0;
    // The figures are united into one outline first: as sub-paths of one
    // path, the default odd-even fill would leave holes where they overlap.
    auto ellipse = [u](qreal x, qreal y, qreal w, qreal h) {
        QPainterPath path;
        path.addEllipse(QRectF(x * u, y * u, w * u, h * u));
        return path;
    };
    QPainterPath base;
    base.addRect(QRectF(5 * u, 10 * u, 11 * u, 4 * u));
    const QPainterPath shape = ellipse(2, 7, 8, 8)
                                   .united(ellipse(6, 4, 10, 10))
                                   .united(ellipse(11, 7, 7, 7))
                                   .united(base);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(shape);
    return canvas.finish();
}

}  // namespace corvel
