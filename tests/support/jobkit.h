// The job fixture shared by the copy, move and zip tests: answers to the
// questions (fake_questions.h), a window and a fresh folder for each test,
// running a job to its end, its progress window, and small file helpers.
#pragma once

#include "fileops/copy_worker.h"
#include "fileops/remove.h"
#include "dialogs/file_jobs.h"
#include "dialogs/job_runner.h"
#include "fake_questions.h"
#include "testkit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>

#include <memory>

namespace corvel::test {

struct Outcome {
    bool started = false;
    bool done = false;
    QStringList written;
    QList<PlanRow> plan;
    Transfer operation = Transfer::Copy;
    QStringList errors;
};

// Starts a job and keeps its outcome for later; finish() waits for its end.
class Running {
public:
    Running(QWidget* window, const QStringList& sources, const QString& dest, Transfer op)
        : _out(std::make_shared<Outcome>())
    {
        auto out = _out;
        _worker = run_job(window, sources, dest, op,
                          [out](const QStringList& written, const QList<PlanRow>& plan, Transfer operation) {
                              out->done = true;
                              out->written = written;
                              out->plan = plan;
                              out->operation = operation;
                          });
        _out->started = _worker != nullptr;
    }
    Outcome finish()
    {
        if (_out->started) {
            if (!QTest::qWaitFor([&] { return _out->done; }, 60000))
                qWarning("job did not end");
            if (!QTest::qWaitFor([&] { return running_jobs() == 0; }, 5000))
                qWarning("job still counted as running");
            if (_worker)
                _out->errors = _worker->errors();
        }
        return *_out;
    }
    // The job, while the job layer keeps it.
    FileOpWorker* worker() const { return _worker; }

private:
    std::shared_ptr<Outcome> _out;
    QPointer<FileOpWorker> _worker;
};

// Starts a job and, when it started, waits for its completion handler.
inline Outcome run_to_end(QWidget* window, const QStringList& sources, const QString& dest,
                          Transfer op = Transfer::Copy)
{
    return Running(window, sources, dest, op).finish();
}

// What lstat says of a path (all zero when nothing is there).
inline struct stat stat_of(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// The answers to the questions of a test's jobs and a fresh folder for each
// test function (begin_folder()).
class FolderTestCase : public QObject {
protected:
    FakeQuestions answers;
    std::unique_ptr<QTemporaryDir> tmp;
    QString root;

    QString at(const QString& rel) const { return root + QLatin1Char('/') + rel; }

    void begin_folder()
    {
        answers.reset();
        tmp = std::make_unique<QTemporaryDir>(home() + QStringLiteral("/t-XXXXXX"));
        root = tmp->path();
    }
};

// The workplace of a job test: a window for the jobs besides. A test class
// derives from it, calls begin_test() in init() and end_test() in cleanup().
class JobTestCase : public FolderTestCase {
protected:
    QWidget* window = nullptr;

    void begin_test()
    {
        begin_folder();
        window = new QWidget;
    }
    // Waits until no job runs, then takes the folder away (names that are
    // not UTF-8 too).
    void end_test()
    {
        detail::set_block_hook({});
        delete window;
        window = nullptr;
        QTRY_COMPARE(running_jobs(), 0);
        (void)_remove(root);
        tmp.reset();
    }
};

inline QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline QStringList names_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

inline QByteArray pattern(qint64 size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + (i * 7 + i / 4093) % 23);
    return data;
}

// The progress window of the running job (there is one at a time in these
// tests), or nullptr.
inline QProgressDialog* job_dialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w))
            return d;
    return nullptr;
}

}  // namespace corvel::test
