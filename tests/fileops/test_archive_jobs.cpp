// Compress and Extract as the window runs them: names of what they make, the
// warnings, the progress dialog and Cancel. Jobs outliving their window or
// the event loop are tested once for every kind of job, on the runner
// (tests/dialogs/test_job_runner.cpp).
#include "archive_support.h"
#include "jobkit.h"

#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>

#include <sys/stat.h>

#include <atomic>

using namespace corvel;
using namespace corvel::test;

namespace {

// Lists an archive's member names as Python's zipfile reads them, sorted, so the tests check what
// another reader sees; folder entries keep their trailing "/", and empty pieces from the final
// newline are skipped.
QStringList members_in(const QString& zip)
{
    const ToolRun r = run_tool(QStringLiteral("python3"),
                               {QStringLiteral("-c"),
                                QStringLiteral("import sys, zipfile\nfor n in sorted(zipfile.ZipFile(sys.argv[1]).namelist()): print(n)"),
                                zip});
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

// Runs Compress and Extract through compress() and extract() with a window as parent, and reads
// each warning back from _answers.
class TestArchiveJobs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void compress_names_data();
    void compress_names();
    void compress_with_nothing_to_pack();
    void extract_beside_an_existing_folder();
    void extract_refusals_data();
    void extract_refusals();
    void a_large_directory_is_read_by_the_job();
    void progress_dialog_data();
    void progress_dialog();
    void eleven_failures_show_ten_lines();
    void cancel_leaves_nothing_data();
    void cancel_leaves_nothing();

private:
    // The parent of the workers the jobs create (compress_names checks it); made and shown in
    // init, deleted in cleanup.
    QWidget* _window = nullptr;
    // Records each question asked as kind, title, text and a fourth field; reset in init so every
    // test counts from zero.
    FakeQuestions _answers;
};

void TestArchiveJobs::init()
{
    _answers.reset();
    _window = new QWidget;
    _window->show();
}

void TestArchiveJobs::cleanup()
{
    delete _window;
    _window = nullptr;
    // Waits, after the window is gone, until no job runs, so a job of one test cannot write into
    // the next test's folders or answers.
    QTRY_COMPARE(running_jobs(), 0);
}

void TestArchiveJobs::compress_names_data()
{
    // Each entry is made under a fresh root: a path ending in "/" as a folder with nothing in it,
    // any other as a file holding its own relative path.
    QTest::addColumn<QStringList>("files");      // a trailing "/" makes a folder
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("names");

    // "report.zip" is taken, so " (2)" goes before the extension; the member is named by the file
    // alone.
    QTest::newRow("report.pdf beside report.zip")
        << QStringList{"report.pdf", "report.zip"} << QStringList{"report.pdf"} << "report (2).zip"
        << QStringList{"report.pdf"};
    QTest::newRow("a folder keeps its whole name")
        << QStringList{"backup.old/x.txt"} << QStringList{"backup.old"} << "backup.old.zip"
        << QStringList{"backup.old/x.txt"};
    QTest::newRow("a trailing separator")
        << QStringList{"backup.old/x.txt"} << QStringList{"backup.old/"} << "backup.old.zip"
        << QStringList{"backup.old/x.txt"};
    // Only the last extension goes: notes.tar.gz gives notes.tar, then notes.tar.zip.
    QTest::newRow("a file loses its last extension")
        << QStringList{"notes.tar.gz"} << QStringList{"notes.tar.gz"} << "notes.tar.zip" << QStringList{"notes.tar.gz"};
    // The archive lands in the first item's folder as Archive.zip, and each member is named from
    // its item's own folder, so b/Two/t.txt becomes Two/t.txt; Python's sort puts "Two/t.txt"
    // before "one.txt" because capitals sort first.
    QTest::newRow("two items in different folders")
        << QStringList{"a/one.txt", "b/Two/t.txt"} << QStringList{"a/one.txt", "b/Two"} << "a/Archive.zip"
        << QStringList{"Two/t.txt", "one.txt"};
    // The name comes from report.pdf, the first source that exists, not from gone.txt, which is
    // selected first.
    QTest::newRow("missing sources are left out")
        << QStringList{"report.pdf"} << QStringList{"gone.txt", "report.pdf"} << "report.zip"
        << QStringList{"report.pdf"};
    // "Photos/In/" gets no entry of its own, since it holds Deeper; only folders holding nothing
    // become folder entries.
    QTest::newRow("hidden files packed, empty folders kept as folder entries")
        << QStringList{"Photos/.hidden", "Photos/Empty/", "Photos/In/Deeper/"} << QStringList{"Photos"}
        << "Photos.zip" << QStringList{"Photos/.hidden", "Photos/Empty/", "Photos/In/Deeper/"};
}

void TestArchiveJobs::compress_names()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, selection);
    QFETCH(QString, archive);
    QFETCH(QStringList, names);
    const QString root = fresh_dir(QStringLiteral("names"));
    for (const QString& f : files) {
        if (f.endsWith(QLatin1Char('/')))
            QDir().mkpath(root + QLatin1Char('/') + f);
        else
            write_file(root + QLatin1Char('/') + f, f.toUtf8());
    }
    QStringList sources;
    for (const QString& s : selection)
        sources.append(root + QLatin1Char('/') + s);

    QStringList made;
    QPointer<ZipWorker> worker = compress(_window, sources, [&made](const QString& path) { made.append(path); });
    QVERIFY(worker);
    // The job runs in the background; the event loop is polled for up to 30 seconds until the
    // callback has run once.
    QTRY_COMPARE_WITH_TIMEOUT(made.size(), 1, 30000);
    QCOMPARE(made.first(), root + QLatin1Char('/') + archive);
    QCOMPARE(members_in(made.first()), names);
    QVERIFY(worker->parent() == _window);
}

void TestArchiveJobs::compress_with_nothing_to_pack()
{
    const QString root = fresh_dir(QStringLiteral("nothing"));
    QDir().mkpath(root + QStringLiteral("/Empty/Inner"));
    bool called = false;
    const auto done = [&called](const QString&) { called = true; };
    // A folder holding only empty folders is nothing to compress, though empty folders inside a
    // selection with files are packed: no worker, one warning.
    QVERIFY(!compress(_window, {root + QStringLiteral("/Empty")}, done));
    QCOMPARE(_answers.asked, (QList<Asked>{{"warn", "Compress", "There is nothing to compress.", {}}}));
    // No selected path exists: no job and no message.
    QVERIFY(!compress(_window, {root + QStringLiteral("/gone")}, done));
    // Still one: the missing path added no question.
    QCOMPARE(_answers.asked.size(), 1);
    QVERIFY(!called);
    // Neither call left an archive in root.
    QCOMPARE(QDir(root).entryList(QDir::Files), QStringList());
}

void TestArchiveJobs::extract_beside_an_existing_folder()
{
    const QString root = fresh_dir(QStringLiteral("beside"));
    QVERIFY(build_zip(root + QStringLiteral("/photos.zip"),
                      {QJsonObject{{"name", "pics/"}}, QJsonObject{{"name", "pics/a.jpg"}, {"data", "jpeg"}},
                       QJsonObject{{"name", "pics/b.jpg"}, {"data", "more"}}}));
    // The archive would unpack into "photos", which exists, so the output becomes "photos (2)" and
    // mine.txt stays as it was.
    write_file(root + QStringLiteral("/photos/mine.txt"), "untouched");
    QStringList made;
    QVERIFY(extract(_window, root + QStringLiteral("/photos.zip"), [&made](const QString& p) { made.append(p); }));
    QTRY_COMPARE_WITH_TIMEOUT(made.size(), 1, 30000);
    QCOMPARE(made.first(), root + QStringLiteral("/photos (2)"));
    QCOMPARE(tree_of(made.first()), (QMap<QString, QByteArray>{{"pics/a.jpg", "jpeg"}, {"pics/b.jpg", "more"}}));
    QCOMPARE(tree_of(root + QStringLiteral("/photos")), (QMap<QString, QByteArray>{{"mine.txt", "untouched"}}));
}

void TestArchiveJobs::extract_refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable_as_file");
    // The first two rows are refused before any job starts (no worker); the last two pass that
    // check as files and fail only when the job reads the directory.
    QTest::newRow("not a zip") << "notes.txt" << QByteArray("text") << "This is not a .zip file." << false;
    QTest::newRow("a folder named .zip") << "dir.zip/" << QByteArray() << "This is not a .zip file." << false;
    // A local header signature followed by other bytes still has no central directory.
    QTest::newRow("no zip directory") << "broken.zip" << QByteArray("PK\x03\x04 cut short")
                                      << "Cannot read the zip:\nno zip directory found" << true;
    QTest::newRow("empty file") << "empty.zip" << QByteArray() << "Cannot read the zip:\nno zip directory found"
                                << true;
}

void TestArchiveJobs::extract_refusals()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(QString, text);
    QFETCH(bool, readable_as_file);
    const QString root = fresh_dir(QStringLiteral("refusals"));
    const QString path = root + QLatin1Char('/') + name;
    if (name.endsWith(QLatin1Char('/')))
        QDir().mkpath(path);
    else
        write_file(path, contents);
    bool called = false;
    QPointer<UnzipWorker> worker = extract(_window, path, [&called](const QString&) { called = true; });
    // Reading the archive's directory is the job's work, so that a large one
    // never holds up the window: a damaged archive is reported when it ends.
    QCOMPARE(worker.isNull(), !readable_as_file);
    // Exactly one warning either way; QTRY waits for the one a job gives when it ends.
    QTRY_COMPARE(_answers.asked.size(), 1);
    QCOMPARE(_answers.asked.first().kind, QStringLiteral("warn"));
    QCOMPARE(_answers.asked.first().title, QStringLiteral("Extract"));
    QVERIFY2(_answers.asked.first().text.startsWith(text), qPrintable(_answers.asked.first().text));
    QTRY_COMPARE(running_jobs(), 0);
    QVERIFY(!called);
    // Only the input remains: no output folder was left behind.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

void TestArchiveJobs::a_large_directory_is_read_by_the_job()
{
    // Reading the directory of an archive of very many entries takes a
    // while: extract starts the job at once, its progress window and Cancel
    // are there from the start, and a cancelled job leaves nothing.
    const QString root = fresh_dir(QStringLiteral("large"));
    const QString zip = root + QStringLiteral("/many.zip");
    // 100000 empty entries across 100 folders make a directory slow enough to read that Cancel can
    // be pressed first.
    const ToolRun made = run_tool(QStringLiteral("python3"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("import sys, zipfile\n"
                                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                  "    for i in range(100000): z.writestr('d%d/f%d.txt' % (i % 100, i), '')\n"),
                                   zip});
    QCOMPARE(made.code, 0);
    bool called = false;
    QPointer<UnzipWorker> worker = extract(_window, zip, [&called](const QString&) { called = true; });
    QVERIFY(worker);
    // The job counts as running as soon as extract returns, before its directory has been read.
    QCOMPARE(running_jobs(), 1);
    QProgressDialog* dialog = job_dialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->labelText(), QStringLiteral("Extracting..."));
    // Presses the dialog's own button, as the user would.
    dialog->findChild<QPushButton*>()->click();
    QTRY_COMPARE_WITH_TIMEOUT(running_jobs(), 0, 60000);
    QVERIFY(!called);
    QVERIFY(_answers.asked.isEmpty());
    // No "many" folder, no question and no callback: cancelling while the directory is read is
    // silent.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"many.zip"});
}

void TestArchiveJobs::progress_dialog_data()
{
    QTest::addColumn<QString>("kind");
    // True packs three empty files, false three files of one MiB each.
    QTest::addColumn<bool>("empty_files");
    QTest::newRow("compress, empty files") << "compress" << true;
    QTest::newRow("extract, empty files") << "extract" << true;
    QTest::newRow("compress, three MiB") << "compress" << false;
    QTest::newRow("extract, three MiB") << "extract" << false;
}

void TestArchiveJobs::progress_dialog()
{
    QFETCH(QString, kind);
    QFETCH(bool, empty_files);
    const QString root = fresh_dir(QStringLiteral("progress"));
    const QString folder = root + QStringLiteral("/Things");
    for (const char* n : {"a.txt", "b.txt", "c.txt"})
        write_file(folder + QLatin1Char('/') + QLatin1String(n), empty_files ? QByteArray() : random_bytes(1048576));
    const QString zip = root + QStringLiteral("/Things.zip");
    // The source folder is removed after packing so extraction can use the name "Things" instead
    // of "Things (2)".
    if (kind == QLatin1String("extract")) {
        QCOMPARE(run_zip(_files_under(folder), zip).made, zip);
        QDir(folder).removeRecursively();
    }

    QStringList made;
    const auto done = [&made](const QString& p) { made.append(p); };
    // Both workers are QThread subclasses; casting both branches gives the conditional one type.
    QThread* worker = kind == QLatin1String("compress") ? static_cast<QThread*>(compress(_window, {folder}, done))
                                                        : static_cast<QThread*>(extract(_window, zip, done));
    QVERIFY(worker);
    QProgressDialog* dialog = job_dialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Corvel Explorer"));
    // The bar counts zip::BAR_STEPS steps, whatever the byte total.
    QCOMPARE(dialog->maximum(), zip::BAR_STEPS);
    QCOMPARE(dialog->minimumDuration(), 400);
    QProgressBar* bar = dialog->findChild<QProgressBar*>();
    QVERIFY(bar);
    QList<int> values;
    QStringList labels;
    // Reports are coalesced: what the window shows is read each time its bar moves.
    connect(bar, &QProgressBar::valueChanged, this, [&values, &labels, dialog](int v) {
        values.append(v);
        labels.append(dialog->labelText());
    });

    QTRY_COMPARE_WITH_TIMEOUT(made.size(), 1, 30000);
    // The bar reached its end at least once and never went past it.
    QVERIFY2(values.contains(zip::BAR_STEPS), qPrintable(QString::number(values.size())));
    for (int v : std::as_const(values))
        QVERIFY(v <= zip::BAR_STEPS);
    QVERIFY(!labels.isEmpty());
    const QString title = kind == QLatin1String("compress") ? QStringLiteral("Compressing...") : QStringLiteral("Extracting...");
    // Three empty files are shown with a total of "1 bytes", not 0.
    const QString whole = empty_files ? QStringLiteral("1 bytes") : QStringLiteral("3.0 MB");
    // Every label is the title, the current file's name, then "<done> of <total>".
    const QRegularExpression form(QRegularExpression::escape(title) + QStringLiteral("\n[abc]\\.txt\n.+ of ")
                                  + QRegularExpression::escape(whole));
    for (const QString& label : std::as_const(labels))
        QVERIFY2(form.match(label).hasMatch(), qPrintable(label));
    if (!empty_files)
        QVERIFY(labels.last().contains(QStringLiteral("3.0 MB of 3.0 MB")));
}

void TestArchiveJobs::eleven_failures_show_ten_lines()
{
    const QString root = fresh_dir(QStringLiteral("eleven"));
    const QString folder = root + QStringLiteral("/Pipes");
    write_file(folder + QStringLiteral("/real.txt"), "real");
    for (int i = 1; i <= 11; ++i) {
        // Eleven named pipes, pipe01 to pipe11, padded to two digits so each matches the line
        // pattern below.
        const QString pipe = folder + QStringLiteral("/pipe%1").arg(i, 2, 10, QLatin1Char('0'));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    }
    QStringList made;
    QVERIFY(compress(_window, {folder}, [&made](const QString& p) { made.append(p); }));
    QTRY_COMPARE_WITH_TIMEOUT(made.size(), 1, 30000);
    QCOMPARE(_answers.asked.size(), 1);
    QCOMPARE(_answers.asked.first().kind, QStringLiteral("warn"));
    QCOMPARE(_answers.asked.first().title, QStringLiteral("Compress"));
    const QStringList lines = _answers.asked.first().text.split(QLatin1Char('\n'));
    // Eleven failures give a warning of ten lines, one "pipeNN: not a regular file" each.
    QCOMPARE(lines.size(), 10);
    for (const QString& line : lines)
        QVERIFY2(QRegularExpression(QStringLiteral("^pipe\\d\\d: not a regular file$")).match(line).hasMatch(),
                 qPrintable(line));
    // The pipes are left out, yet the job ends with an archive of the one regular file.
    QCOMPARE(members_in(made.first()), QStringList({"Pipes/real.txt"}));
}

void TestArchiveJobs::cancel_leaves_nothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("compress") << "compress";
    QTest::newRow("extract") << "extract";
}

void TestArchiveJobs::cancel_leaves_nothing()
{
    QFETCH(QString, kind);
    const QString root = fresh_dir(QStringLiteral("cancel"));
    const QString folder = root + QStringLiteral("/Data");
    // Twelve files of 2 MiB, each from a different seed, so the job makes several reports.
    for (int i = 0; i < 12; ++i)
        write_file(folder + QStringLiteral("/part%1.bin").arg(i), random_bytes(2 * 1048576, i + 1));
    const QString zip = root + QStringLiteral("/Data.zip");
    if (kind == QLatin1String("extract")) {
        QCOMPARE(run_zip(_files_under(folder), zip).made, zip);
        QDir(folder).removeRecursively();
    }
    // After Cancel the root must list exactly this again: no Data.zip for compress, no Data folder
    // for extract.
    const QStringList before = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    bool called = false;
    const auto done = [&called](const QString&) { called = true; };
    JobResult result;
    bool cancelled = false;
    // Receiver of the connections below; destroyed at the end of the test, it drops them before
    // the captured locals go.
    QObject context;
    // The job waits at its second report (the first has gone to the
    // window) until Cancel has been pressed: a short job on a fast disk
    // would otherwise end before the press.
    QSemaphore pressed;
    // Counted on the job's thread, hence atomic.
    std::atomic<int> reports{0};
    detail::set_report_hook([&pressed, &reports](Job*, qint64, const QString&) {
        // fetch_add gives the old count, 0 then 1, so only the second report waits, at most 20
        // seconds.
        if (reports.fetch_add(1) == 1)
            (void)pressed.tryAcquire(1, 20000);
    });
    const auto unhook = qScopeGuard([] { detail::set_report_hook({}); });
    // Runs in the window's thread on the first progress signal: presses Cancel once, then releases
    // the job held at its second report.
    const auto on_progress = [&cancelled, &pressed, this](qint64, qint64, const QString&) {
        if (!cancelled) {
            cancelled = true;
            // The dialog's own button, as the user presses it.
            job_dialog()->findChild<QPushButton*>()->click();
            pressed.release();
        }
    };
    // The first member marks the job as finished, ending the wait below.
    const auto on_finished = [&result](const QString& made, const QStringList& errors) {
        result = {true, made, errors};
    };
    if (kind == QLatin1String("compress")) {
        ZipWorker* w = compress(_window, {folder}, done);
        QVERIFY(w);
        connect(w, &ZipWorker::progress, &context, on_progress);
        connect(w, &ZipWorker::finished_zip, &context, on_finished);
    } else {
        UnzipWorker* w = extract(_window, zip, done);
        QVERIFY(w);
        connect(w, &UnzipWorker::progress, &context, on_progress);
        connect(w, &UnzipWorker::finished_unzip, &context, on_finished);
    }
    QTRY_VERIFY_WITH_TIMEOUT(result.done, 60000);
    QVERIFY(cancelled);
    // A cancelled job reports no archive or folder made and no errors.
    QCOMPARE(result.made, QString());
    QVERIFY(result.errors.isEmpty());
    // Lets any queued completion callback run before checking that none was called.
    QCoreApplication::processEvents();
    QVERIFY(!called);
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

CORVEL_TEST_MAIN(TestArchiveJobs)
#include "test_archive_jobs.moc"
