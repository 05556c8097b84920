#include "dialogs/trash_commands.h"

#include "dialogs/job_runner.h"
#include "dialogs/questions.h"
#include "system/paths.h"

#include <QFileInfo>

namespace corvel {

QString delete_subject(const QStringList& targets)
{
    if (targets.size() == 1) {
        return last_name(targets.first());
    }
    return QString::number(targets.size()) + QStringLiteral(" items");
}

std::optional<QList<TrashPair>> delete_paths(QWidget* window, const QStringList& targets, bool permanent,
                                             const QPixmap& preview, std::function<void(RemoveJob&)> on_erased)
{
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
        auto* job = new RemoveJob(targets);
        if (!start_job(job, window, {QStringLiteral("Deleting..."), QStringLiteral("Some items failed")},
                       std::move(on_erased)))
            return std::nullopt;
        return QList<TrashPair>();
    }
    const TrashOutcome outcome = trash_paths(targets);
    if (outcome.failure)
        questions().warn(window, QStringLiteral("Move to Trash failed"), *outcome.failure);
    if (outcome.failure && outcome.pairs.isEmpty())
        return std::nullopt;
    return outcome.pairs;
}

}  // namespace corvel
