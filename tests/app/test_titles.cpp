// Every box and dialog the window opens carries its own title, and none is
// titled with the program's file name: the boxes through the question
// interface (a fake here), the dialogs as widgets.
#include "app/mainwindow.h"
#include "dialogs/about.h"
#include "dialogs/app_chooser.h"
#include "dialogs/properties.h"
#include "pane/views.h"
#include "system/services.h"
#include "fake_platform.h"
#include "fake_questions.h"
#include "testkit.h"

#include <QDir>
#include <QFile>

using namespace corvel;

// Each row of boxes starts from a fresh tree of a.txt and an empty sub folder and a new window,
// then runs one action. It checks that the first question of the expected kind that the fake
// records has the expected title, and that no question of any kind was titled APP_ID. dialogs
// builds each dialog without showing it and reads only its window title.
class TestTitles : public QObject {
    Q_OBJECT
private:
    // Installed in initTestCase and removed in cleanupTestCase; boxes clears its two failure
    // fields before every row, so a failure set for one row never reaches the next.
    FakePlatform fake;
    QString root;

    // A relative path that ends in '/' is made as a folder, any other as a file holding data;
    // either way the full path is returned. Example: make("sub/") runs mkpath on root + "/sub/"
    // and returns that string, trailing slash included.
    QString make(const QString& relative, const QByteArray& data = "x")
    {
        const QString path = root + QLatin1Char('/') + relative;
        if (relative.endsWith(QLatin1Char('/')))
            QDir().mkpath(path);
        else
            test::write_file(path, data);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        root = test::sandbox_root() + QStringLiteral("/titles");
        set_platform(&fake);
    }
    void cleanupTestCase() { set_platform(nullptr); }

    // act picks the branch in boxes, kind the sort of question the fake must have recorded, title
    // what that question must be titled; the warnings about folders and links are expected to
    // carry the program's name.
    void boxes_data()
    {
        QTest::addColumn<QString>("act");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("a folder that is not there") << "navigate" << "warn" << "Corvel Explorer";
        QTest::newRow("a folder into itself") << "into itself" << "warn" << "Corvel Explorer";
        QTest::newRow("a link the system cannot open") << "link" << "warn" << "Corvel Explorer";
        QTest::newRow("name taken on paste") << "conflict" << "conflict" << "Replace or Skip Files";
        QTest::newRow("rename") << "rename" << "text" << "Rename";
        QTest::newRow("new folder") << "new folder" << "text" << "New Folder";
        QTest::newRow("new text document") << "new file" << "text" << "New Text Document";
        QTest::newRow("nothing to compress") << "compress" << "warn" << "Compress";
        QTest::newRow("no zip to extract") << "extract" << "warn" << "Extract";
        QTest::newRow("delete permanently") << "delete" << "confirm" << "Delete permanently";
        QTest::newRow("the Trash refuses") << "trash fails" << "warn" << "Move to Trash failed";
        QTest::newRow("empty the Trash") << "empty trash" << "confirm" << "Empty Trash";
        QTest::newRow("restore to a folder") << "restore to" << "folder" << "Restore to";
        QTest::newRow("always open with") << "always" << "confirm" << "Always open with";
        QTest::newRow("open with another application") << "other app" << "app" << "Choose an app";
    }

    void boxes()
    {
        QFETCH(QString, act);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        // Wiping root first means each row sees only what this row makes, whatever an earlier row
        // left behind.
        QDir(root).removeRecursively();
        const QString file = make(QStringLiteral("a.txt"));
        make(QStringLiteral("sub/"));
        fake.trash_failure.reset();
        fake.handoff_failure.reset();
        MainWindow w(root);
        test::FakeQuestions answers;
        if (act == QLatin1String("navigate")) {
            w.navigate(root + QStringLiteral("/nothing"));
        } else if (act == QLatin1String("into itself")) {
            // A folder dropped into itself as a copy is one of the rows that must end in a
            // warning.
            w._on_files_dropped({root + QStringLiteral("/sub")}, root + QStringLiteral("/sub"), Transfer::Copy);
        } else if (act == QLatin1String("link")) {
            fake.handoff_failure = QStringLiteral("No browser.");
            w._open_link(QStringLiteral("https://example.org/"));
        } else if (act == QLatin1String("conflict")) {
            // A file of the same name already in sub makes the copy below meet a name that is
            // taken.
            make(QStringLiteral("sub/a.txt"));
            answers.conflict.reset();  // the user gives up
            w._on_files_dropped({file}, root + QStringLiteral("/sub"), Transfer::Copy);
        } else if (act == QLatin1String("rename")) {
            w._do_rename(file, false);
        } else if (act == QLatin1String("new folder")) {
            w.new_folder();
        } else if (act == QLatin1String("new file")) {
            w.new_text_file();
        } else if (act == QLatin1String("compress")) {
            // sub is empty here, which is what the row calls nothing to compress.
            w._do_compress({root + QStringLiteral("/sub")});
        } else if (act == QLatin1String("extract")) {
            // a.txt holds a single byte and is no zip, so extracting it must end in a warning.
            w._do_extract({file});
        } else if (act == QLatin1String("delete")) {
            w._do_delete({file}, true);
        } else if (act == QLatin1String("trash fails")) {
            fake.trash_failure = QStringLiteral("The Trash is full.");
            w._do_delete({file}, false);
        } else if (act == QLatin1String("empty trash")) {
            // Something must lie in the Trash for Empty Trash to ask at all; it is removed
            // afterwards so the Trash holds nothing from this row.
            QVERIFY(test::write_file(TRASH() + QStringLiteral("/old.txt"), "x"));
            w.empty_trash();
            QFile::remove(TRASH() + QStringLiteral("/old.txt"));
        } else if (act == QLatin1String("restore to")) {
            const QString trashed = TRASH() + QStringLiteral("/kept.txt");
            QVERIFY(test::write_file(trashed, "x"));
            // The true argument asks for Restore to, which asks for a folder first.
            w._do_restore({trashed}, true);
            QFile::remove(trashed);
        } else if (act == QLatin1String("always")) {
            w._set_default_app(file, QStringLiteral("/apps/v.desktop"), QStringLiteral("Viewer"));
        } else if (act == QLatin1String("other app")) {
            w._choose_other_app(file);
        } else {
            // Guards the data table: an act spelled with no branch fails the row instead of
            // passing with nothing checked.
            QFAIL("no such act");
        }
        // Some questions are asked only once events run, so this polls until one of the expected
        // kind appears; only the first of that kind is compared.
        QTRY_VERIFY(!answers.of(kind).isEmpty());
        QCOMPARE(answers.of(kind).first().title, title);
        for (const test::Asked& asked : std::as_const(answers.asked))
            QVERIFY2(asked.title != APP_ID, qPrintable(asked.kind));
    }

    // Each dialog is built as a temporary and never shown; only the title it sets on construction
    // is compared.
    void dialogs()
    {
        const QString file = make(QStringLiteral("b.txt"));
        QCOMPARE(PropertiesDialog(QStringList{file}).windowTitle(), QStringLiteral("Properties"));
        QCOMPARE(AboutDialog().windowTitle(), QStringLiteral("About Corvel Explorer"));
        QCOMPARE(ReportDialog().windowTitle(), QStringLiteral("Report a Problem"));
        QCOMPARE(AppChooser(file).windowTitle(), QStringLiteral("Choose an app"));
    }
};

CORVEL_TEST_MAIN(TestTitles)
#include "test_titles.moc"
