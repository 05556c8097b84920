// Undo of a move, as the window carries it out after Ctrl+Z: a move entry
// for every entry now in MOVED (each came from FORMER under the same name)
// is pushed on a window's undo history, then undo_last runs it on its job
// and the program waits for the result.
//   bench_undo MOVED FORMER
// Prints the seconds from undo_last to the result on standard output (the
// entry is made, and the window shown, before the clock starts), and tells
// them as inside.h says. Exits 0
// when every item is back in FORMER without a problem.
#include "inside.h"
#include "no_questions.h"
#include "app/mainwindow.h"
#include "dialogs/job_runner.h"
#include "dialogs/questions.h"
#include "system/paths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStatusBar>

#include <atomic>
#include <cstdio>

using namespace corvel;

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_undo MOVED FORMER\n");
        return 2;
    }
    QApplication app(argc, argv);
    bench::NoQuestions answers;
    const QString moved = absolute_path(QString::fromLocal8Bit(argv[1]));
    const QString former = absolute_path(QString::fromLocal8Bit(argv[2]));
    const QStringList names = QDir(moved).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QList<PathPair> pairs;
    pairs.reserve(names.size());
    for (const QString& name : names)
        pairs.append({former + QLatin1Char('/') + name, moved + QLatin1Char('/') + name});

    // The window shows another folder, as after the move the user undoes.
    MainWindow window(QDir::tempPath());
    window.show();
    window.undo_stack.push_move(pairs);
    window._refresh_undo_action();
    QCoreApplication::processEvents();

    // The result is told in the status bar: that is the end.
    QEventLoop loop;
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged, &loop, [&](const QString& text) {
        if (!text.isEmpty() && !window.replaying())
            loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    window.undo_last();
    const double begun = clock.nsecsElapsed() / 1e9;
    std::atomic<qint64> job_end{0};
    if (window._active_replay)
        QObject::connect(window._active_replay, &QThread::finished, window._active_replay,
                         [&] { job_end = clock.nsecsElapsed(); }, Qt::DirectConnection);
    if (window.replaying())
        loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (qEnvironmentVariableIsSet("BENCH_UNDO_PARTS"))
        std::fprintf(stderr, "started after %.4f s, job ended at %.4f s, result at %.4f s\n", begun,
                     job_end / 1e9, seconds);
    wait_for_jobs();
    bench::tell_inside("bench_undo", seconds);
    std::printf("%.4f\n", seconds);
    const bool back = QDir(former).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size()
        == names.size();
    if (!back)
        std::fprintf(stderr, "not every item came back\n");
    return answers.failed || !back ? 1 : 0;
}
