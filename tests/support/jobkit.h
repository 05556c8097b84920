// The job fixture shared by the copy, move and zip tests: answers to the
// questions (fake_questions.h), running a job to its end, its progress
// window, and small file helpers.
#pragma once

#include "fileops/copy_worker.h"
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

namespace corvel::test {

struct Outcome {
    bool started = false;
    bool done = false;
    QStringList written;
    QList<PlanRow> plan;
    Transfer operation = Transfer::Copy;
    QStringList errors;
};

// Starts a job and, when it started, waits for its completion handler.
inline Outcome run_to_end(QWidget* window, const QStringList& sources, const QString& dest,
                          Transfer op = Transfer::Copy)
{
    auto out = std::make_shared<Outcome>();
    QPointer<FileOpWorker> worker = run_job(window, sources, dest, op,
                                            [out](const QStringList& written, const QList<PlanRow>& plan,
                                                  Transfer operation) {
                                                out->done = true;
                                                out->written = written;
                                                out->plan = plan;
                                                out->operation = operation;
                                            });
    out->started = worker != nullptr;
    if (out->started) {
        if (!QTest::qWaitFor([&] { return out->done; }, 60000))
            qWarning("job did not end");
        if (!QTest::qWaitFor([&] { return running_jobs() == 0; }, 5000))
            qWarning("job still counted as running");
        if (worker)
            out->errors = worker->errors();
    }
    return *out;
}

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
