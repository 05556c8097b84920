/*
 * Qt Test suite for the about box, the problem-report dialog and the helpers behind them: version
 * text, report template, mailto URL building, link opening and the program icon. initTestCase
 * installs a FakePlatform and routes mailto and https URLs from QDesktopServices into LinkCatcher,
 * so mail drafts and links are recorded instead of launched. init empties the caught URLs before
 * each test, and cleanupTestCase undoes both settings. Widget checks find children through
 * findChild and findChildren, so they depend on the order in which the dialogs create them.
 */
#include "app/mainwindow.h"
#include "dialogs/about.h"
#include "fake_platform.h"
#include "system/words.h"
#include "testkit.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrlQuery>
#include <QSysInfo>
#include <QFile>

using namespace corvel;

// Receives the links the program hands to the system.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    // Caught URLs in arrival order; init clears them, so a size of 1 means exactly one handoff in
    // the current test.
    QList<QUrl> urls;
public Q_SLOTS:
    // Must stay a slot: setUrlHandler finds it by the name "handle".
    void handle(const QUrl& url) { urls.append(url); }
};

class TestAbout : public QObject {
    Q_OBJECT
private:
    // Installed as the platform for the whole run; tests read its log and set handoff_failure to
    // make a handoff fail.
    FakePlatform fake;
    LinkCatcher links;

    // Labels with empty text are skipped, so a label that only shows a pixmap does not appear in
    // the list.
    static QStringList label_texts(QWidget* w)
    {
        QStringList texts;
        for (QLabel* l : w->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                texts.append(l->text());
        return texts;
    }
    // The action buttons, in the order they were added.
    static QStringList button_texts(QWidget* w)
    {
        QStringList texts;
        // Only ActionRole buttons are kept, so the standard Close button never appears in the
        // result.
        auto* box = w->findChild<QDialogButtonBox*>();
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QDialogButtonBox::ActionRole)
                texts.append(b->text());
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        set_platform(&fake);
        // From here on, QDesktopServices::openUrl for these schemes calls links.handle rather than
        // the system.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &links, "handle");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "handle");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // Handlers are removed before the platform pointer is cleared.
        set_platform(nullptr);
    }
    void init() { links.urls.clear(); }

    // The expected strings embed the fake platform's system and hardware lines, so version_info
    // has three lines: name and version, system, hardware.
    void texts()
    {
        // The running system's name, as the platform gives it.
        QCOMPARE(version_info(), "Corvel Explorer " + APP_VERSION + "\nDebian GNU/Linux 12 (bookworm)\nApple M1 Pro");
        QCOMPARE(report_subject(), "Corvel Explorer " + APP_VERSION + " - problem report");
        // The template is three headings, each followed by two empty lines, then the report
        // heading and the version lines.
        QCOMPARE(report_body(), QStringLiteral("What I did:\n\n\nWhat I expected:\n\n\nWhat happened:\n\n\n")
                                    + words().report_heading
                                    + "\nCorvel Explorer " + APP_VERSION + "\nDebian GNU/Linux 12 (bookworm)\nApple M1 Pro\n");
    }

    // The system line names the running system: macOS with its version on a
    // Mac, the distribution's own name (/etc/os-release) on Linux.
    void system_line()
    {
        // A real LinuxPlatform is used, so its name must match Qt's prettyProductName and, when
        // /etc/os-release is readable, the PRETTY_NAME value.
        LinuxPlatform linux;
        QCOMPARE(linux.system_name(), QSysInfo::prettyProductName());
        QFile release(QStringLiteral("/etc/os-release"));
        if (release.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : release.readAll().split('\n')) {
                if (line.startsWith("PRETTY_NAME="))
                    QCOMPARE(linux.system_name(), QString::fromUtf8(line.mid(12)).remove(QLatin1Char('"')));
            }
        }
        QVERIFY(!linux.system_name().startsWith(QStringLiteral("macOS")));
        MacPlatform mac;
        QCOMPARE(mac.system_name(), QStringLiteral("macOS ") + mac.mac_version());
        // The real platform is swapped in only for this one check, and the fake is restored before
        // `linux` goes out of scope, because later tests expect the fake's lines.
        set_platform(&linux);
        QCOMPARE(version_info().split(QLatin1Char('\n')).at(1), QSysInfo::prettyProductName());
        set_platform(&fake);
    }

    void mailto_encoding_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("encoded");
        // Spaces become %20, not +, and colon and line feed are escaped.
        QTest::newRow("blank, line feed, colon") << "What I did:\nx y" << "What%20I%20did%3A%0Ax%20y";
        QTest::newRow("unreserved kept") << "a-b.c_d~e" << "a-b.c_d~e";
        // Query delimiters are escaped so the body cannot end early or add fields to the query.
        QTest::newRow("query characters") << "a&b=c+d%e#f?g/h" << "a%26b%3Dc%2Bd%25e%23f%3Fg%2Fh";
        // é is encoded as its two UTF-8 bytes.
        QTest::newRow("utf-8") << QString::fromUtf8("caf\u00e9") << "caf%C3%A9";
    }
    void mailto_encoding()
    {
        QFETCH(QString, body);
        QFETCH(QString, encoded);
        const QUrl url = mailto_url(body);
        QCOMPARE(url.toString(QUrl::FullyEncoded),
                 QStringLiteral("mailto:") + SUPPORT_EMAIL +
                     "?subject=Corvel%20Explorer%20" + APP_VERSION + "%20-%20problem%20report&body=" + encoded);
        // Decoding the body field must give back the exact input.
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        QCOMPARE(url.path(), SUPPORT_EMAIL);
    }

    void default_draft_is_the_template()
    {
        // With no argument, the draft carries the unedited template.
        open_mail_draft();
        QCOMPARE(links.urls.size(), 1);
        QCOMPARE(QUrlQuery(links.urls[0]).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), report_body());
    }

    void links_lie_on_the_publisher_site()
    {
        QVERIFY(MANUAL_URL.endsWith(QStringLiteral("/corvel-explorer/docs")));
        QVERIFY(LICENCE_URL.endsWith(QStringLiteral("/corvel-explorer/terms")));
        QVERIFY(PRIVACY_URL.endsWith(QStringLiteral("/corvel-explorer/privacy")));
        // Cleared so that only this call's entry is compared.
        fake.log.clear();
        QString told;
        open_url(MANUAL_URL, [&told](const QString& message) { told = message; });
        QCOMPARE(fake.log, QStringList{"open_link " + MANUAL_URL});
        // On success, the failure callback is never called, so `told` stays empty.
        QCOMPARE(told, QString());
        // No browser: the user hears of it.
        fake.handoff_failure = "Cannot open " + MANUAL_URL + ": no web browser was found.";
        open_url(MANUAL_URL, [&told](const QString& message) { told = message; });
        // Reset before the comparison so that a failing compare does not leave the fake in a
        // failing state for later tests.
        fake.handoff_failure.reset();
        QCOMPARE(told, "Cannot open " + MANUAL_URL + ": no web browser was found.");
    }

    void about_box()
    {
        AboutDialog box;
        QCOMPARE(box.windowTitle(), QStringLiteral("About Corvel Explorer"));
        QCOMPARE(box.minimumWidth(), 380);
        QCOMPARE(label_texts(&box),
                 (QStringList{"Corvel Explorer", "Version " + APP_VERSION, PUBLISHER, LICENCE_LINE}));
        // Index 0 is the icon label and index 1 is the program name, following creation order.
        QLabel* name = box.findChildren<QLabel*>().at(1);
        QVERIFY(name->font().bold());
        // The name is drawn 6 points larger than the dialog's own font.
        QCOMPARE(name->font().pointSizeF(), box.font().pointSizeF() + 6);
        QVERIFY(name->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(box.findChildren<QLabel*>().at(0)->accessibleName(), QStringLiteral("Corvel Explorer icon"));
        QCOMPARE(button_texts(&box), QStringList{"Copy version info"});
        auto* close = box.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close);
        // Close being the default button means Enter closes the box.
        QVERIFY(close && close->isDefault());
        QCOMPARE(box.copy_button()->toolTip(), words().copy_version_tip);

        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        close->click();
        // Close rejects the dialog and hides it.
        QCOMPARE(box.result(), int(QDialog::Rejected));
        QVERIFY(!box.isVisible());
    }

    void copy_version_info_and_caption_comes_back()
    {
        AboutDialog box;
        // Cleared so that the comparison sees a fresh copy, not a leftover.
        QGuiApplication::clipboard()->clear();
        QElapsedTimer clock;
        clock.start();
        box.copy_button()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), version_info());
        QCOMPARE(box.copy_button()->text(), QStringLiteral("Copied"));
        QGuiApplication::clipboard()->clear();
        // A click while the caption still reads "Copied" still copies.
        box.copy_button()->click();  // a second click copies again
        QCOMPARE(QGuiApplication::clipboard()->text(), version_info());
        QTRY_COMPARE_WITH_TIMEOUT(box.copy_button()->text(), QStringLiteral("Copy version info"), 4000);
        // The timer started before the first click, so this proves the caption stays changed for
        // at least COPIED_MS after that click.
        QVERIFY2(clock.elapsed() >= COPIED_MS, qPrintable(QString::number(clock.elapsed())));
    }

    void report_dialog()
    {
        ReportDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Report a Problem"));
        QCOMPARE(dialog.minimumWidth(), 460);
        const QStringList labels = label_texts(&dialog);
        QCOMPARE(labels.size(), 2);
        // The support address is shown in bold through rich text.
        QCOMPARE(labels[0], QStringLiteral("Fill in the three headings, then send the report to <b>%1</b>.").arg(SUPPORT_EMAIL));
        QVERIFY(labels[1].startsWith(QStringLiteral("If Open Mail App does nothing")));
        QCOMPARE(dialog.editor()->toPlainText(), report_body());
        QCOMPARE(dialog.editor()->accessibleName(), QStringLiteral("Problem report"));
        QCOMPARE(dialog.editor()->minimumHeight(), 220);
        QCOMPARE(button_texts(&dialog), (QStringList{"Copy report", "Open Mail App"}));
        QVERIFY(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->isDefault());
    }

    void report_carries_what_the_user_typed()
    {
        ReportDialog dialog;
        QPlainTextEdit* editor = dialog.editor();
        // The new line is inserted at the end of the heading's line, so the template's following
        // newline comes after it.
        QTextCursor cursor = editor->document()->find(QStringLiteral("What happened:"));
        QVERIFY(!cursor.isNull());
        cursor.movePosition(QTextCursor::EndOfLine);
        cursor.insertText(QStringLiteral("\nThe window closed."));
        const QString edited = editor->toPlainText();
        QVERIFY(edited.contains(QStringLiteral("What happened:\nThe window closed.\n")));

        dialog.copy_button()->click();
        // The copy holds the subject, one empty line, then the edited body.
        QCOMPARE(QGuiApplication::clipboard()->text(), report_subject() + QStringLiteral("\n\n") + edited);
        QCOMPARE(dialog.copy_button()->text(), QStringLiteral("Copied"));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.copy_button()->text(), QStringLiteral("Copy report"), 4000);

        // The draft carries the user's edited text, not the template.
        dialog.mail_button()->click();
        QCOMPARE(links.urls.size(), 1);
        QCOMPARE(QUrlQuery(links.urls[0]).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), edited);
        QCOMPARE(QUrlQuery(links.urls[0]).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), report_subject());
    }

    void program_icon()
    {
        const QPixmap pm = app_pixmap(64);
        // With an icon file, the pixmap is 64 by 64 device-independent pixels; without one, the
        // pixmap is null.
        if (app_icon_file()) {
            QCOMPARE(pm.deviceIndependentSize().toSize(), QSize(64, 64));
        } else {
            QVERIFY(pm.isNull());
            // The box keeps the icon's place.
            AboutDialog box;
            // An empty icon label still reserves 128 pixels of height.
            QCOMPARE(box.findChildren<QLabel*>().at(0)->minimumHeight(), 128);
        }
    }
};

CORVEL_TEST_MAIN(TestAbout)
#include "test_about.moc"
