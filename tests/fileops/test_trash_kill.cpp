// The program killed (kill -9) in the middle of a long move to the Trash and
// of Empty Trash: every file is then either in its place or in the Trash
// with its record. This test's own program plays the one killed: started
// again as "--child trash LIST" or "--child empty", it does that work in the
// same HOME until it is killed.
#include "fileops/trash.h"
#include "system/paths.h"
#include "system/services.h"
#include "testkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>

using namespace corvel;

namespace {

constexpr int FOLDERS = 60;
constexpr int FILES_EACH = 100;

QString trash_root() { return QFileInfo(TRASH()).path(); }

// The origin a record in the home Trash names ("" when it has none).
QString recorded_origin(const QString& name)
{
    QFile info(trash_root() + "/info/" + name + ".trashinfo");
    if (!info.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : info.readAll().split('\n'))
        if (line.startsWith("Path="))
            return QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(5)));
    return {};
}

int entries_in(const QString& folder)
{
    return static_cast<int>(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                   | QDir::NoDotAndDotDot).size());
}

// Every entry below `folder`, files and folders, as paths relative to it.
QStringList tree_of(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next().mid(folder.size() + 1));
    out.sort();
    return out;
}

// The child: does the work asked for, until it ends or is killed.
int child(const QString& what, const QString& list)
{
    if (what == QLatin1String("trash")) {
        QFile file(list);
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        QStringList targets;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                targets.append(QFile::decodeName(line));
        return trash_paths(targets).failure ? 1 : 0;
    }
    const auto names = _list_names(TRASH());
    if (!names)
        return 2;
    RemoveJob job(TRASH(), *names);
    job.start();
    job.wait();
    return job.errors().isEmpty() ? 0 : 1;
}

}  // namespace

class TestTrashKill : public QObject {
    Q_OBJECT

    QString work;

    // Starts this program as the child doing `what`, and kills it (SIGKILL)
    // as soon as `far_enough` holds.
    void run_and_kill(const QStringList& arguments, const std::function<bool()>& far_enough)
    {
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + arguments);
        QVERIFY(helper.waitForStarted(10000));
        // Looked at again every millisecond, so that the kill lands midway.
        QElapsedTimer clock;
        clock.start();
        while (!far_enough() && !helper.waitForFinished(1) && clock.elapsed() < 60000) {
        }
        const bool was_running = helper.state() != QProcess::NotRunning;
        helper.kill();
        QVERIFY(helper.waitForFinished(10000));
        if (!was_running)
            QSKIP("the work ended before the kill; this machine was too quick to catch it midway");
    }

private Q_SLOTS:
    void init()
    {
        work = test::home() + "/kill";
        QDir(work).removeRecursively();
        QDir(trash_root()).removeRecursively();
        QVERIFY(QDir().mkpath(work));
    }

    void killed_midway_through_a_move_to_the_trash()
    {
        QStringList targets;
        for (int d = 0; d < FOLDERS; ++d) {
            for (int f = 0; f < FILES_EACH; ++f) {
                const QString path = work + QStringLiteral("/d%1/f%2.txt").arg(d).arg(f);
                QVERIFY(test::write_file(path, "x"));
                targets.append(path);
            }
        }
        const QString list = test::sandbox_root() + "/targets.list";
        QVERIFY(test::write_file(list, QFile::encodeName(targets.join('\n'))));
        run_and_kill({"trash", list}, [] { return entries_in(TRASH()) >= FOLDERS * FILES_EACH / 4; });

        int in_place = 0;
        int in_trash = 0;
        QHash<QString, QString> trashed;  // origin -> Trash name
        for (const QString& name : QDir(TRASH()).entryList(QDir::Files | QDir::Hidden)) {
            const QString origin = recorded_origin(name);
            QVERIFY2(!origin.isEmpty(), qPrintable(name + " is in the Trash without its record"));
            trashed.insert(origin, name);
        }
        for (const QString& target : targets) {
            if (QFileInfo::exists(target)) {
                ++in_place;
                QVERIFY2(!trashed.contains(target), qPrintable(target));
            } else {
                QVERIFY2(trashed.contains(target), qPrintable(target + " is neither in place nor in the Trash"));
                ++in_trash;
            }
        }
        QCOMPARE(in_place + in_trash, targets.size());
        QVERIFY(in_trash > 0);
        QVERIFY(in_place > 0);
    }

    void killed_midway_through_empty_trash()
    {
        // Items in the Trash with their records, as this program puts them there.
        QStringList items;
        for (int d = 0; d < FOLDERS; ++d) {
            for (int f = 0; f < FILES_EACH; ++f)
                QVERIFY(test::write_file(work + QStringLiteral("/t%1/f%2.txt").arg(d).arg(f), "x"));
            items.append(work + QStringLiteral("/t%1").arg(d));
        }
        QCOMPARE(trash_paths(items).pairs.size(), FOLDERS);
        const QStringList before = tree_of(TRASH());
        const int total = static_cast<int>(before.size());
        run_and_kill({"empty", {}}, [total] { return tree_of(TRASH()).size() <= total * 3 / 4; });

        const QStringList after = tree_of(TRASH());
        QVERIFY(after.size() < total);
        QVERIFY(!after.isEmpty());
        for (const QString& entry : after) {
            // What is left was there before, and its item keeps its record.
            QVERIFY2(before.contains(entry), qPrintable(entry));
            const QString item = entry.section('/', 0, 0);
            QVERIFY2(!recorded_origin(item).isEmpty(), qPrintable(item + " lost its record"));
        }
    }
};

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        // The parent's HOME and settings; no sandbox of its own.
        QCoreApplication app(argc, argv);
        return child(QString::fromLocal8Bit(argv[2]), argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
    }
    corvel::test::Sandbox sandbox;
    QApplication app(argc, argv);
    sandbox.after_app();
    TestTrashKill tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_trash_kill.moc"
