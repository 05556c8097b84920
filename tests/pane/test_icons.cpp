/*
 * Checks the icon helpers two ways: against fixed expected numbers, and by drawing each icon and
 * probing its pixels. The pen rule, the chevron points, the reload arc and head, and the cloud
 * outline are each compared with literal values. Each icon is then drawn through image_of at
 * device pixel ratio SCALE. Point probes take logical coordinates, which alpha_at scales up.
 * Whole-image scans go the other way, mapping each device pixel's centre back to logical units, so
 * the expected geometry can be reused unchanged.
 */
#include "pane/icons.h"
#include "testkit.h"

#include <QImage>

#include <cmath>
#include <functional>

using namespace corvel;

namespace {

QImage image_of(const QIcon& icon, int size)
{
    // Requesting the pixmap at ratio SCALE gives a device image SCALE times the logical size,
    // which is 40 by 40 for size 20 below. Converting to ARGB32 makes qAlpha and the colour checks
    // read unpremultiplied values.
    return icon.pixmap(QSize(size, size), qreal(SCALE)).toImage().convertToFormat(QImage::Format_ARGB32);
}

int alpha_at(const QImage& img, qreal lx, qreal ly)
{
    // Truncates instead of rounding, so a logical point lands in the device pixel that contains
    // it.
    return qAlpha(img.pixel(int(lx * SCALE), int(ly * SCALE)));
}

// Distance from p to the segment a-b.
qreal seg_distance(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const qreal len2 = QPointF::dotProduct(ab, ab);
    // Projects p onto the line through a and b, then clamps t so the nearest point stays on the
    // segment. Example: p=(3,0), a=(0,0), b=(2,0) gives t=1.5, clamped to 1, so the distance is 1.
    // A zero-length segment uses t=0, which is the distance to a.
    qreal t = len2 > 0 ? QPointF::dotProduct(p - a, ab) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

}  // namespace

class TestIcons : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows follow size divided by ten with a floor of 1.6: 11 and 16 both give 1.6, 17 gives
    // 1.7, 32 gives 3.2.
    void pen_width_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("width");
        QTest::newRow("11") << 11 << 1.6;
        QTest::newRow("16") << 16 << 1.6;
        QTest::newRow("17") << 17 << 1.7;
        QTest::newRow("20") << 20 << 2.0;
        QTest::newRow("32") << 32 << 3.2;
    }
    void pen_width()
    {
        QFETCH(int, size);
        QFETCH(double, width);
        // Besides the width, the pen must keep the caller's colour and use round caps and joins.
        const QPen pen = _pen(Qt::red, size);
        QCOMPARE(pen.widthF(), width);
        QCOMPARE(pen.capStyle(), Qt::RoundCap);
        QCOMPARE(pen.joinStyle(), Qt::RoundJoin);
        QCOMPARE(pen.color(), QColor(Qt::red));
    }

    void chevron_geometry_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QList<QPointF>>("points");
        // For size 20, 6.4 and 13.6 are 0.32 and 0.68 of the size and 10 is the middle. The middle
        // point is the tip the chevron points to.
        QTest::newRow("left") << "left" << QList<QPointF>{{13.6, 6.4}, {6.4, 10}, {13.6, 13.6}};
        QTest::newRow("right") << "right" << QList<QPointF>{{6.4, 6.4}, {13.6, 10}, {6.4, 13.6}};
        QTest::newRow("up") << "up" << QList<QPointF>{{6.4, 13.6}, {10, 6.4}, {13.6, 13.6}};
        // Any direction other than left or right, the empty string included, expects the same
        // points as up.
        QTest::newRow("anything else is up") << "sideways" << QList<QPointF>{{6.4, 13.6}, {10, 6.4}, {13.6, 13.6}};
        QTest::newRow("empty is up") << "" << QList<QPointF>{{6.4, 13.6}, {10, 6.4}, {13.6, 13.6}};
    }
    void chevron_geometry()
    {
        QFETCH(QString, direction);
        QFETCH(QList<QPointF>, points);
        const QList<QPointF> got = chevron_points(direction, 20);
        QCOMPARE(got.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // A tolerance is used because values such as 6.4 and 13.6 have no exact binary form.
            QVERIFY2(std::abs(got[i].x() - points[i].x()) < 1e-9 && std::abs(got[i].y() - points[i].y()) < 1e-9,
                     qPrintable(QStringLiteral("point %1").arg(i)));
        }
        // The pixmap carries the stroke through those points and nothing far
        // from it.
        const QImage img = image_of(chevron(direction, Qt::black, 20), 20);
        QCOMPARE(img.size(), QSize(40, 40));
        for (const QPointF& pt : points)
            QVERIFY(alpha_at(img, pt.x(), pt.y()) > 200);
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                // Centre of device pixel (x, y) in logical units, matching the units of points.
                const QPointF c((x + 0.5) / SCALE, (y + 0.5) / SCALE);
                const qreal d = std::min(seg_distance(c, points[0], points[1]), seg_distance(c, points[1], points[2]));
                // The pen for size 20 is 2.0 wide (see pen_width), so half of it is 1.0.
                if (d > 1.0 + 1.0)  // half the pen plus a pixel of antialiasing
                    QVERIFY2(qAlpha(img.pixel(x, y)) == 0, qPrintable(QStringLiteral("stray paint at %1,%2").arg(x).arg(y)));
            }
        }
    }

    void pixmaps_are_double_size_and_transparent_at_corners_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("size");
        QTest::newRow("chevron 20") << "chevron" << 20;
        QTest::newRow("chevron 16") << "chevron" << 16;
        QTest::newRow("reload 20") << "reload" << 20;
        QTest::newRow("cloud 16") << "cloud" << 16;
        QTest::newRow("cloud 11") << "cloud" << 11;
    }
    void pixmaps_are_double_size_and_transparent_at_corners()
    {
        QFETCH(QString, which);
        QFETCH(int, size);
        QIcon icon;
        // Any value of which other than chevron or reload falls through to cloud.
        if (which == QLatin1String("chevron"))
            icon = chevron(QStringLiteral("left"), Qt::blue, size);
        else if (which == QLatin1String("reload"))
            icon = reload_icon(Qt::blue, size);
        else
            icon = cloud(Qt::blue, size);
        const QPixmap pm = icon.pixmap(QSize(size, size), qreal(SCALE));
        // The device size and ratio both have to match SCALE, or the pixmap would be scaled when
        // drawn.
        QCOMPARE(pm.size(), QSize(size * SCALE, size * SCALE));
        QCOMPARE(pm.devicePixelRatio(), qreal(SCALE));
        const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
        // Last device pixel index: 39 for size 20 when the image is 40 wide.
        const int last = size * SCALE - 1;
        for (const QPoint& corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)})
            QCOMPARE(qAlpha(img.pixel(corner)), 0);
        // Painted in the caller's colour.
        bool found = false;
        // Only the first fully opaque pixel in row-major order is checked; found ends both loops.
        for (int y = 0; y < img.height() && !found; ++y)
            for (int x = 0; x < img.width() && !found; ++x)
                if (qAlpha(img.pixel(x, y)) == 255) {
                    // At alpha 255 premultiplication changes nothing, so the colour must equal
                    // blue exactly.
                    QCOMPARE(QColor(img.pixel(x, y)).rgb(), QColor(Qt::blue).rgb());
                    found = true;
                }
        QVERIFY(found);
    }

    void reload_geometry()
    {
        const auto s = reload_shape(20);
        // For size 20 the arc box starts at 0.24 of the size and is 0.52 of it wide.
        QCOMPARE(s.box, QRectF(4.8, 4.8, 10.4, 10.4));
        // Read as sixteenths of a degree, as QPainter's arc calls take them, 960 and 4480 are a
        // start of 60° and a sweep of 280°. The arc then runs from 60° round to 340° and leaves
        // 340°–60° open.
        QCOMPARE(s.start_angle, 960);
        QCOMPARE(s.span_angle, 4480);
        QVERIFY(std::abs(s.tip.x() - 12.6) < 1e-9 && std::abs(s.tip.y() - 5.216) < 1e-9);
        QVERIFY(std::abs(s.head_end_a.x() - 9.0) < 1e-9 && std::abs(s.head_end_a.y() - 4.496) < 1e-9);
        QVERIFY(std::abs(s.head_end_b.x() - 12.96) < 1e-9 && std::abs(s.head_end_b.y() - 8.816) < 1e-9);

        // The circle is drawn on the left and open on the right, below the head.
        const QImage img = image_of(reload_icon(Qt::black, 20), 20);
        const QPointF c = s.box.center();
        const qreal r = s.box.width() / 2;
        auto on_circle = [&](qreal degrees) {
            const qreal a = qDegreesToRadians(degrees);
            // The y offset is subtracted because image y grows downward, so the angles run
            // counterclockwise on screen.
            return alpha_at(img, c.x() + r * std::cos(a), c.y() - r * std::sin(a));
        };
        // 90, 180, 270 and 320 all lie inside the 60°–340° sweep.
        for (qreal deg : {90.0, 180.0, 270.0, 320.0})
            QVERIFY2(on_circle(deg) > 200, qPrintable(QString::number(deg)));
        // 20° falls in the open gap, and the centre of the ring must be hollow.
        QCOMPARE(on_circle(20.0), 0);
        QCOMPARE(alpha_at(img, c.x(), c.y()), 0);
    }

    void cloud_is_one_solid_shape_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("15") << 15;
        QTest::newRow("11") << 11;
        QTest::newRow("16") << 16;
    }
    void cloud_is_one_solid_shape()
    {
        QFETCH(int, size);
        const QImage img = image_of(cloud(QColor("#4a90d9"), size), size);
        // u maps the cloud's 20-unit design grid onto the requested size; for size 11 it is 0.55.
        const qreal u = size / 20.0;
        // Signed inside test for the four figures grown or shrunk by `grow`
        // logical pixels.
        auto inside = [u](QPointF p, qreal grow) {
            auto in_ellipse = [&](qreal x, qreal y, qreal w, qreal h) {
                // Growing by a negative amount shrinks both radii; a radius that reaches zero
                // makes that ellipse empty, not inverted.
                const qreal rx = w * u / 2 + grow, ry = h * u / 2 + grow;
                if (rx <= 0 || ry <= 0)
                    return false;
                // Ellipses are given by design-grid bounding boxes; the centre is the box midpoint
                // scaled by u.
                const qreal dx = (p.x() - (x + w / 2) * u) / rx, dy = (p.y() - (y + h / 2) * u) / ry;
                return dx * dx + dy * dy <= 1.0;
            };
            // The base rectangle is grown or shrunk by grow on all four sides.
            const QRectF base(5 * u - grow, 10 * u - grow, 11 * u + 2 * grow, 4 * u + 2 * grow);
            return in_ellipse(2, 7, 8, 8) || in_ellipse(6, 4, 10, 10) || in_ellipse(11, 7, 7, 7) || base.contains(p);
        };
        int solid = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QPointF c((x + 0.5) / SCALE, (y + 0.5) / SCALE);
                const int a = qAlpha(img.pixel(x, y));
                // Pixels well inside the shrunk outline must be fully opaque and pixels well
                // outside the grown outline fully clear. The 1.5-pixel band between is left free
                // for antialiasing.
                if (inside(c, -0.75)) {
                    QVERIFY2(a == 255, qPrintable(QStringLiteral("hole at %1,%2 (alpha %3)").arg(x).arg(y).arg(a)));
                    ++solid;
                } else if (!inside(c, 0.75)) {
                    QVERIFY2(a == 0, qPrintable(QStringLiteral("paint outside at %1,%2").arg(x).arg(y)));
                }
            }
        }
        // Makes the run fail if the shrunk figures cover almost nothing, where the hole check
        // would pass without checking anything.
        QVERIFY(solid > size * size / 2);
        // Where the left bump overlaps the base (the spot an odd-even fill
        // leaves empty).
        QCOMPARE(alpha_at(img, 7 * u, 12 * u), 255);
    }
};

CORVEL_TEST_MAIN(TestIcons)
#include "test_icons.moc"
