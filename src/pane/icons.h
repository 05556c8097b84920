// Icons drawn in code in a colour of the caller's choosing, so that the
// toolbar arrows and the cloud mark can follow the light or dark text colour.
// Every icon is one pixmap drawn at SCALE times its logical size.
#pragma once

#include <QColor>
#include <QIcon>
#include <QLineF>
#include <QList>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace corvel {

// Pixels per logical pixel of every painted icon.
inline constexpr int SCALE = 2;

namespace detail {

// A transparent pixmap of (size * SCALE) pixels with its device pixel ratio
// set, and an antialiased painter on it.
class Canvas {
public:
    explicit Canvas(int size);
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    QPainter& painter() { return _painter; }
    // Ends the painter and wraps the pixmap in an icon.
    QIcon finish();

private:
    QPixmap _pixmap;
    QPainter _painter;
};

// The drawn geometry of the Refresh icon, in logical pixels.
struct ReloadShape {
    QRectF box;   // the circle's box
    int start_angle = 0;  // sixteenths of a degree, counter-clockwise from three o'clock
    int span_angle = 0;
    QPointF tip;
    QPointF head_end_a;
    QPointF head_end_b;
};

}  // namespace detail

detail::Canvas _canvas(int size);
QPen _pen(const QColor& color, int size);

// The three points of a chevron's stroke, in drawing order. "left" and
// "right" point sideways; any other direction points up.
QList<QPointF> chevron_points(const QString& direction, int size);
detail::ReloadShape reload_shape(int size);

QIcon chevron(const QString& direction, const QColor& color, int size = 20);
QIcon reload_icon(const QColor& color, int size = 20);
QIcon cloud(const QColor& color, int size = 16);

}  // namespace corvel
