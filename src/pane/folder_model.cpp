/*
 * Keeps a tree of the file system as a Qt item model that is built lazily: a hidden top folder
 * holds one row, "/", whose folder is the root directory, and each directory's Folder is made only
 * when a path or a root is asked for. Every index carries as its internal pointer the Folder that
 * holds its row, so a row is found as that folder's rows[row]. Each folder keeps its shown entries
 * in `rows` and those the filter leaves out in `held`, both sorted by listing_order, so lookups
 * are binary searches. Dropped folders are marked dead and parked in a graveyard that a timer
 * frees later.
 */
#include "pane/folder_model_p.h"

#include "fileops/items.h"
#include "pane/file_icons.h"
#include "system/paths.h"
#include "system/services.h"
#include "system/texts.h"

#include <QFileIconProvider>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace corvel {

namespace {

// index() and sibling() refuse any column at or past this count, and only column 0 has children.
constexpr int COLUMNS = 4;

// The kinds and icons of every folder model. One for the whole program,
// never destroyed.
ExtensionIconProvider* folder_icons()
{
    // Created once and never deleted, so a model that is given it never outlives it.
    static auto* const icons = new ExtensionIconProvider;
    return icons;
}

// Empty parts are skipped: "/" gives no parts and "/usr//bin" gives [usr, bin].
QStringList path_parts(const QString& clean)
{
    return clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// "a" < "b" by the order of the listing, for lower_bound over entries.
struct ByName {
    // Compares an entry with a bare name, so lower_bound can search rows or held; both must stay
    // sorted by listing_order.
    bool operator()(const FolderEntry& e, const QString& name) const { return listing_order(e.name, name) < 0; }
};

}  // namespace

QDir::Filters folder_filters(bool show_hidden)
{
    // Hidden and system entries are included only when show_hidden is set.
    QDir::Filters filters = QDir::AllEntries | QDir::AllDirs | QDir::NoDotAndDotDot;
    if (show_hidden)
        filters |= QDir::Hidden | QDir::System;
    return filters;
}

namespace detail {

void set_up_folder_model(FolderModel& model)
{
    model.setIconProvider(folder_icons());
    model.setRootPath(QDir::rootPath());
    model.setReadOnly(false);
    model.setFilter(folder_filters(false));
}

}  // namespace detail

// ---- Construction ----------------------------------------------------------

FolderModel::FolderModel(QObject* parent) : QAbstractItemModel(parent)
{
    // The folder and drive icons are taken once from this default provider.
    _own_provider = std::make_unique<QFileIconProvider>();
    _provider = _own_provider.get();
    _folder_icon = _provider->icon(QAbstractFileIconProvider::Folder);
    _drive_icon = _provider->icon(QAbstractFileIconProvider::Drive);

    // The hidden top folder's single "/" row opens onto _root_dir; if "/" cannot be read, the row
    // keeps S_IFDIR without ENTRY_DETAILS, so its time and permissions read as empty.
    _top = std::make_unique<Folder>();
    FolderEntry slash;
    slash.name = QStringLiteral("/");
    slash.mode = S_IFDIR;
    slash.flags = ENTRY_DIR;
    if (const std::optional<EntryStatus> st = entry_status(QStringLiteral("/"))) {
        slash.mode = st->mode;
        slash.size = st->size;
        // The status gives seconds; entries keep milliseconds.
        slash.mtime = st->modified * 1000;
        slash.flags |= ENTRY_DETAILS;
    }
    _top->rows.push_back(slash);
    _root_dir = _make_folder(_top.get(), _top->rows[0]);
    _top->rows[0].folder = _root_dir;
    _top->subs.push_back(_root_dir);
    // Makes _index_of(_root_dir) the "/" row, row 0 of the top folder.
    _root_dir->row = 0;

    _changes = new FolderChanges(WatchMethod::kernel, this);
    connect(_changes, &FolderChanges::entries_changed, this, &FolderModel::_on_entries_changed);
    connect(_changes, &FolderChanges::folder_gone, this, &FolderModel::_on_folder_gone);
    connect(_changes, &FolderChanges::reports_lost, this, &FolderModel::_on_reports_lost);
    _changes_timer.setSingleShot(true);
    // The three timers are single-shot: changes are batched after 30 ms, details flushed after 100
    // ms, and dropped folders freed 2 s after the last drop, since start() restarts a running
    // timer.
    _changes_timer.setInterval(30);
    connect(&_changes_timer, &QTimer::timeout, this, &FolderModel::_apply_changes);
    _details_timer.setSingleShot(true);
    _details_timer.setInterval(100);
    connect(&_details_timer, &QTimer::timeout, this, &FolderModel::_flush_all_details);
    _purge_timer.setSingleShot(true);
    _purge_timer.setInterval(2000);
    connect(&_purge_timer, &QTimer::timeout, this, &FolderModel::_purge);
}

FolderModel::~FolderModel()
{
    // Listing threads stop before anything they report to goes.
    for (ListingJob* job : findChildren<ListingJob*>())
        job->stop();
    // All jobs are told to stop before any is waited for, so they wind down together;
    // disconnecting first keeps their reports from reaching this model while it is torn down.
    for (ListingJob* job : findChildren<ListingJob*>()) {
        job->disconnect(this);
        job->wait();
    }
    // Folders already dropped are freed here; _drop cleared their subs, so the walk below does not
    // reach them again.
    _purge();
    std::vector<Folder*> all;
    // Post-order: each folder's subs are gathered before it. The top folder is owned by _top and
    // freed with it.
    const std::function<void(Folder*)> gather = [&](Folder* f) {
        for (Folder* s : f->subs)
            gather(s);
        all.push_back(f);
    };
    gather(_root_dir);
    for (Folder* f : all)
        delete f;
}

// The caller still has to add the new folder to parent->subs and set its row; `bytes` is the path
// in the form passed to system calls.
FolderModel::Folder* FolderModel::_make_folder(Folder* parent, FolderEntry& entry)
{
    auto* f = new Folder;
    f->parent = parent;
    f->name = entry.name;
    f->path = _child_path(parent, entry.name);
    f->bytes = encode_path(f->path);
    entry.folder = f;
    return f;
}

QString FolderModel::_child_path(const Folder* f, const QString& name) const
{
    // Under the top folder the name is the path itself ("/"); under "/" no second slash is added,
    // so "etc" gives "/etc" and "/etc" plus "x" gives "/etc/x".
    if (f == _top.get())
        return name;
    return f->path == QLatin1String("/") ? QLatin1Char('/') + name : f->path + QLatin1Char('/') + name;
}

// ---- Index structure -------------------------------------------------------

FolderModel::Folder* FolderModel::_folder_of(const QModelIndex& index) const
{
    // The folder holding the row, not the folder the row opens.
    return static_cast<Folder*>(index.internalPointer());
}

const FolderEntry* FolderModel::_entry(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    const Folder* f = _folder_of(index);
    // A dead folder's rows are cleared anyway; the checks also turn away stale indexes kept by
    // views.
    if (!f || f->dead || index.row() < 0 || static_cast<size_t>(index.row()) >= f->rows.size())
        return nullptr;
    return &f->rows[static_cast<size_t>(index.row())];
}

FolderModel::Folder* FolderModel::_children(const QModelIndex& index) const
{
    // The model's top level is the hidden folder, whose only row is "/".
    if (!index.isValid())
        return _top.get();
    const FolderEntry* e = _entry(index);
    // Null for a directory whose Folder has not been made yet, so rowCount gives 0 for it while
    // hasChildren still says true.
    return e ? static_cast<Folder*>(e->folder) : nullptr;
}

QModelIndex FolderModel::_index_of(const Folder* f, int column) const
{
    // A folder's own index is its row in its parent; the top folder has none, and a folder whose
    // entry was not found again (row -1) has none either.
    if (!f || f == _top.get() || f->dead || f->row < 0)
        return {};
    return createIndex(f->row, column, f->parent);
}

QModelIndex FolderModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 of a parent has children.
    if (row < 0 || column < 0 || column >= COLUMNS || (parent.isValid() && parent.column() != 0))
        return {};
    const Folder* f = _children(parent);
    if (!f || static_cast<size_t>(row) >= f->rows.size())
        return {};
    return createIndex(row, column, const_cast<Folder*>(f));
}

QModelIndex FolderModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    const Folder* f = _folder_of(child);
    // Rows of the top folder (the "/" row) have no parent.
    if (!f || f == _top.get())
        return {};
    return _index_of(f);
}

QModelIndex FolderModel::sibling(int row, int column, const QModelIndex& index) const
{
    if (!index.isValid() || column < 0 || column >= COLUMNS)
        return {};
    const Folder* f = _folder_of(index);
    if (!f || f->dead || row < 0 || static_cast<size_t>(row) >= f->rows.size())
        return {};
    // Reuses the internal pointer: a sibling lives in the same folder.
    return createIndex(row, column, index.internalPointer());
}

int FolderModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const Folder* f = _children(parent);
    return f ? static_cast<int>(f->rows.size()) : 0;
}

int FolderModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() && parent.column() != 0 ? 0 : COLUMNS;
}

bool FolderModel::hasChildren(const QModelIndex& parent) const
{
    // The invalid index stands for the top level, which always holds "/".
    if (!parent.isValid())
        return true;
    const FolderEntry* e = _entry(parent);
    return parent.column() == 0 && e && e->is_dir();
}

const void* FolderModel::children_key(const QModelIndex& folder) const
{
    // The Folder pointer as an opaque key for entry_at, row_count, listing and layout_map; null
    // for a non-zero column or a folder not made yet.
    return folder.isValid() && folder.column() != 0 ? nullptr : _children(folder);
}

const FolderEntry* FolderModel::entry_at(const void* key, int row) const
{
    const auto* f = static_cast<const Folder*>(key);
    if (!f || row < 0 || static_cast<size_t>(row) >= f->rows.size())
        return nullptr;
    return &f->rows[static_cast<size_t>(row)];
}

int FolderModel::row_count(const void* key) const
{
    const auto* f = static_cast<const Folder*>(key);
    return f ? static_cast<int>(f->rows.size()) : 0;
}

bool FolderModel::listing(const void* key) const
{
    const auto* f = static_cast<const Folder*>(key);
    // True while a listing job is attached to the folder.
    return f && f->job;
}

const std::vector<int>& FolderModel::layout_map(const void* key) const
{
    static const std::vector<int> none;
    // Only the folder being relaid out gets the map; every other key gets an empty vector.
    return key == _layout_key ? _layout_map : none;
}

void FolderModel::_fix_sub_rows(Folder* f)
{
    // After rows are inserted, erased or moved, each sub finds its row again by name; -1 when its
    // entry is no longer among rows.
    for (Folder* s : f->subs)
        s->row = _find(f->rows, s->name);
}

int FolderModel::_find(const std::vector<FolderEntry>& list, const QString& name)
{
    // Binary search by listing_order, then an exact name check, so a near match gives -1.
    const auto it = std::lower_bound(list.begin(), list.end(), name, ByName());
    if (it == list.end() || it->name != name)
        return -1;
    return static_cast<int>(it - list.begin());
}

int FolderModel::_find_row(const Folder* f, const QString& name) const
{
    const int row = _find(f->rows, name);
    // The linear scan for names that are not UTF-8 runs only when the folder has any and the
    // binary search missed.
    if (row >= 0 || f->raw_names == 0)
        return row;
    // A name not UTF-8, asked for as it is shown.
    for (size_t i = 0; i < f->rows.size(); ++i) {
        if ((f->rows[i].flags & ENTRY_RAW) && shown_text(f->rows[i].name) == name)
            return static_cast<int>(i);
    }
    return -1;
}

// ---- Paths -----------------------------------------------------------------

QModelIndex FolderModel::index(const QString& path, int column) const
{
    if (path.isEmpty() || column < 0 || column >= COLUMNS)
        return {};
    const QString clean = absolute_path(path);
    // "/" is row 0 of the top folder and needs no walk.
    if (clean == QLatin1String("/"))
        return createIndex(0, column, _top.get());
    Folder* f = _root_dir;
    const QStringList parts = path_parts(clean);
    // For "/usr/bin": usr's row in the root folder, then its Folder (made on demand), then bin's
    // row there. A middle part that is not a directory gives a null folder and an invalid index.
    for (qsizetype i = 0; i < parts.size() && f; ++i) {
        const int row = _find_or_read(f, parts[i]);
        if (row < 0)
            return {};
        if (i == parts.size() - 1)
            return createIndex(row, column, f);
        f = _sub_folder(f, row);
    }
    return {};
}

QString FolderModel::filePath(const QModelIndex& index) const
{
    const FolderEntry* e = _entry(index);
    if (!e)
        return {};
    return _child_path(_folder_of(index), e->name);
}

QString FolderModel::fileName(const QModelIndex& index) const
{
    const FolderEntry* e = _entry(index);
    // The text shown for the name; names that are not UTF-8 are kept in a form that shown_text
    // turns into displayable text.
    return e ? shown_text(e->name) : QString();
}

QByteArray FolderModel::name_bytes(const QModelIndex& index) const
{
    const FolderEntry* e = _entry(index);
    return e ? encode_path(e->name) : QByteArray();
}

QByteArray FolderModel::path_bytes(const QModelIndex& index) const
{
    return encode_path(filePath(index));
}

bool FolderModel::isDir(const QModelIndex& index) const
{
    // The invalid index is the top level, a folder.
    if (!index.isValid())
        return true;
    const FolderEntry* e = _entry(index);
    return e && e->is_dir();
}

qint64 FolderModel::size(const QModelIndex& index) const
{
    const FolderEntry* e = _entry(index);
    // Directories and sizes not read yet (negative) give 0.
    if (!e || e->is_dir() || e->size < 0)
        return 0;
    return e->size;
}

qint64 FolderModel::entry_size(const QModelIndex& index) const
{
    const FolderEntry* e = _entry(index);
    if (!e)
        return 0;
    // A plain file's or a folder's own entry is what the listing read; a
    // link's own size is asked for.
    if ((e->flags & ENTRY_DETAILS) && !(e->flags & ENTRY_LINK))
        return std::max<qint64>(0, e->size);
    // A link, or an entry whose details are not read yet, is asked of the system; lstat keeps a
    // link's own size rather than its target's.
    struct stat st {};
    if (::lstat(path_bytes(index).constData(), &st) != 0)
        return 0;
    return static_cast<qint64>(st.st_size);
}

QDateTime FolderModel::lastModified(const QModelIndex& index) const
{
    const FolderEntry* e = _entry(index);
    // Empty until the entry's details are read.
    if (!e || !(e->flags & ENTRY_DETAILS))
        return {};
    return QDateTime::fromMSecsSinceEpoch(e->mtime);
}

QFile::Permissions FolderModel::permissions(const QModelIndex& index) const
{
    const FolderEntry* e = _entry(index);
    if (!e || !(e->flags & ENTRY_DETAILS))
        return {};
    const quint32 m = e->mode;
    QFile::Permissions p;
    // The owner bits set both the Owner and the User flags; group and other bits map one to one.
    // Mode 0754 gives all six owner and user flags, ReadGroup, ExeGroup and ReadOther.
    const auto set = [&](quint32 bit, QFile::Permission owner, QFile::Permission user) {
        if (m & bit)
            p |= owner | user;
    };
    set(S_IRUSR, QFile::ReadOwner, QFile::ReadUser);
    set(S_IWUSR, QFile::WriteOwner, QFile::WriteUser);
    set(S_IXUSR, QFile::ExeOwner, QFile::ExeUser);
    if (m & S_IRGRP)
        p |= QFile::ReadGroup;
    if (m & S_IWGRP)
        p |= QFile::WriteGroup;
    if (m & S_IXGRP)
        p |= QFile::ExeGroup;
    if (m & S_IROTH)
        p |= QFile::ReadOther;
    if (m & S_IWOTH)
        p |= QFile::WriteOther;
    if (m & S_IXOTH)
        p |= QFile::ExeOther;
    return p;
}

// ---- The root, the chain to it and the filter -------------------------------

bool FolderModel::_accepts(const FolderEntry& e) const
{
    // An entry pinned on the way to the root is always shown, whatever the filter; otherwise
    // hidden and system entries each need their filter bit.
    if (e.flags & ENTRY_PINNED)
        return true;
    if ((e.flags & ENTRY_SYSTEM) && !(_filters & QDir::System))
        return false;
    if ((e.flags & ENTRY_HIDDEN) && !(_filters & QDir::Hidden))
        return false;
    return true;
}

int FolderModel::_find_or_read(Folder* f, const QString& name) const
{
    const int row = _find_row(f, name);
    // An entry the filter holds back is not read again from disk: -1.
    if (row >= 0 || _find(f->held, name) >= 0)
        return row;
    // Not listed (yet): asked for by path, an entry that is there is taken
    // in at once, as the system would report it.
    std::optional<FolderEntry> read = read_entry(f->bytes, encode_path(name));
    if (!read)
        return -1;
    // Found again by name after the insert, since the insert decides where the entry goes.
    read->slot = NO_SLOT;
    auto* self = const_cast<FolderModel*>(this);
    self->_insert_row(f, std::move(*read));
    return _find(f->rows, name);
}

FolderModel::Folder* FolderModel::_sub_folder(Folder* f, int row) const
{
    FolderEntry& e = f->rows[static_cast<size_t>(row)];
    // Only directories get a Folder, made on first need and added to the parent's subs.
    if (!e.is_dir())
        return nullptr;
    if (!e.folder) {
        Folder* sub = const_cast<FolderModel*>(this)->_make_folder(f, e);
        f->subs.push_back(sub);
        sub->row = row;
    }
    return static_cast<Folder*>(e.folder);
}

FolderModel::Folder* FolderModel::_ensure_chain(const QString& clean)
{
    Folder* f = _root_dir;
    for (const QString& part : path_parts(clean)) {
        int row = _find_or_read(f, part);
        // Each part of the new root's path is found among rows, read from disk, or taken back from
        // held, so a root inside a hidden folder stays reachable.
        if (row < 0) {
            // Left out by the filter: on the way to the root, it is shown.
            const int held = _find(f->held, part);
            if (held < 0 || !f->held[static_cast<size_t>(held)].is_dir())
                return nullptr;
            FolderEntry entry = std::move(f->held[static_cast<size_t>(held)]);
            f->held.erase(f->held.begin() + held);
            entry.flags |= ENTRY_PINNED;
            _insert_row(f, std::move(entry));
            row = _find(f->rows, part);
            if (row < 0)
                return nullptr;
        }
        // Pinned so that a later filter change does not hide the way to the root.
        f->rows[static_cast<size_t>(row)].flags |= ENTRY_PINNED;
        f = _sub_folder(f, row);
        if (!f)
            return nullptr;
    }
    return f;
}

void FolderModel::_pin_chain(const QString& clean)
{
    // Entries on the way to an earlier root that are no longer on the way
    // follow the filter again.
    const QStringList keep = path_parts(clean);
    // For an old pin "/home/u/.cache" and a new root "/home/u", only ".cache" is not on the way;
    // it is unpinned and, if the filter now refuses it, its folder is repartitioned.
    for (const QString& old : std::as_const(_pinned)) {
        const QStringList parts = path_parts(old);
        Folder* f = _root_dir;
        for (qsizetype i = 0; i < parts.size() && f; ++i) {
            const int row = _find(f->rows, parts[i]);
            // The old path is followed only as far as its entries are still listed.
            if (row < 0)
                break;
            FolderEntry& e = f->rows[static_cast<size_t>(row)];
            Folder* next = static_cast<Folder*>(e.folder);
            const bool on_way = i < keep.size() && keep.mid(0, i + 1) == parts.mid(0, i + 1);
            if (!on_way && (e.flags & ENTRY_PINNED)) {
                e.flags &= ~ENTRY_PINNED;
                if (!_accepts(e))
                    _repartition(f);
            }
            f = next;
        }
    }
    _pinned = {clean};
}

QModelIndex FolderModel::setRootPath(const QString& path)
{
    if (path.isEmpty()) {
        // After a clear, setting a root again lists that folder anew even if it was listed before.
        _root_cleared = true;
        if (!_root_path.isEmpty()) {
            _root_path.clear();
            Q_EMIT rootPathChanged(_root_path);
        }
        return {};
    }
    const QString clean = absolute_path(path);
    struct stat st {};
    // A path that cannot be read, or is not a directory, leaves the root as it was and returns its
    // index.
    if (::stat(encode_path(clean).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return index(_root_path);
    Folder* f = _ensure_chain(clean);
    if (!f)
        return index(_root_path);
    const bool changed = clean != _root_path;
    // A folder is listed when never listed and not being listed, or when it becomes the root while
    // the root was cleared or it has no watch keeping it current.
    if (!f->listed && !f->job)
        _list(f);
    else if (changed && (_root_cleared || f->watch < 0))
        _list(f);
    _root_cleared = false;
    if (changed) {
        _pin_chain(clean);
        _root_path = clean;
        Q_EMIT rootPathChanged(clean);
    }
    return _index_of(f);
}

void FolderModel::setFilter(QDir::Filters filters)
{
    if (filters == _filters)
        return;
    _filters = filters;
    const std::function<void(Folder*)> apply = [&](Folder* f) {
        _repartition(f);
        // A copy of the subs is walked, so changes to f->subs made during the walk do not disturb
        // it.
        const std::vector<Folder*> subs = f->subs;
        for (Folder* s : subs)
            apply(s);
    };
    apply(_root_dir);
}

// ---- Rename in place -------------------------------------------------------

bool FolderModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const FolderEntry* e = _entry(index);
    // Only the name column can be edited, and not while the model is read-only.
    if (role != Qt::EditRole || !e || index.column() != 0 || _read_only)
        return false;
    Folder* f = _folder_of(index);
    // The "/" row cannot be renamed.
    if (f == _top.get())
        return false;
    const QString old_shown = shown_text(e->name);
    const QString new_name = value.toString().trimmed();
    // An empty or unchanged name is refused without a message.
    if (new_name.isEmpty() || new_name == old_shown)
        return false;
    if (std::optional<QString> problem = name_problem(new_name)) {
        Q_EMIT rename_refused(*problem);
        return false;
    }
    // Paths are joined as bytes; no second slash is added when the folder is "/".
    const QByteArray from = f->bytes + (f->bytes.endsWith('/') ? "" : "/") + encode_path(e->name);
    const QByteArray to = f->bytes + (f->bytes.endsWith('/') ? "" : "/") + encode_path(new_name);
    // The rename never replaces an existing entry; a change of letter case alone is reported as
    // EEXIST where case is ignored, so it is tried once more as a case change.
    int err = rename_noreplace(from, to);
    if (err == EEXIST && new_name.compare(old_shown, Qt::CaseInsensitive) == 0)
        err = rename_letter_case(from, to);  // only the letter case changes
    if (err == EEXIST || err == ENOTEMPTY) {
        Q_EMIT rename_refused(name_taken_text(new_name));
        return false;
    }
    if (err != 0) {
        Q_EMIT rename_refused(errno_text(err));
        return false;
    }

    // The row takes its new name and its place in the name order at once.
    _flush_details(f);
    const bool was_raw = e->flags & ENTRY_RAW;
    const int row = index.row();
    // The renamed row is a copy with the kind cleared and the hidden flag set again from a leading
    // dot; the name is typed text, so it is no longer raw.
    FolderEntry moved = f->rows[static_cast<size_t>(row)];
    moved.name = new_name;
    moved.kind = 0;
    moved.slot = NO_SLOT;
    moved.flags &= ~(ENTRY_RAW | ENTRY_HIDDEN);
    if (new_name.startsWith(QLatin1Char('.')))
        moved.flags |= ENTRY_HIDDEN;
    // A renamed folder that has a Folder gives new paths to it and every Folder made below it.
    if (auto* sub = static_cast<Folder*>(moved.folder)) {
        sub->name = new_name;
        const std::function<void(Folder*)> repath = [&](Folder* s) {
            s->path = _child_path(s->parent, s->name);
            s->bytes = encode_path(s->path);
            for (Folder* c : s->subs)
                repath(c);
        };
        repath(sub);
    }
    std::vector<FolderEntry>& rows = f->rows;
    // The place is searched while the old entry is still in rows: in [a, c, e], renaming c (row 1)
    // to d gives 2 = row + 1, so the row stays; to f gives 3, a move.
    const auto at = std::lower_bound(rows.begin(), rows.end(), new_name, ByName());
    int dest = static_cast<int>(at - rows.begin());
    const QModelIndex parent_index = _index_of(f);
    // A name the filter now refuses (hidden, hidden ones not shown) moves the row into held, in
    // name order.
    if (!_accepts(moved)) {
        beginRemoveRows(parent_index, row, row);
        rows.erase(rows.begin() + row);
        const auto h = std::lower_bound(f->held.begin(), f->held.end(), new_name, ByName());
        f->held.insert(h, std::move(moved));
        _fix_sub_rows(f);
        f->slots_stale = true;
        endRemoveRows();
    } else if (dest == row || dest == row + 1) {
        rows[static_cast<size_t>(row)] = std::move(moved);
        f->slots_stale = true;
        const QModelIndex cell = createIndex(row, 0, f);
        Q_EMIT dataChanged(cell, cell.siblingAtColumn(COLUMNS - 1));
    } else {
        // beginMoveRows takes the place counted before removal; after the erase it is one less
        // when moving down, so [a, c, e] with c renamed to f becomes [a, e, f] with the row at 2.
        beginMoveRows(parent_index, row, row, parent_index, dest);
        rows.erase(rows.begin() + row);
        if (dest > row)
            --dest;
        rows.insert(rows.begin() + dest, std::move(moved));
        _fix_sub_rows(f);
        f->slots_stale = true;
        endMoveRows();
        // The name cell changed too.
        const QModelIndex cell = createIndex(dest, 0, f);
        Q_EMIT dataChanged(cell, cell);
    }
    if (was_raw)
        --f->raw_names;
    Q_EMIT fileRenamed(f->path, old_shown, new_name);
    return true;
}

// ---- Dropping folders ------------------------------------------------------

void FolderModel::_collect(Folder* f, QSet<const void*>& keys) const
{
    // The keys of a folder and of every Folder below it.
    keys.insert(f);
    for (Folder* s : f->subs)
        _collect(s, keys);
}

void FolderModel::_drop(Folder* f)
{
    // Subs go first, so a dropped tree holds no live folder.
    for (Folder* s : f->subs)
        _drop(s);
    f->subs.clear();
    if (f->job) {
        f->job->stop();
        f->job = nullptr;
    }
    _tickets.remove(f->ticket);
    f->ticket = 0;
    if (f->watch >= 0) {
        _watches.remove(f->watch, f);
        _changes->unwatch(f->watch);
        f->watch = -1;
    }
    _dirty.remove(f);
    _detailed.remove(f);
    // Marked dead so _entry, sibling and _index_of turn away indexes that still point here; the
    // memory stays valid until the purge.
    f->dead = true;
    f->rows.clear();
    f->rows.shrink_to_fit();
    f->held.clear();
    f->held.shrink_to_fit();
    // Indexes that still point at it are harmless until it is freed.
    _graveyard.push_back(f);
    // The freeing waits for the last of a run of drops.
    _purge_timer.start();
}

void FolderModel::_purge()
{
    for (Folder* f : _graveyard)
        delete f;
    _graveyard.clear();
}

}  // namespace corvel
