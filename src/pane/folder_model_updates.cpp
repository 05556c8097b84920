// How the folder model's rows follow the disk: listings taken in (a first
// listing as one block, a listing again as the difference to what is shown),
// details filled in by place, and the system's reports of changes applied by
// name, a whole folder read again when they are many.
#include "pane/folder_model_p.h"

#include "pane/file_icons.h"

#include <QPersistentModelIndex>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace corvel {

namespace {

// A folder of this many entries or more has its names' kinds made ready
// for on its listing's thread.
constexpr size_t MANY_NAMES = 10'000;
// Changed names looked at one by one at most; more, and the folder is read again.
constexpr int MAX_NAMES = 256;
// Rows moved about (changes times rows) up to which a change is told row by
// row; beyond it, as one change of the folder's layout.
constexpr size_t ROW_BY_ROW = 4'000'000;

struct ByName {
    bool operator()(const FolderEntry& e, const QString& name) const { return listing_order(e.name, name) < 0; }
};

int count_raw(const std::vector<FolderEntry>& list)
{
    int n = 0;
    for (const FolderEntry& e : list)
        n += (e.flags & ENTRY_RAW) ? 1 : 0;
    return n;
}

}  // namespace

// ---- Listing ---------------------------------------------------------------

void FolderModel::_watch(Folder* f)
{
    if (f->watch >= 0)
        return;
    const int id = _changes->watch(f->bytes);
    if (id < 0)
        return;
    f->watch = id;
    _watches.insert(id, f);
}

void FolderModel::_list(Folder* f)
{
    if (f->job) {
        f->job->stop();
        f->job = nullptr;
    }
    _tickets.remove(f->ticket);
    // Watched before it is read, so that no change between the two is missed;
    // what was reported so far the listing sees itself. The listing thread
    // adds the watch where it can: for a folder of many entries that the
    // system has in memory, adding one takes a while.
    const std::function<int(const QByteArray&)> add = f->watch < 0 ? _changes->thread_watch() : nullptr;
    if (!add)
        _watch(f);
    f->pending.clear();
    f->relist = false;
    _dirty.remove(f);
    const quint64 ticket = _next_ticket++;
    auto* job = new ListingJob(f->bytes, ticket, _threads, ReadMethod::fast, this);
    if (add) {
        job->watch_first(add);
        connect(job, &ListingJob::watched, this, &FolderModel::_on_watched);
    }
    if (dynamic_cast<const ExtensionIconProvider*>(_provider)) {
        // The kinds of a large folder's files are judged from their names
        // when they are first shown or sorted by; what that needs is read on
        // the listing's thread meanwhile.
        job->after_names([](size_t count) {
            if (count >= MANY_NAMES)
                ExtensionIconProvider::prepare_for_many_names();
        });
    }
    connect(job, &ListingJob::names_read, this, &FolderModel::_on_names);
    connect(job, &ListingJob::details_read, this, &FolderModel::_on_details);
    connect(job, &ListingJob::done, this, &FolderModel::_on_done);
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    f->job = job;
    f->ticket = ticket;
    f->slots = 0;
    f->slots_stale = true;
    _tickets.insert(ticket, f);
    job->start();
}

void FolderModel::_on_watched(quint64 ticket, int id)
{
    if (id < 0)
        return;
    Folder* f = _tickets.value(ticket);
    if (!f || f->watch >= 0) {
        // Not needed (any more): counted and given up.
        _changes->unwatch(_changes->adopt(id));
        return;
    }
    f->watch = id;
    _watches.insert(id, f);
    _changes->adopt(id);
}

void FolderModel::_on_names(quint64 ticket, EntryList entries)
{
    Folder* f = _tickets.value(ticket);
    if (!f || !entries)
        return;
    std::vector<FolderEntry>& fresh = *entries;
    f->slots = static_cast<quint32>(fresh.size());
    f->slots_stale = true;

    if (f->rows.empty() && f->held.empty()) {
        // A first listing: one block of rows.
        std::vector<FolderEntry> rows;
        std::vector<FolderEntry> held;
        const bool all = std::all_of(fresh.begin(), fresh.end(), [this](const FolderEntry& e) { return _accepts(e); });
        if (all) {
            rows = std::move(fresh);
        } else {
            for (FolderEntry& e : fresh)
                (_accepts(e) ? rows : held).push_back(std::move(e));
        }
        f->held = std::move(held);
        if (!rows.empty()) {
            beginInsertRows(_index_of(f), 0, static_cast<int>(rows.size()) - 1);
            f->rows = std::move(rows);
            f->raw_names = count_raw(f->rows);
            endInsertRows();
        }
        return;
    }

    // A listing again: the entries still there keep what the model knows of
    // them (their details until new ones come, their sub-folders, their
    // kinds), new ones come in and those gone leave.
    struct Old {
        const FolderEntry* entry;
        int row;  // in f->rows, or -1 when held
    };
    std::vector<Old> old;
    old.reserve(f->rows.size() + f->held.size());
    {
        size_t i = 0;
        size_t j = 0;
        while (i < f->rows.size() || j < f->held.size()) {
            const bool take_row = j == f->held.size()
                || (i < f->rows.size() && listing_order(f->rows[i].name, f->held[j].name) < 0);
            if (take_row) {
                old.push_back({&f->rows[i], static_cast<int>(i)});
                ++i;
            } else {
                old.push_back({&f->held[j], -1});
                ++j;
            }
        }
    }
    std::vector<FolderEntry> rows;
    std::vector<FolderEntry> held;
    std::vector<int> from;
    rows.reserve(fresh.size());
    from.reserve(fresh.size());
    const auto place = [&](FolderEntry&& e, int origin) {
        if (_accepts(e)) {
            rows.push_back(std::move(e));
            from.push_back(origin);
        } else {
            held.push_back(std::move(e));
        }
    };
    size_t o = 0;
    for (FolderEntry& e : fresh) {
        while (o < old.size() && old[o].entry->name != e.name && listing_order(old[o].entry->name, e.name) < 0)
            ++o;  // gone from the disk
        if (o < old.size() && old[o].entry->name == e.name && old[o].entry->is_dir() == e.is_dir()) {
            FolderEntry kept = *old[o].entry;
            kept.slot = e.slot;
            constexpr quint16 TYPE = ENTRY_LINK | ENTRY_SYSTEM | ENTRY_HIDDEN | ENTRY_RAW;
            kept.flags = static_cast<quint16>((kept.flags & ~TYPE) | (e.flags & TYPE));
            place(std::move(kept), old[o].row);
            ++o;
        } else {
            if (o < old.size() && old[o].entry->name == e.name)
                ++o;  // a file became a folder or the other way round
            place(std::move(e), -1);
        }
    }
    _replace_rows(f, std::move(rows), std::move(held), from);
}

void FolderModel::_on_details(quint64 ticket, quint32 first_slot, DetailList details)
{
    Folder* f = _tickets.value(ticket);
    if (!f || !details)
        return;
    if (f->slots_stale) {
        f->slot_place.assign(f->slots, NO_PLACE);
        for (size_t i = 0; i < f->rows.size(); ++i) {
            if (f->rows[i].slot < f->slots)
                f->slot_place[f->rows[i].slot] = static_cast<qint32>(i);
        }
        for (size_t i = 0; i < f->held.size(); ++i) {
            if (f->held[i].slot < f->slots)
                f->slot_place[f->held[i].slot] = -static_cast<qint32>(i) - 1;
        }
        f->slots_stale = false;
    }
    int lo = INT_MAX;
    int hi = -1;
    for (size_t i = 0; i < details->size(); ++i) {
        const size_t slot = first_slot + i;
        if (slot >= f->slot_place.size() || f->slot_place[slot] == NO_PLACE)
            continue;
        const qint32 at = f->slot_place[slot];
        FolderEntry& e = at >= 0 ? f->rows[size_t(at)] : f->held[size_t(-at - 1)];
        const quint16 before = e.flags;
        e.take_details((*details)[i]);
        if ((e.flags & ENTRY_GONE) || ((before ^ e.flags) & (ENTRY_DIR | ENTRY_SYSTEM))) {
            // Gone, or not what the names said: looked at again once the
            // listing is done.
            f->pending.insert(encode_path(e.name));
            continue;
        }
        if (at >= 0) {
            lo = std::min(lo, int(at));
            hi = std::max(hi, int(at));
        }
    }
    if (hi >= 0) {
        f->detail_lo = std::min(f->detail_lo, lo);
        f->detail_hi = std::max(f->detail_hi, hi);
        _detailed.insert(f);
        if (!_details_timer.isActive())
            _details_timer.start();
    }
}

void FolderModel::_flush_details(Folder* f)
{
    if (!_detailed.remove(f) || f->detail_hi < 0)
        return;
    const int lo = f->detail_lo;
    const int hi = std::min(f->detail_hi, static_cast<int>(f->rows.size()) - 1);
    f->detail_lo = INT_MAX;
    f->detail_hi = -1;
    if (hi >= lo)
        Q_EMIT dataChanged(createIndex(lo, 1, f), createIndex(hi, 3, f));
}

void FolderModel::_flush_all_details()
{
    const QSet<Folder*> folders = _detailed;
    for (Folder* f : folders)
        _flush_details(f);
}

void FolderModel::_on_done(quint64 ticket, int error)
{
    Folder* f = _tickets.take(ticket);
    if (!f)
        return;
    f->job = nullptr;
    f->ticket = 0;
    f->slots = 0;
    f->slot_place = {};
    f->slots_stale = true;
    f->listed = true;
    (void)error;  // a folder that cannot be read shows what it showed
    _flush_details(f);
    Q_EMIT directoryLoaded(f->path);
    if (!f->pending.isEmpty() || f->relist) {
        _dirty.insert(f);
        if (!_changes_timer.isActive())
            _changes_timer.start();
    }
}

// ---- Rows coming and going -------------------------------------------------

void FolderModel::_replace_rows(Folder* f, std::vector<FolderEntry> rows, std::vector<FolderEntry> held,
                                 const std::vector<int>& from)
{
    _flush_details(f);
    const QModelIndex fi = _index_of(f);
    const size_t old_n = f->rows.size();
    const size_t new_n = rows.size();
    std::vector<int> map(old_n, -1);
    for (size_t i = 0; i < new_n; ++i) {
        if (from[i] >= 0)
            map[size_t(from[i])] = static_cast<int>(i);
    }
    // Runs of rows leaving and of rows coming.
    size_t runs = 0;
    for (size_t i = 0; i < old_n; ++i)
        runs += map[i] < 0 && (i == 0 || map[i - 1] >= 0) ? 1 : 0;
    for (size_t i = 0; i < new_n; ++i)
        runs += from[i] < 0 && (i == 0 || from[i - 1] >= 0) ? 1 : 0;

    // Sub-folders whose entries stay, shown or held; the others go.
    QSet<const void*> staying;
    for (const FolderEntry& e : rows) {
        if (e.folder)
            staying.insert(e.folder);
    }
    for (const FolderEntry& e : held) {
        if (e.folder)
            staying.insert(e.folder);
    }
    std::vector<Folder*> leaving;
    for (Folder* s : f->subs) {
        if (!staying.contains(s))
            leaving.push_back(s);
    }

    if (runs == 0) {
        f->rows = std::move(rows);
    } else if (runs <= 4 || runs * (old_n + new_n) <= ROW_BY_ROW) {
        for (size_t end = old_n; end > 0;) {
            if (map[end - 1] >= 0) {
                --end;
                continue;
            }
            size_t begin = end - 1;
            while (begin > 0 && map[begin - 1] < 0)
                --begin;
            beginRemoveRows(fi, int(begin), int(end) - 1);
            f->rows.erase(f->rows.begin() + qsizetype(begin), f->rows.begin() + qsizetype(end));
            _fix_sub_rows(f);
            endRemoveRows();
            end = begin;
        }
        size_t j = 0;
        for (size_t i = 0; i < new_n; ++i) {
            if (from[i] >= 0)
                f->rows[j++] = std::move(rows[i]);
        }
        for (size_t i = 0; i < new_n;) {
            if (from[i] >= 0) {
                ++i;
                continue;
            }
            size_t end = i + 1;
            while (end < new_n && from[end] < 0)
                ++end;
            beginInsertRows(fi, int(i), int(end) - 1);
            f->rows.insert(f->rows.begin() + qsizetype(i), std::make_move_iterator(rows.begin() + qsizetype(i)),
                           std::make_move_iterator(rows.begin() + qsizetype(end)));
            _fix_sub_rows(f);
            endInsertRows();
            i = end;
        }
    } else {
        // Many runs: one change of the layout, persistent indexes moved along.
        const QList<QPersistentModelIndex> parents{QPersistentModelIndex(fi)};
        Q_EMIT layoutAboutToBeChanged(parents);
        QSet<const void*> lost;
        for (const FolderEntry& e : held) {
            if (e.folder)
                _collect(static_cast<Folder*>(e.folder), lost);
        }
        for (Folder* s : leaving)
            _collect(s, lost);
        const QModelIndexList persistent = persistentIndexList();
        for (const QModelIndex& p : persistent) {
            if (p.internalPointer() == f) {
                const int to = p.row() < int(old_n) ? map[size_t(p.row())] : -1;
                changePersistentIndex(p, to < 0 ? QModelIndex() : createIndex(to, p.column(), f));
            } else if (lost.contains(p.internalPointer())) {
                changePersistentIndex(p, QModelIndex());
            }
        }
        f->rows = std::move(rows);
        _fix_sub_rows(f);
        _layout_map = std::move(map);
        _layout_key = f;
        Q_EMIT layoutChanged(parents);
        _layout_key = nullptr;
        _layout_map = {};
    }
    f->held = std::move(held);
    f->raw_names = count_raw(f->rows);
    f->slots_stale = true;
    _fix_sub_rows(f);
    for (Folder* s : leaving) {
        f->subs.erase(std::find(f->subs.begin(), f->subs.end(), s));
        _drop(s);
    }
}

void FolderModel::_repartition(Folder* f)
{
    const bool moves = std::any_of(f->rows.begin(), f->rows.end(), [this](const FolderEntry& e) { return !_accepts(e); })
        || std::any_of(f->held.begin(), f->held.end(), [this](const FolderEntry& e) { return _accepts(e); });
    if (!moves)
        return;
    std::vector<FolderEntry> rows;
    std::vector<FolderEntry> held;
    std::vector<int> from;
    size_t i = 0;
    size_t j = 0;
    while (i < f->rows.size() || j < f->held.size()) {
        const bool take_row = j == f->held.size()
            || (i < f->rows.size() && listing_order(f->rows[i].name, f->held[j].name) < 0);
        const FolderEntry& e = take_row ? f->rows[i] : f->held[j];
        if (_accepts(e)) {
            rows.push_back(e);
            from.push_back(take_row ? static_cast<int>(i) : -1);
        } else {
            held.push_back(e);
        }
        (take_row ? i : j)++;
    }
    _replace_rows(f, std::move(rows), std::move(held), from);
}

void FolderModel::_remove_row(Folder* f, int row)
{
    _flush_details(f);
    Folder* sub = static_cast<Folder*>(f->rows[size_t(row)].folder);
    beginRemoveRows(_index_of(f), row, row);
    if (f->rows[size_t(row)].flags & ENTRY_RAW)
        --f->raw_names;
    f->rows.erase(f->rows.begin() + row);
    f->slots_stale = true;
    _fix_sub_rows(f);
    endRemoveRows();
    if (sub) {
        f->subs.erase(std::find(f->subs.begin(), f->subs.end(), sub));
        _drop(sub);
    }
}

void FolderModel::_insert_row(Folder* f, FolderEntry entry)
{
    f->slots_stale = true;
    if (!_accepts(entry)) {
        const auto at = std::lower_bound(f->held.begin(), f->held.end(), entry.name, ByName());
        f->held.insert(at, std::move(entry));
        return;
    }
    _flush_details(f);
    const auto at = std::lower_bound(f->rows.begin(), f->rows.end(), entry.name, ByName());
    const int row = static_cast<int>(at - f->rows.begin());
    beginInsertRows(_index_of(f), row, row);
    if (entry.flags & ENTRY_RAW)
        ++f->raw_names;
    f->rows.insert(at, std::move(entry));
    _fix_sub_rows(f);
    endInsertRows();
}

// ---- The system's reports --------------------------------------------------

void FolderModel::_on_entries_changed(int id, const QList<QByteArray>& names)
{
    const QList<Folder*> folders = _watches.values(id);
    for (Folder* f : folders) {
        if (names.isEmpty())
            f->relist = true;
        for (const QByteArray& name : names)
            f->pending.insert(name);
        _dirty.insert(f);
    }
    if (!folders.isEmpty() && !_changes_timer.isActive())
        _changes_timer.start();
}

void FolderModel::_on_folder_gone(int id)
{
    const QList<Folder*> folders = _watches.values(id);
    _watches.remove(id);
    for (Folder* f : folders) {
        f->watch = -1;
        if (f->dead)
            continue;
        struct stat st {};
        if (::stat(f->bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // Another folder took its place: read that one.
            _list(f);
            continue;
        }
        Folder* parent = f->parent;
        if (!parent || parent == _top.get())
            continue;
        const int row = _find(parent->rows, f->name);
        if (row >= 0) {
            _remove_row(parent, row);
            continue;
        }
        const int held = _find(parent->held, f->name);
        if (held >= 0) {
            parent->held.erase(parent->held.begin() + held);
            parent->subs.erase(std::find(parent->subs.begin(), parent->subs.end(), f));
            _drop(f);
        }
    }
}

void FolderModel::_on_reports_lost()
{
    const std::function<void(Folder*)> all = [&](Folder* f) {
        if (f->listed || f->job) {
            f->relist = true;
            _dirty.insert(f);
        }
        for (Folder* s : f->subs)
            all(s);
    };
    all(_root_dir);
    if (!_changes_timer.isActive())
        _changes_timer.start();
}

void FolderModel::_apply_changes()
{
    const QSet<Folder*> dirty = std::exchange(_dirty, {});
    for (Folder* f : dirty) {
        if (f->dead)
            continue;  // dropped by a change applied before it
        if (f->job)
            continue;  // taken up when its listing is done
        const size_t rows = f->rows.size() + f->held.size();
        if (f->relist || f->pending.size() > MAX_NAMES || size_t(f->pending.size()) * rows > ROW_BY_ROW) {
            _list(f);
            continue;
        }
        _apply_names(f, std::exchange(f->pending, {}));
    }
}

void FolderModel::_apply_names(Folder* f, const QSet<QByteArray>& names)
{
    for (const QByteArray& bytes : names) {
        std::optional<FolderEntry> now = read_entry(f->bytes, bytes);
        const QString name = now ? now->name : decode_name(bytes.constData(), bytes.size());
        const int row = _find(f->rows, name);
        const int held = row < 0 ? _find(f->held, name) : -1;
        FolderEntry* was = row >= 0 ? &f->rows[size_t(row)] : (held >= 0 ? &f->held[size_t(held)] : nullptr);
        if (was && now && was->is_dir() == now->is_dir()) {
            // Still there: new details, and maybe a new side of the filter.
            const bool before = _accepts(*was);
            const FolderEntry old = *was;
            was->take_details(EntryDetails{now->size, now->mtime, now->mode,
                                           static_cast<quint16>(now->flags & (ENTRY_DIR | ENTRY_SYSTEM | ENTRY_DETAILS | ENTRY_LINK))});
            if (_accepts(*was) != before) {
                _repartition(f);
            } else if (row >= 0 && (old.size != was->size || old.mtime != was->mtime || old.mode != was->mode)) {
                Q_EMIT dataChanged(createIndex(row, 1, f), createIndex(row, 3, f));
            }
            continue;
        }
        if (was) {
            // Gone, or a file that became a folder (or the other way round).
            if (row >= 0) {
                _remove_row(f, row);
            } else {
                Folder* sub = static_cast<Folder*>(f->held[size_t(held)].folder);
                f->held.erase(f->held.begin() + held);
                if (sub) {
                    f->subs.erase(std::find(f->subs.begin(), f->subs.end(), sub));
                    _drop(sub);
                }
            }
        }
        if (now) {
            now->slot = NO_SLOT;
            _insert_row(f, std::move(*now));
        }
    }
}

}  // namespace corvel
