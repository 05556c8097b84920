// The remembered answers of the cloud marks: reused for CLOUD_TTL seconds,
// forgotten one by one or all at once (Refresh), and all dropped when there
// are too many. The clock is the test's own; nothing waits.
#include "app/mainwindow.h"
#include "pane/cloud.h"
#include "pane/views.h"
#include "fake_platform.h"
#include "system/services.h"
#include "testkit.h"

#include <QDir>

using namespace corvel;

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
