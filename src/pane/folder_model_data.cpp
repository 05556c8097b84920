// What the folder model tells of its rows: kinds and icons judged from
// names, the texts and roles of each column, header, flags and drag data.
#include "pane/folder_model_p.h"

#include "pane/file_icons.h"
#include "system/texts.h"

#include <QFileIconProvider>
#include <QLocale>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace corvel {

// ---- Kinds and icons -------------------------------------------------------

void FolderModel::setIconProvider(QAbstractFileIconProvider* provider)
{
    // A null provider means the model's own provider. The folder and drive icons are read from
    // whichever provider is in use.
    _provider = provider ? provider : _own_provider.get();
    _folder_icon = _provider->icon(QAbstractFileIconProvider::Folder);
    _drive_icon = _provider->icon(QAbstractFileIconProvider::Drive);
    // Kind ids index _kinds, so every cache built from the old provider's answers is dropped
    // together.
    _kinds.clear();
    _kind_ids.clear();
    _kind_by_ending.clear();
    _recent_endings.clear();
    _kind_ranks.clear();
    // Kinds are read again on first use.
    const std::function<void(Folder*)> forget = [&](Folder* f) {
        // An entry keeps its kind as id + 1, so 0 marks it as not read yet. Shown and held entries
        // are both reset, over the whole tree below the top level.
        for (const FolderEntry& e : f->rows)
            e.kind = 0;
        for (const FolderEntry& e : f->held)
            e.kind = 0;
        for (Folder* s : f->subs)
            forget(s);
    };
    forget(_top.get());
}

QAbstractFileIconProvider* FolderModel::iconProvider() const
{
    return _provider;
}

int FolderModel::kind_of(const void* key, int row) const
{
    const auto* f = static_cast<const Folder*>(key);
    const FolderEntry* e = entry_at(key, row);
    if (!e)
        return 0;
    // A stored kind of 4, for example, is kind 3, so this returns 3.
    if (e->kind > 0)
        return e->kind - 1;
    // Kinds judged from names need no file looked at: the provider is asked
    // by name; any other provider is asked about the file.
    const auto* names = dynamic_cast<const ExtensionIconProvider*>(_provider);
    QString text;
    QString ending;
    // Folders are never judged by name. With an ExtensionIconProvider they still go through the
    // file look-up below, and their icon is the folder icon.
    const bool by_name = names && !e->is_dir();
    if (by_name) {
        // Raw names are turned into their shown text before the ending is taken.
        const QString shown = e->flags & ENTRY_RAW ? shown_text(e->name) : e->name;
        const QStringView end = one_ending(QStringView(shown));
        // A null ending means no single ending was found. Then type_of_name is asked each time,
        // and nothing is cached by ending.
        if (!end.isNull()) {
            // A folder holds few endings: those seen last are compared
            // before any text is made for a look-up.
            for (const auto& [known_end, id] : _recent_endings) {
                if (known_end == end) {
                    // The stored value is capped at 0xFFFF because the kind field is 16 bits.
                    e->kind = static_cast<quint16>(std::min(id + 1, 0xFFFF));
                    return id;
                }
            }
            ending = end.toString();
            const auto known = _kind_by_ending.constFind(ending);
            if (known != _kind_by_ending.constEnd()) {
                _remember_ending(ending, *known);
                e->kind = static_cast<quint16>(std::min(*known + 1, 0xFFFF));
                return *known;
            }
        }
        text = names->type_of_name(shown);
    }
    QFileInfo info;
    if (!by_name) {
        // Any other provider is given a QFileInfo of the entry's full path.
        info = QFileInfo(_child_path(f, e->name));
        text = _provider->type(info);
    }
    // Kinds are keyed by their text, so two endings that give the same text share one id and one
    // icon.
    auto it = _kind_ids.constFind(text);
    int id = 0;
    if (it != _kind_ids.constEnd()) {
        id = *it;
    } else {
        id = static_cast<int>(_kinds.size());
        // The icon of a kind is made once, from the first entry found with that text.
        QIcon icon = _folder_icon;
        if (!e->is_dir())
            icon = names ? names->icon_of_name(shown_text(e->name)) : _provider->icon(info);
        _kinds.push_back({text, icon});
        _kind_ids.insert(text, id);
        // A new kind makes the next kind_rank() call sort all the texts again.
        _ranks_stale = true;
    }
    // The ending is cached only on the by-name path. Later names with the same ending then skip
    // type_of_name.
    if (!ending.isNull()) {
        _kind_by_ending.insert(ending, id);
        _remember_ending(ending, id);
    }
    e->kind = static_cast<quint16>(std::min(id + 1, 0xFFFF));
    return id;
}

void FolderModel::_remember_ending(const QString& ending, int kind) const
{
    constexpr size_t RECENT_ENDINGS = 16;
    // At most 16 endings are kept. When the list is full, the oldest is dropped.
    if (_recent_endings.size() >= RECENT_ENDINGS)
        _recent_endings.erase(_recent_endings.begin());
    _recent_endings.emplace_back(ending, kind);
}

int FolderModel::kind_rank(int kind) const
{
    if (_ranks_stale) {
        std::vector<int> order(_kinds.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<int>(i);
        // Ranks are computed over the lower-cased texts. For ids 0 "Text", 1 "image", 2 "text",
        // the order is 1, 0, 2 and the ranks are image 0, Text 1, text 1. Equal texts share a
        // rank, and the stable sort keeps ties in id order.
        const auto lower = [this](int k) { return _kinds[size_t(k)].text.toLower(); };
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return QString::compare(lower(a), lower(b), Qt::CaseSensitive) < 0;
        });
        _kind_ranks.assign(order.size(), 0);
        int rank = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            if (i > 0 && lower(order[i - 1]) != lower(order[i]))
                ++rank;
            _kind_ranks[size_t(order[i])] = rank;
        }
        _ranks_stale = false;
    }
    // An id outside the computed ranks gets rank 0.
    return kind >= 0 && static_cast<size_t>(kind) < _kind_ranks.size() ? _kind_ranks[size_t(kind)] : 0;
}

const FolderModel::Kind& FolderModel::_kind(int id) const
{
    // An unknown id gives a kind with empty text and no icon.
    static const Kind none;
    return id >= 0 && static_cast<size_t>(id) < _kinds.size() ? _kinds[size_t(id)] : none;
}

QIcon FolderModel::fileIcon(const QModelIndex& index) const
{
    const FolderEntry* e = _entry(index);
    if (!e)
        return {};
    // Entries of the top level, which holds "/", show the drive icon.
    if (_folder_of(index) == _top.get())
        return _drive_icon;
    if (e->is_dir())
        return _folder_icon;
    // The index's internal pointer is the key of the folder holding the row, so it can be passed
    // to kind_of unchanged.
    return _kind(kind_of(index.internalPointer(), index.row())).icon;
}

QString FolderModel::type(const QModelIndex& index) const
{
    const FolderEntry* e = _entry(index);
    if (!e)
        return {};
    return _kind(kind_of(index.internalPointer(), index.row())).text;
}

// ---- Data ------------------------------------------------------------------

QVariant FolderModel::data(const QModelIndex& index, int role) const
{
    const FolderEntry* e = _entry(index);
    if (!e)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        // The column numbers here are COL_NAME to COL_DATE.
        case 0:
            return shown_text(e->name);
        case 1:
            // A negative size means it has not been read yet. Folders show no size.
            if (e->is_dir() || e->size < 0)
                return QString();
            return human_size(e->size);
        case 2:
            return type(index);
        default:
            // The date shows only after the entry's details have arrived.
            if (!(e->flags & ENTRY_DETAILS))
                return QString();
            return QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(e->mtime), QLocale::ShortFormat);
        }
    case Qt::DecorationRole:
        if (index.column() == 0)
            return fileIcon(index);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == 1)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case FilePathRole:
        return filePath(index);
    case FileNameRole:
        return fileName(index);
    case FilePermissions:
        return int(permissions(index));
    default:
        return {};
    }
}

QVariant FolderModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft);
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Name");
    case 1:
        return QStringLiteral("Size");
    case 2:
#if defined(Q_OS_MACOS)
        return QStringLiteral("Kind");
#else
        return QStringLiteral("Type");
#endif
    case 3:
        return QStringLiteral("Date Modified");
    default:
        return {};
    }
}

Qt::ItemFlags FolderModel::flags(const QModelIndex& index) const
{
    const FolderEntry* e = _entry(index);
    return e ? entry_flags(*e, index.column()) : Qt::NoItemFlags;
}

Qt::ItemFlags FolderModel::entry_flags(const FolderEntry& e, int column) const
{
    // Every entry can be selected and dragged.
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    if (!e.is_dir())
        f |= Qt::ItemNeverHasChildren;
    // Editing and drops are offered only in the name column, and only when the model is not
    // read-only. Only folders accept drops.
    if (!_read_only && column == 0) {
        f |= Qt::ItemIsEditable;
        if (e.is_dir())
            f |= Qt::ItemIsDropEnabled;
    }
    return f;
}

QStringList FolderModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* FolderModel::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    QSet<QString> seen;
    for (const QModelIndex& index : indexes) {
        // Only column 0 counts, so a row selected across all four columns gives one URL. The seen
        // set drops paths repeated in the list.
        if (index.column() != 0)
            continue;
        const QString path = filePath(index);
        if (!path.isEmpty() && !seen.contains(path)) {
            seen.insert(path);
            urls << QUrl::fromLocalFile(path);
        }
    }
    // The caller takes ownership of the returned data, as QAbstractItemModel::mimeData requires.
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

bool FolderModel::dropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&)
{
    // Returning false tells the view that the model itself took nothing in.
    return false;
}

Qt::DropActions FolderModel::supportedDropActions() const
{
    // Copy, move and link are all offered as drop actions.
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

QHash<int, QByteArray> FolderModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    // FileIconRole is the decoration role, so this replaces the base class's name for that role.
    names.insert(FileIconRole, QByteArrayLiteral("fileIcon"));
    names.insert(FilePathRole, QByteArrayLiteral("filePath"));
    names.insert(FileNameRole, QByteArrayLiteral("fileName"));
    names.insert(FilePermissions, QByteArrayLiteral("filePermissions"));
    return names;
}

// Sorting does nothing: rows stay in listing_order.
void FolderModel::sort(int, Qt::SortOrder) {}

}  // namespace corvel
