/*
 * Builds the delete and move-to-Trash commands a window runs, asking its questions through
 * questions() and handing each erasure to start_job as a RemoveJob. delete_paths either confirms
 * and then erases, or trashes first and then offers to erase what the Trash could not take. Both
 * kinds of erasure go through erase_paths, which prunes the Put Back book when the job ends and
 * then calls the caller's hook.
 */
#include "dialogs/trash_commands.h"

#include "dialogs/job_runner.h"
#include "dialogs/questions.h"
#include "system/paths.h"

#include <QFileInfo>

namespace corvel {

QString delete_subject(const QStringList& targets)
{
    // One target is named by its last path part, so "/home/u/report.txt" gives "report.txt"; any
    // other count, zero included, gives "N items".
    if (targets.size() == 1) {
        return last_name(targets.first());
    }
    return QString::number(targets.size()) + QStringLiteral(" items");
}

bool erase_paths(QWidget* window, const QStringList& targets, std::function<void(RemoveJob&)> on_erased)
{
    // The result only tells whether start_job gave back a job; how the erasing went reaches
    // on_erased.
    auto* job = new RemoveJob(targets);
    // The book's entries of erased items go with them.
    return start_job(job, window, {QStringLiteral("Deleting..."), QStringLiteral("Some items failed")},
                     [on_erased = std::move(on_erased)](RemoveJob& ended) {
                         // Runs when the job ends and before the caller's hook, so the hook sees
                         // the book already pruned.
                         prune_put_back();
                         if (on_erased)
                             on_erased(ended);
                     })
        != nullptr;
}

std::optional<QList<TrashedItem>> delete_paths(QWidget* window, const QStringList& targets, bool permanent,
                                               const QPixmap& preview, std::function<void(RemoveJob&)> on_erased)
{
    // An empty list asks nothing and gives no value.
    if (targets.isEmpty())
        return std::nullopt;
    if (permanent) {
        Confirmation question;
        question.title = QStringLiteral("Delete permanently");
        question.text = QStringLiteral("Permanently delete ") + delete_subject(targets) + QLatin1Char('?');
        question.details = QStringLiteral("This cannot be undone.");
        question.accept = QStringLiteral("Delete");
        question.picture = preview;
        if (!questions().confirm(window, question))
            return std::nullopt;
        if (!erase_paths(window, targets, std::move(on_erased)))
            return std::nullopt;
        // An empty list, rather than no value, tells the caller that the job started; the erasing
        // may still be under way.
        return QList<TrashedItem>();
    }
    const TrashOutcome outcome = trash_paths(targets);
    // The failure is shown but does not stop what follows; items trashed before it are still
    // returned.
    if (outcome.failure)
        questions().warn(window, QStringLiteral("Move to Trash failed"), *outcome.failure);
    if (!outcome.untrashable.isEmpty()) {
        const bool one = outcome.untrashable.size() == 1;
        // With no accept label this is a Yes/No box with No as the default; on_erased is handed
        // only to this erase.
        Confirmation question;
        question.title = QStringLiteral("Move to Trash");
        question.text = delete_subject(outcome.untrashable) + QStringLiteral(" cannot be moved to the Trash. Delete ")
            + (one ? QStringLiteral("it") : QStringLiteral("them")) + QStringLiteral(" permanently?");
        if (questions().confirm(window, question))
            erase_paths(window, outcome.untrashable, std::move(on_erased));
    }
    // Erased items are not trash items, so when nothing reached the Trash the result is no value,
    // even after an erase.
    if (outcome.items.isEmpty())
        return std::nullopt;
    return outcome.items;
}

}  // namespace corvel
