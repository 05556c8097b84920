// The cloud marks: the remembered answers (reused for CLOUD_TTL seconds,
// forgotten one by one or all at once, all dropped when there are too
// many), the marks as painted, read back from the pixels, in Details and in
// the icon modes, and a sparse file on a network disk standing in for a
// file kept online. The clock is the test's own; nothing waits on it.
#include "../fileops/faults.h"
#include "app/mainwindow.h"
#include "pane/cloud.h"
#include "pane/folder_model.h"
#include "pane/results.h"
#include "pane/views.h"
#include "fake_platform.h"
#include "pane_fixture.h"
#include "system/services.h"
#include "testkit.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTimer>

using namespace corvel;

namespace {

// The pixels of exactly the mark's colour, in image coordinates.
QList<QPoint> marked(const QImage& image, const QRect& within = QRect())
{
    QList<QPoint> out;
    const QRect area = within.isNull() ? image.rect() : within.intersected(image.rect());
    const QRgb want = CLOUD_COLOUR.rgb();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == (want & 0xffffff))
                out << QPoint(x, y);
    return out;
}

QRect bounds(const QList<QPoint>& points)
{
    QRect r;
    for (const QPoint& p : points)
        r |= QRect(p, QSize(1, 1));
    return r;
}

QImage blank(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

}  // namespace

class TestCloud : public QObject {
    Q_OBJECT
private:
    FakePlatform fake;
    double clock = 1000.0;
    QString drive;  // a cloud folder
    QString file;   // dataless, inside it

private Q_SLOTS:
    void initTestCase()
    {
        drive = CLOUD_STORAGE() + "/Drive";
        file = drive + "/report.pdf";
        QVERIFY(test::write_file(file, "x"));
        fake.dataless_paths.insert(file);
        set_platform(&fake);
        refresh_network_roots();
        QVERIFY(is_network_path(file));
        detail::set_cloud_clock([this] { return clock; });
    }
    void cleanupTestCase()
    {
        detail::set_cloud_clock({});
        set_platform(nullptr);
    }
    void init()
    {
        forget_cloud_marks();
        fake.dataless_asked = 0;
    }

    void an_answer_is_reused_for_its_time_only()
    {
        QVERIFY(_needs_cloud(file));
        QCOMPARE(fake.dataless_asked, 1);
        clock += CLOUD_TTL - 0.01;
        QVERIFY(_needs_cloud(file));
        QCOMPARE(fake.dataless_asked, 1);
        // Downloaded meanwhile: the next answer after the time is the new one.
        fake.dataless_paths.remove(file);
        clock += 0.02;
        QVERIFY(!_needs_cloud(file));
        QCOMPARE(fake.dataless_asked, 2);
        fake.dataless_paths.insert(file);
    }

    void forgetting_asks_again_at_once()
    {
        const QString other = drive + "/other.pdf";
        QVERIFY(_needs_cloud(file));
        QVERIFY(!_needs_cloud(other));
        QCOMPARE(fake.dataless_asked, 2);
        forget_cloud_mark(file);
        QVERIFY(_needs_cloud(file));
        QVERIFY(!_needs_cloud(other));
        QCOMPARE(fake.dataless_asked, 3);  // only the forgotten one asked again
        forget_cloud_marks();
        QCOMPARE(detail::cloud_flags_size(), 0);
    }

    void a_local_file_is_never_examined()
    {
        const QString local = test::sandbox_root() + "/local.pdf";
        fake.dataless_paths.insert(local);
        QVERIFY(!_needs_cloud(local));
        QCOMPARE(fake.dataless_asked, 0);
        fake.dataless_paths.remove(local);
    }

    void too_many_answers_are_dropped_together()
    {
        for (int i = 0; i < CLOUD_FLAGS_MAX; ++i)
            _needs_cloud(QStringLiteral("/local/%1").arg(i));
        QCOMPARE(detail::cloud_flags_size(), CLOUD_FLAGS_MAX);
        // Exactly the limit still grows by one...
        QVERIFY(_needs_cloud(file));
        QCOMPARE(detail::cloud_flags_size(), CLOUD_FLAGS_MAX + 1);
        // ...past it, storing the next answer drops all the others first.
        _needs_cloud(QStringLiteral("/local/next"));
        QCOMPARE(detail::cloud_flags_size(), 1);
        QVERIFY(_needs_cloud(file));
        QCOMPARE(fake.dataless_asked, 2);  // asked anew
    }

    // The mark as the delegate paints it, against the cloud painted alone
    // at the place and size the rules give, pixel for pixel.
    void painting_data()
    {
        QTest::addColumn<QSize>("item");
        QTest::addColumn<bool>("on_top");
        QTest::addColumn<int>("size");
        QTest::addColumn<QPoint>("at");  // relative to the item
        QTest::newRow("a row 20 high") << QSize(200, 20) << false << 15 << QPoint(182, 3);
        QTest::newRow("a row 15 high") << QSize(200, 15) << false << 15 << QPoint(182, 0);
        QTest::newRow("a row 12 high") << QSize(200, 12) << false << 12 << QPoint(185, 0);
        QTest::newRow("a row 9 high") << QSize(200, 9) << false << 11 << QPoint(186, -1);
        QTest::newRow("a large icon") << QSize(150, 158) << true << 15 << QPoint(132, 3);
        QTest::newRow("an item 36 high") << QSize(60, 36) << true << 12 << QPoint(45, 3);
        QTest::newRow("an item 24 high") << QSize(60, 24) << true << 11 << QPoint(46, 3);
    }
    void painting()
    {
        QFETCH(QSize, item);
        QFETCH(bool, on_top);
        QFETCH(int, size);
        QFETCH(QPoint, at);
        QStandardItemModel model(1, 2);
        model.setItem(0, 0, new QStandardItem(QStringLiteral("report.pdf")));
        model.setItem(0, 1, new QStandardItem(QStringLiteral("1.0 KB")));
        CloudDelegate delegate([this](const QModelIndex&) { return file; });
        const QPoint origin(20, 30);
        QStyleOptionViewItem option;
        option.rect = QRect(origin, item);
        option.decorationPosition = on_top ? QStyleOptionViewItem::Top : QStyleOptionViewItem::Left;
        option.displayAlignment = on_top ? Qt::AlignHCenter | Qt::AlignBottom : Qt::AlignLeft | Qt::AlignVCenter;

        QImage painted = blank(QSize(260, 220));
        {
            QPainter p(&painted);
            delegate.paint(&p, option, model.index(0, 0));
        }
        QImage alone = blank(painted.size());
        {
            QPainter p(&alone);
            _cloud_icon(size).paint(&p, QRect(origin + at, QSize(size, size)));
        }
        const QList<QPoint> want = marked(alone);
        QVERIFY(want.size() > size * size / 8);
        QVERIFY(QRect(origin + at, QSize(size, size)).contains(bounds(want)));
        QCOMPARE(marked(painted), want);

        // Only the name cell is marked.
        QImage other = blank(painted.size());
        {
            QPainter p(&other);
            delegate.paint(&p, option, model.index(0, 1));
        }
        QVERIFY(marked(other).isEmpty());
    }

    void the_icon_is_drawn_once_per_size()
    {
        QCOMPARE(_cloud_icon(13).cacheKey(), _cloud_icon(13).cacheKey());
        QVERIFY(_cloud_icon(13).cacheKey() != _cloud_icon(14).cacheKey());
    }

    // In a real pane: the dataless file's name cell carries the mark at its
    // right end in Details and in its top-right corner in large icons; a
    // file of the same folder that is here carries none, and no other cell.
    void marks_in_the_folder_views_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("details") << "details";
        QTest::newRow("large") << "large";
    }
    void marks_in_the_folder_views()
    {
        QFETCH(QString, mode);
        const QString here = drive + "/here.txt";
        QVERIFY(test::write_file(here, "local"));
        test::PaneFixture f;
        f.pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.pane.get()));
        f.pane->set_path(drive);
        f.pane->set_view_mode(mode);
        QTRY_COMPARE(f.rows(), 2);
        QAbstractItemView* view = f.pane->focus_view();
        const QModelIndex cloudy = f.pane->proxy->mapFromSource(f.model->index(file));
        const QModelIndex local = f.pane->proxy->mapFromSource(f.model->index(here));
        QTRY_VERIFY(!view->visualRect(cloudy).isEmpty());
        const QImage shot = view->viewport()->grab().toImage();
        const QRect name = view->visualRect(cloudy);
        const QList<QPoint> all = marked(shot);
        QVERIFY(!all.isEmpty());
        const QRect corner = mode == "details"
            ? QRect(name.right() - 17, name.top(), 18, name.height())
            : QRect(name.right() - 17, name.top() + 3, 18, 15);
        QCOMPARE(marked(shot, corner), all);
        QVERIFY(marked(shot, view->visualRect(local)).isEmpty());
        if (mode == "details") {
            for (int c = COL_SIZE; c <= COL_DATE; ++c)
                QVERIFY(marked(shot, view->visualRect(cloudy.siblingAtColumn(c))).isEmpty());
        }
        QFile::remove(here);
    }

    void marks_in_the_result_views()
    {
        test::PaneFixture f;
        f.pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.pane.get()));
        f.pane->set_path(test::home());
        f.pane->begin_results(QString());
        f.pane->add_results(QStringList{file});
        QTreeView* view = f.pane->results;
        const QModelIndex row = f.pane->results_model->index(0, 0);
        QTRY_VERIFY(!view->visualRect(row).isEmpty());
        const QImage shot = view->viewport()->grab().toImage();
        const QRect name = view->visualRect(row);
        QVERIFY(!marked(shot, QRect(name.right() - 17, name.top(), 18, name.height())).isEmpty());
        QCOMPARE(marked(shot).size(), marked(shot, name).size());
    }

    // A sparse file on a disk the mount table calls a network one is
    // dataless: it is marked; a file with its data beside it is not, and a
    // sparse file on the start disk never is.
    void a_sparse_file_on_a_network_disk()
    {
        const QString standin = test::sandbox_root() + "/server-share";
        test::SmallDisk disk(standin, 8 << 20);  // a tmpfs where the test may mount one
        QVERIFY(QDir().mkpath(standin));
        const QString sparse = standin + "/film.iso";
        QFile big(sparse);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(4 << 20));
        big.close();
        QVERIFY(test::write_file(standin + "/notes.txt", QByteArray(5000, 'n')));
        const QString local = test::sandbox_root() + "/local.iso";
        QFile other(local);
        QVERIFY(other.open(QIODevice::WriteOnly));
        QVERIFY(other.resize(4 << 20));
        other.close();

        fake.mounts = {{QStringLiteral("server:/share"), standin, {QStringLiteral("nfs"), QStringLiteral("rw")}}};
        refresh_network_roots();
        QVERIFY(is_dataless(local));  // no blocks, yet on the start disk
        QVERIFY(_needs_cloud(sparse));
        QVERIFY(!_needs_cloud(standin + "/notes.txt"));
        QVERIFY(!_needs_cloud(local));

        test::PaneFixture f;
        f.pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.pane.get()));
        f.pane->set_path(standin);
        QVERIFY(f.pane->_cloud_timer->isActive());
        QCOMPARE(f.pane->_cloud_timer->interval(), 4000);
        QTRY_COMPARE(f.rows(), 2);
        const QModelIndex row = f.pane->proxy->mapFromSource(f.model->index(sparse));
        QTRY_VERIFY(!f.pane->details->visualRect(row).isEmpty());
        const QImage shot = f.pane->details->viewport()->grab().toImage();
        QCOMPARE(marked(shot).size(), marked(shot, f.pane->details->visualRect(row)).size());
        QVERIFY(!marked(shot).isEmpty());

        // Fetched: once its answer is older than CLOUD_TTL, the next repaint
        // of the timer shows no mark.
        QVERIFY(test::write_file(sparse, QByteArray(4096, 'd')));
        clock += CLOUD_TTL + 0.5;
        int paints = 0;
        struct Counter : QObject {
            int* n;
            explicit Counter(int* count) : n(count) {}
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint)
                    ++*n;
                return false;
            }
        } counter(&paints);
        f.pane->details->viewport()->installEventFilter(&counter);
        f.pane->_repaint_marks();
        QTRY_VERIFY(paints > 0);
        f.pane->details->viewport()->removeEventFilter(&counter);
        QVERIFY(marked(f.pane->details->viewport()->grab().toImage()).isEmpty());

        // Outside the network folders the timer does not run; results do
        // not change it.
        f.pane->begin_results(QString());
        QVERIFY(f.pane->_cloud_timer->isActive());
        f.pane->set_path(test::home());
        QVERIFY(!f.pane->_cloud_timer->isActive());
        fake.mounts.clear();
        refresh_network_roots();
    }

    void refresh_of_a_pane_forgets_every_answer()
    {
        MainWindow w(test::home());
        QVERIFY(_needs_cloud(file));
        QCOMPARE(detail::cloud_flags_size(), 1);
        w.refresh();
        QCOMPARE(detail::cloud_flags_size(), 0);
    }
};

CORVEL_TEST_MAIN(TestCloud)
#include "test_cloud.moc"
