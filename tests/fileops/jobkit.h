// Shared helpers of the copy and move job tests: answers to the job's
// questions, a way to run a job to its end, and small file helpers.
#pragma once

#include "fileops/fileops.h"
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

// Answers records every conflict question and warning a job raises, and returns a preset policy so
// a test can steer the job and inspect what it was asked afterwards. run_to_end starts a job
// through run_job and gathers its completion callback into an Outcome. It then pumps the event
// loop until the job reports done and no job is counted as running, and finally copies the
// worker's errors. The remaining helpers read files, test for entries without following links,
// list folders, build repeatable byte patterns and find the job's progress dialog.
struct Warning {
    QString title;
    QString text;
};

class Answers : public JobQuestions {
public:
    // Counts the call, keeps the latest count, text and details, and returns whatever answer holds
    // at that moment, so a test may change it between questions.
    std::optional<ConflictPolicy> ask_conflict(QWidget*, int count, const QString& text,
                                               const QString& details) override
    {
        ++asked;
        last_count = count;
        last_text = text;
        last_details = details;
        return answer;
    }
    void warn(QWidget*, const QString& title, const QString& text) override { warnings.append({title, text}); }

    // keep_both unless a test sets another policy or an empty optional.
    std::optional<ConflictPolicy> answer = ConflictPolicy::keep_both;
    int asked = 0;
    int last_count = 0;
    QString last_text;
    QString last_details;
    // Appended in the order the job raised them.
    QList<Warning> warnings;
};

// started is false when run_job returned no worker; done turns true only inside the completion
// callback.
struct Outcome {
    bool started = false;
    bool done = false;
    QStringList written;
    QList<PlanRow> plan;
    QString operation;
    QStringList errors;
};

// Starts a job and, when it started, waits for its completion handler.
inline Outcome run_to_end(QWidget* window, const QStringList& sources, const QString& dest,
                          const QString& op = QStringLiteral("copy"))
{
    // Held by a shared pointer that the callback captures by value, so a callback arriving after a
    // timed-out wait still writes into live memory.
    auto out = std::make_shared<Outcome>();
    QPointer<FileOpWorker> worker = run_job(window, sources, dest, op,
                                            [out](const QStringList& written, const QList<PlanRow>& plan,
                                                  const QString& operation) {
                                                out->done = true;
                                                out->written = written;
                                                out->plan = plan;
                                                out->operation = operation;
                                            });
    out->started = worker != nullptr;
    if (out->started) {
        // qWaitFor keeps processing events, which lets the job's queued signals arrive; a timeout
        // only warns, and the Outcome is returned as far as it got.
        if (!QTest::qWaitFor([&] { return out->done; }, 60000))
            qWarning("job did not end");
        // A second wait lets the next test start with no job still counted as running.
        if (!QTest::qWaitFor([&] { return detail::running_jobs() == 0; }, 5000))
            qWarning("job still counted as running");
        // The QPointer is null once the worker has been deleted, and errors then stay empty.
        if (worker)
            out->errors = worker->errors();
    }
    return *out;
}

inline QByteArray read_all(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as the bytes "<missing>", so a comparison tells an absent
    // file from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool lexists(const QString& path)
{
    struct stat st {};
    // lstat does not follow a final link, so a dangling link still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

inline QStringList names_in(const QString& folder)
{
    // Hidden and system entries are included, sorted by name.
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

inline QProgressDialog* job_dialog()
{
    // Returns the first progress dialog among the top-level widgets, or null when none is shown.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w))
            return d;
    return nullptr;
}

}  // namespace corvel::test
