// Compress and Extract run from a window on a real selection: the result is
// selected in the pane and named in the status bar.
#include "app/mainwindow.h"
#include "archive_support.h"
#include "jobkit.h"
#include "windowkit.h"
#include "pane/views.h"

#include <QAction>
#include <QStatusBar>

using namespace corvel;
using namespace corvel::test;

// Qt test class for the Compress and Extract actions: each test gets a fresh window on a freshly
// built folder from init(), which cleanup() deletes again.
class TestArchiveWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void compress_the_selection();
    void extract_the_selection();
    void extract_choices_data();
    void extract_choices();
    void menu_with_nothing_selected();

private:
    // Sandbox folder shown by the window; it is wiped and rebuilt before every test.
    QString _folder;
    MainWindow* _window = nullptr;
    // Records each question the window asks; tests compare its asked list, so it is reset in
    // init() to hold only the current test's questions.
    FakeQuestions _answers;
};

// Builds report.txt, Folder/inside.txt, a.zip and b.zip, then opens the window on that folder.
void TestArchiveWindow::init()
{
    _answers.reset();
    _folder = sandbox_root() + QStringLiteral("/win");
    QDir(_folder).removeRecursively();
    write_file(_folder + QStringLiteral("/report.txt"), "report");
    write_file(_folder + QStringLiteral("/Folder/inside.txt"), "inside");
    QVERIFY(build_zip(_folder + QStringLiteral("/a.zip"), {QJsonObject{{"name", "x.txt"}, {"data", "from a"}}}));
    QVERIFY(build_zip(_folder + QStringLiteral("/b.zip"), {QJsonObject{{"name", "y.txt"}, {"data", "from b"}}}));
    _window = new MainWindow(_folder);
    _window->show();
    // Waits for the pane to list all four entries, so no test acts on a half-loaded pane.
    QTRY_COMPARE(shown_rows(_window->pane()), 4);
}

void TestArchiveWindow::cleanup()
{
    // Deleting the window here lets the next init() build a new one on a rebuilt folder.
    delete _window;
    _window = nullptr;
}

void TestArchiveWindow::compress_the_selection()
{
    FilePane* pane = _window->pane();
    const QStringList chosen = {_folder + QStringLiteral("/report.txt"), _folder + QStringLiteral("/Folder")};
    pane->select_paths(chosen);
    QCOMPARE(pane->selected_paths().size(), 2);
    // The action only starts a background job, so exactly one job runs right after the trigger.
    _window->act_compress->trigger();
    QCOMPARE(running_jobs(), 1);
    const QString made = _folder + QStringLiteral("/Archive.zip");
    // The job ends by selecting the new archive; the wait allows up to 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(pane->selected_paths(), QStringList({made}), 30000);
    QCOMPARE(_window->statusBar()->currentMessage(), QStringLiteral("Made Archive.zip"));
    // Unpacks into win-check, outside the window's folder, so the pane's listing stays as it was.
    const QString out = sandbox_root() + QStringLiteral("/win-check");
    QDir(out).removeRecursively();
    QCOMPARE(run_unzip(made, out).made, out);
    QCOMPARE(tree_of(out), (QMap<QString, QByteArray>{{"report.txt", "report"}, {"Folder/inside.txt", "inside"}}));
}

void TestArchiveWindow::extract_the_selection()
{
    FilePane* pane = _window->pane();
    pane->select_paths({_folder + QStringLiteral("/a.zip")});
    _window->act_extract->trigger();
    QCOMPARE(running_jobs(), 1);
    // The extract folder is named after the archive without its suffix: a.zip gives a.
    const QString made = _folder + QStringLiteral("/a");
    QTRY_COMPARE_WITH_TIMEOUT(pane->selected_paths(), QStringList({made}), 30000);
    QCOMPARE(_window->statusBar()->currentMessage(), QStringLiteral("Extracted to a"));
    QCOMPARE(tree_of(made), (QMap<QString, QByteArray>{{"x.txt", "from a"}}));
}

// Each row gives the selected names, the one question expected (its text and kind) and the folders
// expected afterwards.
void TestArchiveWindow::extract_choices_data()
{
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("made");
    QTest::newRow("nothing selected") << QStringList{} << "Pick a .zip file to extract."
                                      << "warn" << QStringList{};
    QTest::newRow("no zip among them") << QStringList{"report.txt", "Folder"} << "Pick a .zip file to extract."
                                       << "warn" << QStringList{};
    // With two zips selected, only the first, a.zip, is extracted and the user is told so.
    QTest::newRow("two zips") << QStringList{"report.txt", "a.zip", "b.zip"} << "One zip at a time. Extracting a.zip."
                              << "inform" << QStringList{"a"};
}

void TestArchiveWindow::extract_choices()
{
    QFETCH(QStringList, targets);
    QFETCH(QString, text);
    QFETCH(QString, kind);
    QFETCH(QStringList, made);
    QStringList paths;
    for (const QString& t : targets)
        paths.append(_folder + QLatin1Char('/') + t);
    // Calls the handler directly with the paths, so the pane's selection plays no part.
    _window->_do_extract(paths);
    QCOMPARE(_answers.asked.size(), 1);
    QCOMPARE(_answers.asked.first(), (Asked{kind, "Extract", text, {}}));
    if (!made.isEmpty()) {
        // Only rows that extract start a job; warn rows have nothing to wait for.
        QTRY_COMPARE_WITH_TIMEOUT(_window->statusBar()->currentMessage(), QStringLiteral("Extracted to a"), 30000);
    }
    QStringList folders = QDir(_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Drops the folder made by init(), leaving only folders the extraction made.
    folders.removeAll(QStringLiteral("Folder"));
    QCOMPARE(folders, made);
}

void TestArchiveWindow::menu_with_nothing_selected()
{
    QVERIFY(_window->pane()->selected_paths().isEmpty());
    _window->act_compress->trigger();
    // An empty selection starts no compress job, and the expected questions below show it asks
    // nothing either.
    QCOMPARE(running_jobs(), 0);
    _window->act_extract->trigger();
    QCOMPARE(_answers.asked, (QList<Asked>{{"warn", "Extract", "Pick a .zip file to extract.", {}}}));
    QCOMPARE(running_jobs(), 0);
    QStringList entries = QDir(_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Sorting fixes the order for the comparison.
    entries.sort();
    QCOMPARE(entries, QStringList({"Folder", "a.zip", "b.zip", "report.txt"}));
}

CORVEL_TEST_MAIN(TestArchiveWindow)
#include "test_archive_window.moc"
