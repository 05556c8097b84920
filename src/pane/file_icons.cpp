#include "pane/file_icons.h"

#include "system/paths.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include <algorithm>
#include <atomic>

namespace corvel {

namespace {

struct Kind {
    QIcon icon;
    QString type;
};

// What the MIME database matches file names with, read once: names that are
// matched as a whole, suffixes ("*.tar.gz" gives "tar.gz", lower-cased), the
// most dot-separated parts a suffix has, and the few other patterns.
struct Globs {
    QSet<QString> literals;
    QSet<QString> suffixes;
    int max_parts = 1;
    QStringList others;
};

const Globs& globs()
{
    static const Globs g = [] {
        Globs out;
        const QMimeDatabase db;
        for (const QMimeType& type : db.allMimeTypes()) {
            for (const QString& glob : type.globPatterns()) {
                const bool wild = glob.contains(QLatin1Char('*')) || glob.contains(QLatin1Char('?'))
                    || glob.contains(QLatin1Char('['));
                const QString tail = glob.mid(2);
                if (glob.startsWith(QLatin1String("*.")) && !tail.contains(QLatin1Char('*'))
                    && !tail.contains(QLatin1Char('?')) && !tail.contains(QLatin1Char('['))) {
                    out.suffixes.insert(tail.toLower());
                    out.max_parts = std::max(out.max_parts, static_cast<int>(tail.count(QLatin1Char('.'))) + 1);
                } else if (!wild) {
                    out.literals.insert(glob.toLower());
                } else {
                    out.others.append(glob);
                }
            }
        }
        return out;
    }();
    return g;
}

char16_t fold(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Whether one character `c` matches the pattern item at `at` ("?", a
// bracket class or a character); `next` is where the following item starts.
bool item_matches(QStringView pattern, qsizetype at, char16_t c, qsizetype& next)
{
    const char16_t p = pattern[at].unicode();
    if (p == u'?') {
        next = at + 1;
        return true;
    }
    if (p == u'[') {
        const qsizetype close = pattern.indexOf(u']', at + 2);
        if (close > 0) {
            qsizetype i = at + 1;
            const bool negate = pattern[i] == u'!' || pattern[i] == u'^';
            if (negate)
                ++i;
            bool hit = false;
            for (; i < close; ++i) {
                const char16_t lo = fold(pattern[i].unicode());
                char16_t hi = lo;
                if (i + 2 < close && pattern[i + 1] == u'-') {
                    hi = fold(pattern[i + 2].unicode());
                    i += 2;
                }
                hit = hit || (fold(c) >= lo && fold(c) <= hi);
            }
            next = close + 1;
            return hit != negate;
        }
    }
    next = at + 1;
    return fold(p) == fold(c);
}

// A glob ("*", "?", "[...]") matched without regard to the case of ASCII
// letters, as the database matches most of its patterns.
bool glob_match(QStringView pattern, QStringView name)
{
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype star = -1;
    qsizetype mark = 0;
    while (n < name.size()) {
        qsizetype next = 0;
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && item_matches(pattern, p, name[n].unicode(), next)) {
            p = next;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// Stands for every name that no pattern matches (no file name holds "/").
const QString UNMATCHED = QStringLiteral("/");

// Names that their ending does not stand for (no dot, several dots, a long
// ending) looked up in the database one by one so far. Each such lookup
// takes tens of microseconds; past SLOW_NAMES the patterns are read once
// (a fraction of a second) and such names get keys that many names share.
std::atomic<int> slow_names{0};
constexpr int SLOW_NAMES = 256;

// The name that stands for a file's kind in the memo below; the database
// gives it the same answer as the file name itself.
//  - One dot, not first: "x" and the ending ("x.txt" for "notes.txt").
//  - Otherwise, while few such names were seen: the whole name, or "x" and
//    everything from the first dot; `slow` is set.
//  - Then: the whole name when a pattern other than a suffix could match
//    it; "x" and the longest suffix the database knows ("x.tar.gz" for
//    "backup.2024.tar.gz"); UNMATCHED when no pattern can match.
QString kind_name(const QString& file_name, bool& slow)
{
    const QStringView ending = one_ending(file_name);
    if (!ending.isNull())
        return QStringLiteral("x") + ending.toString();
    const qsizetype dot = file_name.indexOf(QLatin1Char('.'));
    if (slow_names.load(std::memory_order_relaxed) < SLOW_NAMES) {
        slow = true;
        if (dot <= 0 || file_name.size() - dot > 24)
            return file_name;
        return QStringLiteral("x") + file_name.mid(dot);
    }
    const Globs& g = globs();
    if (g.literals.contains(file_name.toLower()))
        return file_name;
    for (const QString& pattern : g.others) {
        if (glob_match(pattern, file_name))
            return file_name;
    }
    qsizetype found = -1;
    int parts = 0;
    for (qsizetype i = file_name.size() - 1; i >= 0 && parts < g.max_parts; --i) {
        if (file_name[i] != QLatin1Char('.'))
            continue;
        ++parts;
        if (g.suffixes.contains(file_name.mid(i + 1).toLower()))
            found = i;
    }
    return found >= 0 ? QStringLiteral("x") + file_name.mid(found) : UNMATCHED;
}

const Kind& kind_of(const QString& file_name, const QIcon& fallback)
{
    // One memo per thread: the model asks from its information thread, and
    // keeping the memo thread-local needs no lock.
    thread_local QHash<QString, Kind> memo;
    // The model asks for a file's icon and then for its kind.
    thread_local QString last_name;
    thread_local Kind last;
    if (!last_name.isNull() && file_name == last_name)
        return last;
    bool slow = false;
    const QString key = kind_name(file_name, slow);
    last_name = file_name;
    auto it = memo.constFind(key);
    if (it != memo.constEnd())
        return last = *it;
    if (slow)
        slow_names.fetch_add(1, std::memory_order_relaxed);
    if (memo.size() > 4096)
        memo.clear();
    static const QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForFile(key == UNMATCHED ? file_name : key, QMimeDatabase::MatchExtension);
    Kind kind;
    kind.icon = QIcon::fromTheme(mime.iconName());
    if (kind.icon.isNull())
        kind.icon = QIcon::fromTheme(mime.genericIconName());
    if (kind.icon.isNull())
        kind.icon = fallback;
    kind.type = mime.comment().isEmpty() ? mime.name() : mime.comment();
    return last = *memo.insert(key, kind);
}

}  // namespace

QStringView one_ending(QStringView file_name)
{
    const qsizetype dot = file_name.indexOf(u'.');
    if (dot > 0 && dot == file_name.lastIndexOf(u'.') && file_name.size() - dot <= 24)
        return file_name.mid(dot);
    return {};
}

ExtensionIconProvider::ExtensionIconProvider()
{
    setOptions(DontUseCustomDirectoryIcons);
    _folder = QFileIconProvider::icon(Folder);
    _file = QFileIconProvider::icon(File);
    _drive = QFileIconProvider::icon(Drive);
}

QIcon ExtensionIconProvider::icon(IconType type) const
{
    switch (type) {
    case Folder:
        return _folder;
    case File:
        return _file;
    case Drive:
        return _drive;
    default:
        return QFileIconProvider::icon(type);
    }
}

QIcon ExtensionIconProvider::icon(const QFileInfo& info) const
{
    if (info.isRoot())
        return _drive;
    if (info.isDir())
        return _folder;
    return kind_of(info.fileName(), _file).icon;
}

QString ExtensionIconProvider::type_of_name(const QString& file_name) const
{
    return kind_of(file_name, _file).type;
}

QIcon ExtensionIconProvider::icon_of_name(const QString& file_name) const
{
    return kind_of(file_name, _file).icon;
}

void ExtensionIconProvider::prepare_for_many_names()
{
    globs();
    int seen = slow_names.load(std::memory_order_relaxed);
    while (seen < SLOW_NAMES && !slow_names.compare_exchange_weak(seen, SLOW_NAMES, std::memory_order_relaxed)) {
    }
}

QString ExtensionIconProvider::type(const QFileInfo& info) const
{
    if (info.isRoot())
        return QStringLiteral("Drive");
    if (info.isDir())
        return QStringLiteral("Folder");
    return kind_of(info.fileName(), _file).type;
}

namespace detail {

QString IconCache::key(const QString& path, bool is_dir)
{
    if (is_dir)
        return QStringLiteral("<dir>");
    const QString ext = split_name(last_name(path)).ext.toLower();
    return ext.isEmpty() ? QStringLiteral("<file>") : ext;
}

QIcon IconCache::icon(const QString& path, bool is_dir)
{
    const QString k = key(path, is_dir);
    auto it = _icons.constFind(k);
    if (it != _icons.constEnd())
        return *it;
    const QIcon found = is_dir ? _provider.icon(QFileIconProvider::Folder) : _provider.icon_of_name(last_name(path));
    _icons.insert(k, found);
    return found;
}

}  // namespace detail

}  // namespace corvel
