/*
 * Turns a window's copy, move, compress or extract request into a background job. Each function
 * first checks or plans on the calling thread. When there is nothing to do it warns where needed
 * and returns nullptr. Otherwise it builds the worker and hands it to start_job with a progress
 * title and a failure title. A given completion callback is wrapped so the caller gets plain
 * results: the written targets with their plan rows, or the one archive or folder made, not the
 * worker.
 */
#include "dialogs/file_jobs.h"

#include "dialogs/job_runner.h"
#include "dialogs/questions.h"
#include "system/appinfo.h"
#include "system/paths.h"

#include <QSet>

#include <algorithm>

namespace corvel {
namespace {

const QString INTO_ITSELF = QStringLiteral("You cannot move or copy a folder into itself.");

}  // namespace

FileOpWorker* run_job(QWidget* window, const QStringList& sources, const QString& dest, Transfer transfer,
                      JobDone on_done)
{
    // Planning gets two callbacks with `window` as parent: one asks the conflict question, the
    // other shows at most the first 10 failure lines.
    const TransferPlan plan = plan_transfer(
        sources, dest,
        [window](int count, const QString& text, const QString& details) {
            return questions().ask_conflict(window, count, text, details);
        },
        [window](const QStringList& lines) {
            questions().warn(window, QStringLiteral("Some items failed"), lines.mid(0, 10).join(QLatin1Char('\n')));
        });
    // The into-itself warning does not stop the rest: rows the plan still holds are run below.
    if (plan.into_itself)
        questions().warn(window, APP_NAME, INTO_ITSELF);
    if (plan.rows.isEmpty())
        return nullptr;

    // The worker adds up the sizes itself: the window does not wait for a
    // large tree to be measured.
    auto* worker = new FileOpWorker(plan.rows, transfer, 0);
    const QString title = transfer == Transfer::Move ? QStringLiteral("Moving...") : QStringLiteral("Copying...");
    std::function<void(FileOpWorker&)> handler;
    if (on_done) {
        handler = [on_done = std::move(on_done)](FileOpWorker& job) {
            const QStringList& written = job.rows_done();
            // A set of the written targets lets each plan row be tested quickly, and done_plan
            // keeps plan order: rows A, B, C with C and A written give [A, C].
            const QSet<QString> wrote(written.cbegin(), written.cend());
            QList<PlanRow> done_plan;
            for (const PlanRow& row : job.plan())
                if (wrote.contains(row.target))
                    done_plan.append(row);
            on_done(written, done_plan, job.transfer());
        };
    }
    // Null when the thread could not start; the runner has then reported it, and the handler never
    // runs.
    return start_job(worker, window, {title, QStringLiteral("Some items failed")}, std::move(handler));
}

ZipWorker* compress(QWidget* window, const QStringList& sources, ArchiveDone on_done)
{
    // With no source left there is no job and no warning.
    const QStringList kept = _existing_items(sources);
    if (kept.isEmpty())
        return nullptr;
    const QString zip_path = _archive_path_for(kept);
    QList<ArchiveEntry> entries;
    for (const QString& s : kept)
        entries += _files_under(s);
    // Folders alone, however many, hold nothing to compress; beside a file
    // an empty folder is kept.
    const bool no_file = std::none_of(entries.cbegin(), entries.cend(), [](const ArchiveEntry& e) { return !e.folder; });
    // none_of is true on an empty list, so an empty entries list gets this warning as well.
    if (no_file) {
        questions().warn(window, QStringLiteral("Compress"), QStringLiteral("There is nothing to compress."));
        return nullptr;
    }
    auto* worker = new ZipWorker(entries, zip_path, _entries_size(entries));
    std::function<void(ZipWorker&)> handler;
    if (on_done) {
        handler = [on_done = std::move(on_done)](ZipWorker& job) {
            // The caller hears only of an archive the job reports as written; a job that wrote
            // nothing calls nothing.
            if (!job.rows_done().isEmpty())
                on_done(job.rows_done().first());
        };
    }
    return start_job(worker, window, {QStringLiteral("Compressing..."), QStringLiteral("Compress")},
                     std::move(handler));
}

UnzipWorker* extract(QWidget* window, const QString& zip_path, ArchiveDone on_done)
{
    // Checked before any worker exists, so a refused path starts no thread.
    if (!is_archive(zip_path)) {
        questions().warn(window, QStringLiteral("Extract"), QStringLiteral("This is not a .zip file."));
        return nullptr;
    }
    // The worker reads the archive's directory itself: a large one takes a
    // while, and the window must not wait for it.
    auto* worker = new UnzipWorker(absolute_path(zip_path), _folder_for_archive(zip_path));
    std::function<void(UnzipWorker&)> handler;
    if (on_done) {
        handler = [on_done = std::move(on_done)](UnzipWorker& job) {
            if (!job.rows_done().isEmpty())
                on_done(job.rows_done().first());
        };
    }
    return start_job(worker, window, {QStringLiteral("Extracting..."), QStringLiteral("Extract")},
                     std::move(handler));
}

}  // namespace corvel
