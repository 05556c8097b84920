// The checks before a copy or move and its plan: the sources that take part,
// the into-itself guard, the plan with its one conflict question.
#include "fileops/transfer.h"

#include "system/paths.h"
#include "system/services.h"
#include "system/texts.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace corvel {

namespace {

// True when the folder `source` is `dest` or one of the folders above it,
// after resolving every link on the way to `dest`.
bool holds_destination(const QString& source, const QString& dest)
{
    // Only a real folder can hold the destination; lstat keeps a link source from counting, and
    // its device and inode identify it below.
    struct stat src {};
    if (::lstat(encode_path(source).constData(), &src) != 0 || !S_ISDIR(src.st_mode))
        return false;
    // The canonical path has every link resolved; it is empty when the destination cannot be
    // resolved, and then nothing is held.
    QString at = QFileInfo(dest).canonicalFilePath();
    if (at.isEmpty())
        return false;
    // Walks from the resolved destination up to "/", comparing each folder's device and inode with
    // the source's. For example, with source /a and destination /b/x, where /b links to /a/sub,
    // the resolved path is /a/sub/x and the walk meets /a.
    for (;;) {
        struct stat st {};
        if (::stat(encode_path(at).constData(), &st) == 0 && st.st_dev == src.st_dev && st.st_ino == src.st_ino)
            return true;
        // The root is compared before this stop, so a source that is "/" itself still matches.
        if (at == QLatin1String("/"))
            return false;
        at = parent_of(at);
    }
}

// A name for `name` in `folder` that is free on disk and not yet given to
// another row of the same plan.
QString free_name(const QString& folder, const QString& name, const QString& style, const QSet<QString>& planned)
{
    // A name is taken when anything exists there (lstat, so a broken link counts) or an earlier
    // row of this plan already targets it.
    const auto taken = [&](const QString& candidate) {
        const QString path = join_path(folder, candidate);
        struct stat st {};
        return planned.contains(path) || ::lstat(encode_path(path).constData(), &st) == 0;
    };
    const QString first = unique_name(folder, name, style);
    if (!taken(first))
        return first;
    const NameParts parts = split_name(name);
    const bool copy_style = style == QLatin1String("copy");
    // Counts up from 2 until a name is free, as the stem, then " - Copy (n)" or " (n)", then the
    // extension.
    for (qint64 n = 2;; ++n) {
        const QString candidate = parts.stem + (copy_style ? QStringLiteral(" - Copy (") : QStringLiteral(" ("))
            + QString::number(n) + QLatin1Char(')') + parts.ext;
        if (!taken(candidate))
            return candidate;
    }
}

}  // namespace

std::optional<QList<PlanRow>> build_plan(const QStringList& sources, const QString& dest, const ConflictAsk& ask)
{
    const QString to = absolute_path(dest);
    QStringList conflicts;
    // The first pass only gathers clashing names, so the conflict question is put once for all
    // sources.
    for (const QString& source : sources) {
        const QString name = last_name(absolute_path(source));
        if (exists(join_path(to, name)))
            conflicts.append(name);
    }
    ConflictPolicy policy = ConflictPolicy::keep_both;
    if (!conflicts.isEmpty()) {
        const int n = static_cast<int>(conflicts.size());
        const QString text = QStringLiteral("The destination already has ") + QString::number(n)
            + QStringLiteral(" item(s) with the same name.");
        // Shows at most three names; with five clashes it reads "a, b, c, and 2 more".
        QString details = conflicts.mid(0, 3).join(QStringLiteral(", "));
        if (n > 3)
            details += QStringLiteral(", and ") + QString::number(n - 3) + QStringLiteral(" more");
        // With no ask callback, keep_both is used; an ask that gives no answer cancels the whole
        // plan.
        const auto answer = ask ? ask(n, text, details) : std::optional<ConflictPolicy>(ConflictPolicy::keep_both);
        if (!answer)
            return std::nullopt;
        policy = *answer;
    }

    QList<PlanRow> plan;
    QSet<QString> planned;
    for (const QString& given : sources) {
        const QString source = absolute_path(given);
        QString name = last_name(source);
        QString target = join_path(to, name);
        bool replace = false;
        if (exists(target)) {
            if (policy == ConflictPolicy::skip)
                continue;
            replace = policy == ConflictPolicy::replace;
            if (policy == ConflictPolicy::keep_both) {
                // A clash inside the source's own folder gets the "copy" style, and any other
                // clash gets a number.
                const QString style = parent_of(source) == to ? QStringLiteral("copy") : QStringLiteral("number");
                target = join_path(to, free_name(to, name, style, planned));
            }
        }
        // With replace in the source's own folder, the target is the source itself, so nothing is
        // planned for it.
        if (source == target)
            continue;
        // A broken link of that name is not asked about; it is kept, and the
        // item takes a numbered name beside it.
        if (!exists(target) && lexists(target))
            target = join_path(to, free_name(to, name, QStringLiteral("number"), planned));
        // Two sources with one name: the later never lands on what the
        // earlier brings; it takes the next free number.
        if (planned.contains(target))
            target = join_path(to, free_name(to, name, QStringLiteral("number"), planned));
        planned.insert(target);
        // Replace holds only if the target kept the source's name; a row renamed for a broken link
        // or a duplicate never replaces.
        plan.append({source, target, replace && target == join_path(to, name)});
    }
    return plan;
}

// Keeps the first occurrence of each existing source as an absolute path, in the given order.
QStringList _existing_sources(const QStringList& sources)
{
    QStringList present;
    QSet<QString> seen;
    for (const QString& source : sources) {
        const QString full = absolute_path(source);
        if (!seen.contains(full) && exists(full)) {
            seen.insert(full);
            present.append(full);
        }
    }
    return present;
}

bool _into_itself(const QString& source, const QString& dest)
{
    struct stat st {};
    if (::lstat(encode_path(source).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const QString to = absolute_path(dest);
    // The '/' suffix keeps "/ab" from counting as inside "/a"; holds_destination then catches a
    // destination reached through links.
    return to == source || to.startsWith(source + QLatin1Char('/')) || source == QLatin1String("/")
        || holds_destination(source, to);
}

QStringList not_in_folder(const QStringList& sources, const QString& dest)
{
    const QString folder = absolute_path(dest);
    QStringList out;
    for (const QString& source : sources) {
        // Returns the given strings unchanged, leaving out those whose parent is the destination
        // folder itself.
        if (parent_of(absolute_path(source)) != folder)
            out.append(source);
    }
    return out;
}

TransferPlan plan_transfer(const QStringList& sources, const QString& dest, const ConflictAsk& ask,
                           const LeftOut& left_out)
{
    TransferPlan out;
    const QStringList present = _existing_sources(sources);
    QStringList unnamed;
    for (const QString& source : sources) {
        const QString full = absolute_path(source);
        // A missing source whose name holds a replacement character is reported as invalid UTF-8
        // instead of being dropped silently.
        if (!present.contains(full) && last_name(full).contains(QChar::ReplacementCharacter))
            unnamed.append(failure_line(full, QStringLiteral("the name is not valid UTF-8")));
    }
    if (!unnamed.isEmpty() && left_out)
        left_out(unnamed);
    if (present.isEmpty())
        return out;
    // One source that would land inside itself stops the whole transfer, before any conflict
    // question.
    for (const QString& source : present) {
        if (_into_itself(source, dest)) {
            out.into_itself = true;
            return out;
        }
    }
    // When the conflict question is cancelled, rows stay empty and into_itself stays false.
    if (std::optional<QList<PlanRow>> plan = build_plan(present, dest, ask))
        out.rows = std::move(*plan);
    return out;
}

}  // namespace corvel
