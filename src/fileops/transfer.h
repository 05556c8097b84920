// What decides whether a copy or move may run, and what it will do: the
// sources that take part, the into-itself guard, and the plan with its one
// conflict question. The window only asks the question and shows what it
// is told; the job (copy_worker.h) carries the plan out.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvel {

// The kind of a transfer, from the drop or the clipboard down to the worker.
enum class Transfer { Copy, Move };

// One row of a job: the item and the full path it will have in the destination.
struct PlanRow {
    QString source;
    QString target;
    // The user chose "Replace" for this row: what stood at the target before
    // the job may be replaced. Without it a taken name gives "name (2)".
    bool replace = false;
    friend bool operator==(const PlanRow&, const PlanRow&) = default;
};

enum class ConflictPolicy { replace, keep_both, skip };

// Asks how to treat names already taken in the destination: `text` and
// `details` are the question's text and informative text. No value means
// the user abandoned the job.
using ConflictAsk =
    std::function<std::optional<ConflictPolicy>(int count, const QString& text, const QString& details)>;

// Told the failure lines of sources that are left out because their names
// are not valid UTF-8: such a name reaches us as text that names nothing on
// disk. The rest of the job goes on.
using LeftOut = std::function<void(const QStringList& lines)>;

// What the checks before a copy or move decided.
struct TransferPlan {
    // The rows to carry out; empty when nothing is to run (no source is
    // there, the question was cancelled, or every row was skipped).
    QList<PlanRow> rows;
    // Refused: a source is a folder that is the destination or holds it.
    bool into_itself = false;
};

// The checks that decide whether a copy or move of `sources` into the folder
// `dest` may run, and its plan: the sources that are there (_existing_sources;
// those whose names are not valid UTF-8 are told to `left_out` first), none
// of them a folder that holds `dest` (_into_itself; no question is asked
// then), and the plan after asking once, through `ask`, about names already
// taken (build_plan).
TransferPlan plan_transfer(const QStringList& sources, const QString& dest, const ConflictAsk& ask,
                           const LeftOut& left_out = {});

// The plan of a job, after asking once (through `ask`) about names already
// taken in `dest`; no value when the user cancels the question.
std::optional<QList<PlanRow>> build_plan(const QStringList& sources, const QString& dest, const ConflictAsk& ask);

// The sources that exist (links followed), made absolute, each once.
QStringList _existing_sources(const QStringList& sources);

// True when the folder `source` (not a link) is `dest`, or holds it at any
// depth, links on the way to `dest` resolved: a copy or move of it into
// `dest` would never end.
bool _into_itself(const QString& source, const QString& dest);

// The sources that do not lie in the folder `dest` already: moving an item
// into the folder that holds it is no job.
QStringList not_in_folder(const QStringList& sources, const QString& dest);

}  // namespace corvel
