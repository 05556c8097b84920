// Sizes and counts read the same whatever the user's locale ("1.5 KB",
// "1,536"), in the helpers and in what the status bar shows. The locales are
// compiled for the test into its sandbox (localedef), so the C library and Qt
// both really run in them.
#include "app/mainwindow.h"
#include "pane/views.h"
#include "system/texts.h"
#include "testkit.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

#include <clocale>
#include <cstdio>

using namespace corvel;

class TestLocales : public QObject {
    Q_OBJECT
private:
    // Set once by initTestCase and handed to the C library through LOCPATH on every enter(), so
    // the compiled locales are found without installing them system-wide.
    QString _compiled;  // LOCPATH: the locales made for this run

    // Puts both the C library and Qt's default QLocale into the named locale; LC_ALL overrides
    // every category and setlocale with "" reads it from the environment, returning null if the
    // locale cannot be loaded from LOCPATH.
    void enter(const QString& name)
    {
        const QByteArray full = (name + QStringLiteral(".UTF-8")).toLatin1();
        qputenv("LOCPATH", _compiled.toUtf8());
        qputenv("LANG", full);
        qputenv("LC_ALL", full);
        QVERIFY2(std::setlocale(LC_ALL, "") != nullptr, "the C library takes the locale");
        QLocale::setDefault(QLocale(name));
    }

private Q_SLOTS:
    // Compiles each locale with localedef: -c keeps going past warnings, -i names the source, -f
    // the charmap, and the last argument is the output folder name.UTF-8 under _compiled.
    void initTestCase()
    {
        _compiled = test::sandbox_root() + QStringLiteral("/locales");
        QVERIFY(QDir().mkpath(_compiled));
        for (const QString& name : {QStringLiteral("de_DE"), QStringLiteral("fr_FR"), QStringLiteral("ar_EG")}) {
            QProcess localedef;
            localedef.start(QStringLiteral("localedef"), {QStringLiteral("-c"), QStringLiteral("-i"), name,
                                                          QStringLiteral("-f"), QStringLiteral("UTF-8"),
                                                          _compiled + QLatin1Char('/') + name + QStringLiteral(".UTF-8")});
            QVERIFY2(localedef.waitForFinished(60000), "localedef (Debian libc-bin and locales) runs");
            // LC_NUMERIC is the category whose decimal point and grouping these tests depend on,
            // so its file proves the locale is usable; localedef's stderr goes into the failure
            // text.
            QVERIFY2(QFileInfo::exists(_compiled + QLatin1Char('/') + name + QStringLiteral(".UTF-8/LC_NUMERIC")),
                     qPrintable(QStringLiteral("localedef made ") + name + QStringLiteral(": ")
                                + QString::fromLocal8Bit(localedef.readAllStandardError())));
        }
    }
    // Runs after every test function and every data row, so each row starts again from the C
    // locale and an unset environment.
    void cleanup()
    {
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
        qunsetenv("LC_ALL");
        qunsetenv("LANG");
        qunsetenv("LOCPATH");
    }

    void forms_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("c_library_half");  // how the C library writes 1.5 there; empty: not checked
        QTest::newRow("German") << "de_DE" << "1,5";
        QTest::newRow("French") << "fr_FR" << "1,5";
        QTest::newRow("Arabic (Egypt)") << "ar_EG" << "";
    }
    void forms()
    {
        QFETCH(QString, locale);
        QFETCH(QString, c_library_half);
        enter(locale);
        // Arabic has an empty expected form, so only the Qt check below runs for it.
        if (!c_library_half.isEmpty()) {
            // The locale is in force: the C library itself writes a comma.
            char buf[16];
            std::snprintf(buf, sizeof buf, "%.1f", 1.5);
            QCOMPARE(QString::fromLatin1(buf), c_library_half);
        }
        // And Qt's default locale would not write "1.5" either.
        QVERIFY(QLocale().toString(1.5) != QStringLiteral("1.5"));

        // Whatever the locale, the helpers must give the C forms: a point as the decimal sign and
        // commas for thousands.
        QCOMPARE(human_size(0), QStringLiteral("0 bytes"));
        QCOMPARE(human_size(1023), QStringLiteral("1023 bytes"));
        // 1280 / 1024 = 1.25, which is written as 1.2.
        QCOMPARE(human_size(1280), QStringLiteral("1.2 KB"));
        QCOMPARE(human_size(1536), QStringLiteral("1.5 KB"));
        // 1048575 / 1024 is just under 1024, so the unit stays KB and rounding gives 1024.0.
        QCOMPARE(human_size(1048575), QStringLiteral("1024.0 KB"));
        // 5 * 1024^5 bytes is 5120 TB, since TB is the largest unit used.
        QCOMPARE(human_size(5LL * 1024 * 1024 * 1024 * 1024 * 1024), QStringLiteral("5120.0 TB"));
        QCOMPARE(grouped_count(0), QStringLiteral("0"));
        QCOMPARE(grouped_count(999), QStringLiteral("999"));
        // In de_DE the local grouping sign is a period, but the count still uses commas.
        QCOMPARE(grouped_count(1536), QStringLiteral("1,536"));
        QCOMPARE(grouped_count(1234567), QStringLiteral("1,234,567"));
        QCOMPARE(grouped_count(-1536), QStringLiteral("-1,536"));
    }

    // Reuses the same locale rows; the second column is not fetched here.
    void status_bar_data() { forms_data(); }
    void status_bar()
    {
        QFETCH(QString, locale);
        enter(locale);
        const QString dir = test::sandbox_root() + QStringLiteral("/status-") + locale;
        QVERIFY(test::write_file(dir + QStringLiteral("/one.bin"), QByteArray(1024, 'a')));
        QVERIFY(test::write_file(dir + QStringLiteral("/two.bin"), QByteArray(512, 'b')));
        MainWindow w(dir);
        // Polls until the window has listed and counted the folder.
        QTRY_COMPARE(w.status_left->text(), QStringLiteral("2 item(s)"));
        w.pane()->select_paths({dir + QStringLiteral("/one.bin"), dir + QStringLiteral("/two.bin")});
        // 1024 + 512 = 1536 bytes, shown as 1.5 KB with a point.
        QCOMPARE(w.status_left->text(), QStringLiteral("2 item(s)   |   2 selected (1.5 KB)"));
        // The free-space text may use only ASCII digits, a point with one decimal and a unit, or
        // whole bytes, so neither a comma nor locale digits can pass.
        static const QRegularExpression free_form(QStringLiteral("^[0-9]+(\\.[0-9] (KB|MB|GB|TB)| bytes) free$"));
        QVERIFY2(free_form.match(w.status_right->text()).hasMatch(), qPrintable(w.status_right->text()));
    }
};

CORVEL_TEST_MAIN(TestLocales)
#include "test_locales.moc"
