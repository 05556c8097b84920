#include "fileops/undo.h"

#include "fileops/copy_engine.h"
#include "fileops/remove.h"
#include "fileops/trash.h"
#include "system/paths.h"
#include "system/services.h"
#include "system/texts.h"

#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace corvel {
namespace {

// The name and the folder of a path given in any form.
QString last_name_of(const QString& path) { return last_name(absolute_path(path)); }
QString folder_of(const QString& path) { return parent_of(absolute_path(path)); }


#ifdef O_PATH
constexpr int LOOK_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int LOOK_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Looks at items by their folder's descriptor, each folder opened once: a
// replay of many items of one folder does not walk the whole path for each.
class Folders {
public:
    ~Folders()
    {
        for (int fd : std::as_const(_fds))
            ::close(fd);
    }
    // lstat (follow false) or stat of `path`; false when nothing is there.
    bool look(const QString& path, struct stat& st, bool follow)
    {
        const QString full = absolute_path(path);
        const QString folder = parent_of(full);
        auto it = _fds.constFind(folder);
        if (it == _fds.constEnd())
            it = _fds.insert(folder, ::open(encode_path(folder).constData(), LOOK_FLAGS));
        const QByteArray name = encode_path(last_name(full));
        if (*it < 0 || name.isEmpty())
            return ::fstatat(AT_FDCWD, encode_path(full).constData(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
        return ::fstatat(*it, name.constData(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    }

private:
    QHash<QString, int> _fds;
};

QString gone_line(const QString& path) { return last_name_of(path) + QStringLiteral(" is gone"); }

// Whether an item on the device `dev` reaches `target` by a rename: the
// nearest folder above `target` that exists lies on that device.
bool renamed_to(dev_t dev, const QString& target)
{
    QByteArray folder = encode_path(folder_of(target));
    for (;;) {
        struct stat st {};
        if (::stat(folder.constData(), &st) == 0)
            return st.st_dev == dev;
        if (folder.isEmpty() || folder == "/")
            return false;
        folder = parent_of(folder);
    }
}

// The item in the Trash at `trashed` as `entry` knows it, or with nothing
// but where it came from.
TrashedItem trashed_item(const UndoEntry& entry, const QString& trashed, const QString& origin)
{
    if (auto it = entry.in_trash.constFind(absolute_path(trashed)); it != entry.in_trash.constEnd())
        return *it;
    TrashedItem item;
    item.origin = origin;
    item.trashed = trashed;
    return item;
}

}  // namespace

// ---- ReplayJob ----------------------------------------------------------------

struct ReplayJob::Engine {
    detail::CopyEngine copy;
    Folders folders;
};

ReplayJob::ReplayJob(QList<ReplayStep> steps, QObject* parent)
    : Job(ProgressUnit::bytes, parent), _steps(std::move(steps))
{
}

ReplayJob::~ReplayJob()
{
    wait();
}

void ReplayJob::run_here()
{
    run();
}

void ReplayJob::_add(qint64 bytes)
{
    _done += bytes;
    report(_done, _total, _name);
}

void ReplayJob::run()
{
    // The sizes are added up here rather than before the job, so that the
    // window never waits for a large tree to be measured, and only for what
    // is copied: an item moved back on its own disk is a rename, and counts
    // its own size (a folder nothing) without its tree being walked. A step
    // that is a rename counts when it is done; a copy counts its blocks as
    // they go.
    detail::CopyContext context;
    context.cancelled = [this] { return cancelled(); };
    context.add = [this](qint64 bytes) { _add(bytes); };
    context.named = [this](const QString& name) { _name = name; };
    context.whole_or_nothing = true;  // an item is replayed whole or left as it was
    Engine engine{detail::CopyEngine(std::move(context)), {}};
    std::vector<qint64> weights;
    weights.reserve(static_cast<size_t>(_steps.size()));
    qint64 total = 0;
    for (const ReplayStep& step : _steps) {
        if (cancelled())
            break;
        struct stat st {};
        qint64 w = 0;
        if (!step.source.isEmpty() && engine.folders.look(step.source, st, false)) {
            const bool walked = S_ISDIR(st.st_mode)
                && (step.kind == ReplayStep::Kind::copy_again || !renamed_to(st.st_dev, step.target));
            w = walked ? _entry_size(step.source) : S_ISDIR(st.st_mode) ? 0 : st.st_size;
        }
        weights.push_back(w);
        total += w;
    }
    _total = std::max<qint64>(total, 1);
    int left = 0;
    qint64 through = 0;  // the sizes of the steps up to this one
    for (qsizetype i = 0; i < _steps.size(); ++i) {
        ReplayStep& step = _steps[i];
        if (cancelled()) {
            ++left;
            continue;
        }
        through += static_cast<size_t>(i) < weights.size() ? weights[static_cast<size_t>(i)] : 0;
        _name = last_name_of(step.source.isEmpty() ? step.target : step.source);
        report(_done, _total, _name);
        _try(step, engine);
        if (step.done)
            _rows_done.append(step.landed);
        _done = std::max(_done, through);
    }
    if (left > 0)
        _errors.append(QStringLiteral("Cancelled: ") + QString::number(left)
                       + QStringLiteral(" item(s) were left as they were"));
    _done = _total;
    report_now(_done, _total, _name);
}

void ReplayJob::_try(ReplayStep& step, Engine& engine)
{
    const qsizetype lines = _errors.size();
    bool ok = false;
    switch (step.kind) {
    case ReplayStep::Kind::move_back: {
        QByteArray target = encode_path(absolute_path(step.target));
        ok = _still_trashed(step.from_trash, target) && _move_back(step.source, target, step.landed, engine);
        break;
    }
    case ReplayStep::Kind::copy_again:
        ok = _copy_again(step.source, step.target, step.landed, engine);
        break;
    case ReplayStep::Kind::create_again:
        ok = _create_again(step, engine);
        break;
    }
    if (ok && !step.info.isEmpty() && !lexists(step.source)) {
        // The item has left the Trash: so does the Trash's record of it.
        (void)::unlink(encode_path(step.info).constData());
    }
    step.done = ok;
    if (!ok && !cancelled() && _errors.size() == lines)
        _errors.append(failure_line(step.source.isEmpty() ? step.target : step.source, EIO));
}

bool ReplayJob::_ready_folder(const QByteArray& folder)
{
    // Most steps of one replay share their folder: it is looked at once.
    if (_ready.contains(folder))
        return true;
    if (const int e = make_folders(folder)) {
        _errors.append(failure_line(QFile::decodeName(folder), e));
        return false;
    }
    _ready.insert(folder);
    return true;
}

bool ReplayJob::_move_back(const QString& source, const QByteArray& target, QString& landed, Engine& engine)
{
    struct stat st {};
    if (!engine.folders.look(source, st, true)) {
        _errors.append(gone_line(source));
        return false;
    }
    if (!_ready_folder(parent_of(target)))
        return false;
    // A taken name gives "name (2)"; another disk is copied whole before the
    // source goes, and a copy that fails is taken away again.
    QByteArray to = target;
    const bool ok = engine.copy.transfer(encode_path(absolute_path(source)), to, false, Transfer::Move, _errors);
    if (ok)
        landed = QFile::decodeName(to);
    return ok;
}

bool ReplayJob::_copy_again(const QString& source, const QString& copy_path, QString& landed, Engine& engine)
{
    struct stat st {};
    if (!engine.folders.look(source, st, true)) {
        _errors.append(gone_line(source));
        return false;
    }
    if (!_ready_folder(encode_path(folder_of(copy_path))))
        return false;
    // Whatever took the copy's name meanwhile stays: the copy becomes
    // "name (2)".
    QString to = absolute_path(copy_path);
    const bool ok = engine.copy.transfer(absolute_path(source), to, false, Transfer::Copy, _errors);
    if (ok)
        landed = to;
    return ok;
}

bool ReplayJob::_still_trashed(const std::optional<TrashedItem>& item, QByteArray& target)
{
    if (!item)
        return true;
    // Only the very item that went to the Trash leaves it, back to the place
    // its record names.
    const std::optional<QByteArray> back = check_trashed(*item);
    if (!back) {
        _errors.append(no_longer_in_trash(last_name_of(item->origin)));
        return false;
    }
    target = *back;
    return true;
}

bool ReplayJob::_create_again(ReplayStep& step, Engine& engine)
{
    const QString& path = step.target;
    const QString& trashed = step.source;
    const QString& what = step.what;
    QString& landed = step.landed;
    if (lexists(path)) {
        landed = path;
        return true;
    }
    if (!trashed.isEmpty()) {
        QByteArray target = encode_path(absolute_path(path));
        if (!lexists(trashed)) {
            _errors.append(no_longer_in_trash(last_name_of(path)));
            return false;
        }
        return _still_trashed(step.from_trash, target) && _move_back(trashed, target, landed, engine);
    }
    const QByteArray p = encode_path(path);
    if (what == QLatin1String("file")) {
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 || ::close(fd) != 0) {
            _errors.append(failure_line(path, errno));
            return false;
        }
    } else if (::mkdir(p.constData(), 0777) != 0) {
        _errors.append(failure_line(path, errno));
        return false;
    }
    landed = path;
    return true;
}

// ---- UndoStack ----------------------------------------------------------------

QString UndoStack::_count(const QList<PathPair>& pairs, const QString& verb)
{
    if (pairs.size() == 1)
        return verb + QStringLiteral(" of ") + last_name_of(pairs.first().first);
    return verb + QStringLiteral(" of ") + QString::number(pairs.size()) + QStringLiteral(" item(s)");
}

void UndoStack::push_move(const QList<PathPair>& pairs)
{
    UndoEntry entry;
    entry.kind = QStringLiteral("move");
    entry.pairs = pairs;
    entry.label = _count(pairs, QStringLiteral("Move"));
    push(std::move(entry));
}

void UndoStack::push_copy(const QList<PathPair>& pairs)
{
    UndoEntry entry;
    entry.kind = QStringLiteral("copy");
    entry.pairs = pairs;
    entry.label = _count(pairs, QStringLiteral("Copy"));
    push(std::move(entry));
}

void UndoStack::push_rename(const QString& old_path, const QString& new_path)
{
    UndoEntry entry;
    entry.kind = QStringLiteral("rename");
    entry.old_path = old_path;
    entry.new_path = new_path;
    entry.label = QStringLiteral("Rename to ") + last_name_of(new_path);
    push(std::move(entry));
}

void UndoStack::push_create(const QString& path, const QString& kind)
{
    UndoEntry entry;
    entry.kind = QStringLiteral("create");
    entry.path = path;
    entry.what = kind == QLatin1String("file") ? kind : QStringLiteral("folder");
    entry.label = QStringLiteral("New ") + last_name_of(path);
    push(std::move(entry));
}

void UndoStack::push_trash(const QList<TrashedItem>& items)
{
    if (items.isEmpty())
        return;
    UndoEntry entry;
    entry.kind = QStringLiteral("trash");
    for (const TrashedItem& item : items) {
        entry.pairs.append({item.origin, item.trashed});
        entry.in_trash.insert(absolute_path(item.trashed), item);
    }
    entry.label = _count(entry.pairs, QStringLiteral("Delete"));
    push(std::move(entry));
}

void UndoStack::_file(QList<UndoEntry>& list, UndoEntry entry)
{
    list.append(std::move(entry));
    if (list.size() > LIMIT)
        list.remove(0, list.size() - LIMIT);
}

void UndoStack::push(UndoEntry entry)
{
    _file(_undo, std::move(entry));
    _redo.clear();
}

QString UndoStack::undo_label() const
{
    return _undo.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + _undo.last().label;
}

QString UndoStack::redo_label() const
{
    return _redo.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + _redo.last().label;
}

QList<TrashedItem> UndoStack::_trash_all(const QStringList& paths, QStringList& problems, UndoEntry* entry)
{
    if (paths.isEmpty())
        return {};
    const TrashResult result = move_to_trash(paths);
    if (result.failure)
        problems.append(*result.failure);
    for (const QString& path : result.untrashable)
        problems.append(failure_line(path, QStringLiteral("no Trash can take it")));
    remember_put_back(result.moved);
    if (entry) {
        for (const TrashedItem& item : result.moved)
            entry->in_trash.insert(absolute_path(item.trashed), item);
    }
    return result.moved;
}

QList<ReplayStep> UndoStack::_backward(UndoEntry& entry, QStringList& problems)
{
    QList<ReplayStep> steps;
    steps.reserve(entry.pairs.size() + 1);
    const auto move_back = [&steps](const QString& from, const QString& to, int pair) {
        ReplayStep step;
        step.kind = ReplayStep::Kind::move_back;
        step.source = from;
        step.target = to;
        step.pair = pair;
        steps.append(step);
    };
    if (entry.kind == QLatin1String("move")) {
        // Items that came out of the Trash (a restore) go back into it as
        // any trashed item does, with the Trash's record of where they were;
        // the entry then holds where the Trash keeps them now.
        QStringList to_trash;
        QList<int> trashed_pairs;
        for (int i = static_cast<int>(entry.pairs.size()) - 1; i >= 0; --i) {
            const PathPair& pair = entry.pairs.at(i);
            if (trash_record(pair.first).isEmpty()) {
                move_back(pair.second, pair.first, i);
            } else if (!exists(pair.second)) {
                problems.append(gone_line(pair.second));
            } else {
                to_trash.append(pair.second);
                trashed_pairs.append(i);
            }
        }
        for (const TrashedItem& landed : _trash_all(to_trash, problems, &entry)) {
            for (int i : trashed_pairs)
                if (absolute_path(entry.pairs.at(i).second) == landed.origin)
                    entry.pairs[i].first = landed.trashed;
        }
    } else if (entry.kind == QLatin1String("trash")) {
        for (int i = static_cast<int>(entry.pairs.size()) - 1; i >= 0; --i) {
            const PathPair& pair = entry.pairs.at(i);
            move_back(pair.second, pair.first, i);
            steps.last().info = trash_info_for(pair.second);
            steps.last().from_trash = trashed_item(entry, pair.second, pair.first);
        }
    } else if (entry.kind == QLatin1String("copy")) {
        // The copies go to the Trash rather than being erased.
        QStringList there;
        for (const PathPair& pair : entry.pairs)
            if (lexists(pair.second))
                there.append(pair.second);
        _trash_all(there, problems);
    } else if (entry.kind == QLatin1String("create")) {
        // Trashed rather than erased, so that Redo brings back this very
        // item with what it holds.
        if (lexists(entry.path)) {
            const QList<TrashedItem> went = _trash_all({entry.path}, problems, &entry);
            entry.trashed = went.isEmpty() ? QString() : went.first().trashed;
        }
    } else if (entry.kind == QLatin1String("rename")) {
        move_back(entry.new_path, entry.old_path, -1);
    }
    return steps;
}

QList<ReplayStep> UndoStack::_forward(UndoEntry& entry, QStringList& problems)
{
    QList<ReplayStep> steps;
    steps.reserve(entry.pairs.size() + 1);
    if (entry.kind == QLatin1String("move") || entry.kind == QLatin1String("copy")) {
        const bool move = entry.kind == QLatin1String("move");
        for (int i = 0; i < entry.pairs.size(); ++i) {
            ReplayStep step;
            step.kind = move ? ReplayStep::Kind::move_back : ReplayStep::Kind::copy_again;
            step.source = entry.pairs.at(i).first;
            step.target = entry.pairs.at(i).second;
            step.pair = i;
            if (move) {
                step.info = trash_record(step.source);  // a restore done again
                if (!step.info.isEmpty())
                    step.from_trash = trashed_item(entry, step.source, step.target);
            }
            steps.append(step);
        }
    } else if (entry.kind == QLatin1String("rename")) {
        ReplayStep step;
        step.source = entry.old_path;
        step.target = entry.new_path;
        steps.append(step);
    } else if (entry.kind == QLatin1String("create")) {
        ReplayStep step;
        step.kind = ReplayStep::Kind::create_again;
        step.source = entry.trashed;
        step.target = entry.path;
        step.what = entry.what.isEmpty() ? QStringLiteral("folder") : entry.what;
        step.info = trash_info_for(entry.trashed);
        if (!entry.trashed.isEmpty())
            step.from_trash = trashed_item(entry, entry.trashed, entry.path);
        steps.append(step);
    } else if (entry.kind == QLatin1String("trash")) {
        QStringList origins;
        for (const PathPair& pair : entry.pairs)
            if (lexists(pair.first))
                origins.append(pair.first);
        if (!origins.isEmpty()) {
            entry.in_trash.clear();
            entry.pairs.clear();
            for (const TrashedItem& item : _trash_all(origins, problems, &entry))
                entry.pairs.append({item.origin, item.trashed});
        }
    }
    return steps;
}

std::optional<Replay> UndoStack::begin_undo()
{
    if (_undo.isEmpty())
        return std::nullopt;
    Replay replay;
    replay.entry = _undo.takeLast();
    replay.forward = false;
    replay.steps = _backward(replay.entry, replay.problems);
    return replay;
}

std::optional<Replay> UndoStack::begin_redo()
{
    if (_redo.isEmpty())
        return std::nullopt;
    Replay replay;
    replay.entry = _redo.takeLast();
    replay.forward = true;
    replay.steps = _forward(replay.entry, replay.problems);
    return replay;
}

HistoryResult UndoStack::finish(Replay replay, const ReplayJob* job)
{
    UndoEntry& entry = replay.entry;
    if (job) {
        replay.problems += job->errors();
        // Where the items are now, so that the next replay acts on them and
        // not on whatever took their old names meanwhile.
        bool left_trash = false;
        for (const ReplayStep& step : job->steps()) {
            if (!step.done || step.landed.isEmpty())
                continue;
            if (step.from_trash) {
                left_trash = true;
                entry.in_trash.remove(absolute_path(step.source));
            }
            if (entry.kind == QLatin1String("rename")) {
                (replay.forward ? entry.new_path : entry.old_path) = step.landed;
            } else if (entry.kind == QLatin1String("create")) {
                entry.path = step.landed;
            } else if (step.pair >= 0 && step.pair < entry.pairs.size()) {
                PathPair& pair = entry.pairs[step.pair];
                (replay.forward ? pair.second : pair.first) = step.landed;
            }
        }
        // Their Put Back entries go with them.
        if (left_trash)
            prune_put_back();
    }
    HistoryResult result;
    result.problems = replay.problems;
    if (replay.forward) {
        result.message = QStringLiteral("Redone: ") + entry.label;
        _file(_undo, std::move(entry));
    } else {
        result.message = QStringLiteral("Undone: ") + entry.label;
        _file(_redo, std::move(entry));
    }
    return result;
}

void UndoStack::abandon(Replay replay)
{
    _file(replay.forward ? _redo : _undo, std::move(replay.entry));
}

HistoryResult UndoStack::_run_here(std::optional<Replay> replay, const QString& nothing)
{
    if (!replay)
        return {nothing, {}};
    if (replay->steps.isEmpty())
        return finish(std::move(*replay), nullptr);
    ReplayJob job(replay->steps);
    job.run_here();
    return finish(std::move(*replay), &job);
}

HistoryResult UndoStack::undo()
{
    return _run_here(begin_undo(), NOTHING_TO_UNDO);
}

HistoryResult UndoStack::redo()
{
    return _run_here(begin_redo(), NOTHING_TO_REDO);
}

}  // namespace corvel
