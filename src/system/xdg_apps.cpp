// Desktop entries and the MIME application lists (mimeapps.list).
//
// A desktop entry is read strictly: one that breaks the format is left out as
// a whole, and an Exec line is only ever split into an argument list (never
// handed to a shell). A mimeapps.list holds the user's choices: a line or
// group of it that breaks the format is passed over and the rest is kept. File names go in through the field codes alone, and a
// field code inside quotes, which a shell wrapper would re-parse, makes the
// entry unusable.
#include "system/xdg.h"

#include "system/fd_io.h"
#include "system/paths.h"
#include "system/safe_read.h"
#include "system/texts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel::xdg {

namespace {

constexpr qint64 MAX_FILE = 1 << 20;  // larger key files are not what they claim to be

using Group = QList<std::pair<QString, QString>>;  // (key, raw value) in file order
using Groups = QList<std::pair<QString, Group>>;

// Reads a key file ("[Group]" lines, "key=value" lines, comments).
//
// Strict (desktop entries): no value when any line breaks the format or a key
// repeats within its group; a broken entry is not run at all.
// Lenient (mimeapps.list, the user's own choices): a line that breaks the
// format is passed over, and so is a group whose heading does (or repeats),
// with its lines; a repeated key keeps its first value. The rest is read.
std::optional<Groups> read_key_file(const QString& path, bool lenient = false)
{
    // Installed entries are often links (Flatpak's exports, Nix profiles):
    // what they lead to is read, as long as it is a regular file.
    const auto read = read_small_file(path, MAX_FILE, Links::follow);
    if (!read)
        return std::nullopt;
    const QByteArray& bytes = *read;
    if (!lenient && bytes.contains('\0'))
        return std::nullopt;
    Groups groups;
    bool skipping = false;  // inside a group that was passed over
    for (QByteArray raw : bytes.split('\n')) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        QString line = QString::fromUtf8(raw);
        if (raw.contains('\0') || line.contains(QChar::ReplacementCharacter)) {
            if (!lenient)
                return std::nullopt;  // not UTF-8
            continue;
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            bool good = trimmed.endsWith(QLatin1Char(']')) && trimmed.size() >= 3;
            const QString name = trimmed.mid(1, trimmed.size() - 2);
            good = good && !name.contains(QLatin1Char('[')) && !name.contains(QLatin1Char(']'));
            for (const auto& g : std::as_const(groups))
                good = good && g.first != name;
            if (!good) {
                if (!lenient)
                    return std::nullopt;
                skipping = true;
                continue;
            }
            skipping = false;
            groups.append({name, {}});
            continue;
        }
        if (skipping)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString key = eq > 0 ? line.left(eq).trimmed() : QString();
        bool good = eq > 0 && !groups.isEmpty() && !key.isEmpty();
        for (QChar c : key)
            good = good && !(c.isSpace() || c == QLatin1Char('=') || c.unicode() < 0x20);
        if (good) {
            for (const auto& kv : std::as_const(groups.last().second))
                good = good && kv.first != key;
        }
        if (!good) {
            if (!lenient)
                return std::nullopt;
            continue;
        }
        QString value = line.mid(eq + 1);
        while (!value.isEmpty() && (value.front() == QLatin1Char(' ') || value.front() == QLatin1Char('\t')))
            value.remove(0, 1);
        groups.last().second.append({key, value});
    }
    return groups;
}

const Group* find_group(const Groups& groups, const QString& name)
{
    for (const auto& g : groups) {
        if (g.first == name)
            return &g.second;
    }
    return nullptr;
}

std::optional<QString> value_of(const Group& group, const QString& key)
{
    for (const auto& kv : group) {
        if (kv.first == key)
            return kv.second;
    }
    return std::nullopt;
}

// The escapes of string values: \s \n \t \r \\. Others stay for the Exec
// quoting rules to judge.
QString unescape(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar n = value.at(i + 1);
            const char16_t mapped = n == QLatin1Char('s') ? u' ' : n == QLatin1Char('n') ? u'\n'
                : n == QLatin1Char('t') ? u'\t' : n == QLatin1Char('r') ? u'\r' : n == QLatin1Char('\\') ? u'\\' : 0;
            if (mapped) {
                out.append(QChar(mapped));
                ++i;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

std::optional<bool> boolean(const Group& group, const QString& key)
{
    const auto v = value_of(group, key);
    if (!v)
        return false;
    if (v->trimmed() == QLatin1String("true"))
        return true;
    if (v->trimmed() == QLatin1String("false"))
        return false;
    return std::nullopt;
}

QStringList list_value(const QString& raw)
{
    QStringList out;
    for (const QString& part : raw.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out.append(t);
    }
    return out;
}

}  // namespace

bool program_found(const QString& program)
{
    if (program.startsWith(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !program.contains(QLatin1Char('/')) && !QStandardPaths::findExecutable(program).isEmpty();
}

namespace {

bool valid_mime_name(const QString& name)
{
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    if (slash <= 0 || slash == name.size() - 1 || name.indexOf(QLatin1Char('/'), slash + 1) >= 0)
        return false;
    for (QChar c : name) {
        if (c.isSpace() || c.unicode() < 0x21 || c == QLatin1Char(';') || c == QLatin1Char('=')
            || c == QLatin1Char('[') || c == QLatin1Char(']'))
            return false;
    }
    return true;
}

// The mimeapps.list groups of one file. A line naming no valid type, or an
// id that cannot be one, is passed over; the file's other choices stay.
struct AppsList {
    QHash<QString, QStringList> defaults, added, removed;
};

std::optional<AppsList> read_apps_list(const QString& path)
{
    const auto groups = read_key_file(path, true);
    if (!groups)
        return std::nullopt;
    AppsList list;
    const std::pair<const char*, QHash<QString, QStringList>*> known[] = {
        {"Default Applications", &list.defaults},
        {"Added Associations", &list.added},
        {"Removed Associations", &list.removed},
    };
    for (const auto& [name, target] : known) {
        const Group* group = find_group(*groups, QLatin1String(name));
        if (!group)
            continue;
        for (const auto& [key, raw] : *group) {
            if (!valid_mime_name(key))
                continue;
            QStringList ids;
            for (const QString& id : list_value(raw)) {
                if (valid_desktop_id(id))
                    ids.append(id);
            }
            if (!ids.isEmpty())
                target->insert(key, ids);
        }
    }
    return list;
}

QList<AppsList> apps_lists()
{
    QList<AppsList> lists;
    for (const QString& f : mimeapps_files()) {
        if (auto l = read_apps_list(f))
            lists.append(*l);
    }
    return lists;
}

// The type, its aliases and the types it derives from, most specific first.
QStringList type_chain(const QString& mime_type)
{
    QStringList chain{mime_type};
    static const QMimeDatabase db;
    const QMimeType t = db.mimeTypeForName(mime_type);
    if (t.isValid()) {
        if (!chain.contains(t.name()))
            chain.append(t.name());
        for (const QString& a : t.aliases()) {
            if (!chain.contains(a))
                chain.append(a);
        }
        for (const QString& p : t.allAncestors()) {
            if (!chain.contains(p))
                chain.append(p);
        }
    }
    return chain;
}

}  // namespace

bool valid_desktop_id(const QString& id)
{
    if (!id.endsWith(QLatin1String(".desktop")) || id.size() <= 8 || id.startsWith(QLatin1Char('.'))
        || id.startsWith(QLatin1Char('-')))
        return false;
    for (QChar c : id) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.isSpace()
            || c == QLatin1Char(';') || c == QLatin1Char('='))
            return false;
    }
    return true;
}

std::optional<QStringList> split_exec(const QString& exec)
{
    QStringList args;
    QString current;
    bool in_arg = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 >= exec.size())
                    return std::nullopt;
                const QChar n = exec.at(++i);
                if (n != QLatin1Char('"') && n != QLatin1Char('`') && n != QLatin1Char('$') && n != QLatin1Char('\\'))
                    return std::nullopt;
                current.append(n);
            } else if (c == QLatin1Char('%')) {
                // Only a literal percent sign may stand inside quotes.
                if (i + 1 >= exec.size() || exec.at(i + 1) != QLatin1Char('%'))
                    return std::nullopt;
                current.append(QLatin1String("%%"));
                ++i;
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (in_arg)
                args.append(current);
            current.clear();
            in_arg = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            in_arg = true;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('`')) {
            return std::nullopt;  // reserved outside quotes
        } else {
            current.append(c);
            in_arg = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (in_arg)
        args.append(current);
    if (args.isEmpty() || args.first().isEmpty())
        return std::nullopt;
    return args;
}

std::optional<QStringList> command_for(const DesktopEntry& entry, const QString& file)
{
    if (entry.exec.isEmpty())
        return std::nullopt;
    const QString path = file.isEmpty() ? file : absolute_path(file);
    const QString url = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    QStringList out;
    int file_codes = 0;
    for (qsizetype a = 0; a < entry.exec.size(); ++a) {
        const QString& arg = entry.exec.at(a);
        if (a == 0 && arg.contains(QLatin1Char('%')))
            return std::nullopt;  // the program itself never comes from a field code
        if (arg == QLatin1String("%F") || arg == QLatin1String("%f")) {
            ++file_codes;
            out.append(path);
            continue;
        }
        if (arg == QLatin1String("%U") || arg == QLatin1String("%u")) {
            ++file_codes;
            out.append(url);
            continue;
        }
        if (arg == QLatin1String("%i")) {
            if (!entry.icon.isEmpty())
                out << QStringLiteral("--icon") << entry.icon;
            continue;
        }
        QString expanded;
        bool dropped = false;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            const QChar c = arg.at(i);
            if (c != QLatin1Char('%')) {
                expanded.append(c);
                continue;
            }
            if (i + 1 >= arg.size())
                return std::nullopt;
            const char code = arg.at(++i).toLatin1();
            switch (code) {
            case '%': expanded.append(QLatin1Char('%')); break;
            case 'f': ++file_codes; expanded.append(path); break;
            case 'u': ++file_codes; expanded.append(url); break;
            case 'c': expanded.append(entry.name); break;
            case 'k': expanded.append(entry.path); break;
            case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':
                dropped = true;  // deprecated codes expand to nothing
                break;
            default:
                return std::nullopt;  // %F, %U, %i only stand alone; others do not exist
            }
        }
        if (!(dropped && expanded.isEmpty()))
            out.append(expanded);
    }
    if (file_codes > 1)
        return std::nullopt;
    if (file_codes == 0 && !path.isEmpty())
        out.append(path);
    return out;
}

std::optional<DesktopEntry> read_desktop_entry(const QString& path, const QString& id)
{
    const auto groups = read_key_file(path);
    if (!groups || groups->isEmpty() || groups->first().first != QLatin1String("Desktop Entry"))
        return std::nullopt;
    const Group& g = groups->first().second;
    if (value_of(g, QStringLiteral("Type")).value_or(QString()).trimmed() != QLatin1String("Application"))
        return std::nullopt;
    const auto hidden = boolean(g, QStringLiteral("Hidden"));
    const auto terminal = boolean(g, QStringLiteral("Terminal"));
    if (!hidden || *hidden || !terminal)
        return std::nullopt;
    DesktopEntry e;
    e.id = id;
    e.path = absolute_path(path);
    e.name = unescape(value_of(g, QStringLiteral("Name")).value_or(QString())).trimmed();
    e.icon = unescape(value_of(g, QStringLiteral("Icon")).value_or(QString())).trimmed();
    e.working_folder = unescape(value_of(g, QStringLiteral("Path")).value_or(QString())).trimmed();
    e.terminal = *terminal;
    // A NoDisplay that is no boolean only keeps the entry listed.
    e.no_display = boolean(g, QStringLiteral("NoDisplay")).value_or(false);
    e.mime_types = list_value(value_of(g, QStringLiteral("MimeType")).value_or(QString()));
    if (e.name.isEmpty() || e.name.contains(QLatin1Char('\n')))
        return std::nullopt;
    const auto exec = value_of(g, QStringLiteral("Exec"));
    if (!exec)
        return std::nullopt;
    const auto args = split_exec(unescape(*exec));
    if (!args)
        return std::nullopt;
    e.exec = *args;
    if (!command_for(e, QStringLiteral("/")))
        return std::nullopt;
    if (const auto try_exec = value_of(g, QStringLiteral("TryExec")); try_exec && !try_exec->trimmed().isEmpty()) {
        if (!program_found(unescape(*try_exec).trimmed()))
            return std::nullopt;
    }
    return e;
}

QList<DesktopEntry> installed_entries()
{
    QList<DesktopEntry> out;
    QSet<QString> seen;
    QStringList bases{data_home()};
    bases += data_dirs();
    for (const QString& base : bases) {
        const QString apps = base + QStringLiteral("/applications");
        QDirIterator it(apps, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files.append(it.next());
        files.sort();
        for (const QString& file : files) {
            const QString id = file.mid(apps.size() + 1).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;  // a file of the same id earlier on the search path wins, even a hidden one
            seen.insert(id);
            if (!valid_desktop_id(id))
                continue;
            if (auto e = read_desktop_entry(file, id))
                out.append(*e);
        }
    }
    return out;
}

std::optional<DesktopEntry> find_entry(const QString& id)
{
    if (!valid_desktop_id(id))
        return std::nullopt;
    // Through the whole listing: "a-b-c.desktop" may live at a/b/c.desktop,
    // and a hidden entry of the user's hides the system's.
    for (const DesktopEntry& e : installed_entries()) {
        if (e.id == id)
            return e;
    }
    return std::nullopt;
}

QStringList mimeapps_files()
{
    const QStringList desktops = current_desktops();
    QStringList files;
    const auto add_in = [&](const QString& folder) {
        for (const QString& d : desktops)
            files.append(folder + QLatin1Char('/') + d + QStringLiteral("-mimeapps.list"));
        files.append(folder + QStringLiteral("/mimeapps.list"));
    };
    add_in(config_home());
    for (const QString& d : config_dirs())
        add_in(d);
    add_in(data_home() + QStringLiteral("/applications"));
    for (const QString& d : data_dirs())
        add_in(d + QStringLiteral("/applications"));
    files.removeDuplicates();
    return files;
}

std::optional<DesktopEntry> default_entry_for(const QString& mime_type)
{
    const QList<AppsList> lists = apps_lists();
    const QList<DesktopEntry> installed = installed_entries();
    for (const QString& t : type_chain(mime_type)) {
        for (const AppsList& l : lists) {
            for (const QString& id : l.defaults.value(t)) {
                for (const DesktopEntry& e : installed) {
                    if (e.id == id)
                        return e;
                }
            }
        }
    }
    // No default set: the most preferred association.
    const QList<DesktopEntry> all = entries_for(mime_type);
    if (!all.isEmpty())
        return all.first();
    return std::nullopt;
}

QList<DesktopEntry> entries_for(const QString& mime_type)
{
    const QList<AppsList> lists = apps_lists();
    const QList<DesktopEntry> installed = installed_entries();
    QList<DesktopEntry> out;
    QSet<QString> seen;
    const auto add = [&](const DesktopEntry& e) {
        if (!seen.contains(e.id)) {
            seen.insert(e.id);
            out.append(e);
        }
    };
    const auto installed_by_id = [&](const QString& id) -> const DesktopEntry* {
        for (const DesktopEntry& e : installed) {
            if (e.id == id)
                return &e;
        }
        return nullptr;
    };
    for (const QString& t : type_chain(mime_type)) {
        QSet<QString> removed;
        for (const AppsList& l : lists) {
            for (const QString& id : l.removed.value(t))
                removed.insert(id);
            for (const QString& id : l.defaults.value(t) + l.added.value(t)) {
                if (removed.contains(id))
                    continue;
                if (const DesktopEntry* e = installed_by_id(id))
                    add(*e);
            }
        }
        for (const DesktopEntry& e : installed) {
            if (e.mime_types.contains(t) && !removed.contains(e.id))
                add(e);
        }
    }
    return out;
}

namespace {

// Writes `data` to a new file beside `path` and renames it into place, so
// that a reader sees the old file or the new one, never half of one.
std::optional<QString> replace_file(const QString& path, const QByteArray& data, mode_t mode)
{
    const QByteArray bytes = encode_path(path);
    QByteArray temp = join_path(parent_of(bytes), '.' + last_name(bytes) + ".XXXXXX");
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return failure_line(path, errno);
    const auto fail = [&](int err) -> std::optional<QString> {
        ::close(fd);
        ::unlink(temp.constData());
        return failure_line(path, err);
    };
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    if (const int err = write_all(fd, data.constData(), size_t(data.size())))
        return fail(err);
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return failure_line(path, err);
    }
    if (::rename(temp.constData(), encode_path(path).constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return failure_line(path, err);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> write_default(const QString& mime_type, const QString& id)
{
    if (!valid_mime_name(mime_type) || !valid_desktop_id(id))
        return QStringLiteral("mimeapps.list: invalid entry");
    const QString folder = config_home();
    const QString path = folder + QStringLiteral("/mimeapps.list");
    if (!QDir().mkpath(folder))
        return failure_line(path, EACCES);

    // The file is worked on as bytes: every line but the one changed goes
    // back as it was, whatever its encoding. A file that is there but cannot
    // be read (too large, no regular file) is left alone.
    int err = 0;
    const std::optional<QByteArray> existing = read_small_file(path, MAX_FILE, Links::follow, &err);
    if (!existing && err != ENOENT)
        return failure_line(path, err);
    mode_t mode = 0644;
    struct stat st {};
    if (existing && ::stat(encode_path(path).constData(), &st) == 0)
        mode = st.st_mode & 07777;

    QList<QByteArray> lines;
    bool final_newline = true;
    if (existing && !existing->isEmpty()) {
        lines = existing->split('\n');
        final_newline = lines.last().isEmpty();
        if (final_newline)
            lines.removeLast();
    }
    const QByteArray key = mime_type.toUtf8();
    const QByteArray entry = key + '=' + id.toUtf8() + ';';
    qsizetype group_start = -1;
    qsizetype group_end = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray t = lines.at(i).trimmed();
        if (!t.startsWith('['))
            continue;
        if (group_start >= 0) {
            group_end = i;
            break;
        }
        if (t == "[Default Applications]")
            group_start = i;
    }
    if (group_start < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QByteArray());
        lines.append("[Default Applications]");
        lines.append(entry);
        final_newline = true;
    } else {
        bool replaced = false;
        qsizetype last_value = group_start;
        for (qsizetype i = group_start + 1; i < group_end; ++i) {
            const QByteArray& l = lines.at(i);
            const qsizetype eq = l.indexOf('=');
            if (eq > 0 && l.left(eq).trimmed() == key) {
                lines[i] = entry;
                replaced = true;
                break;
            }
            // A comment belongs to what follows it (often the next group).
            if (!l.trimmed().isEmpty() && !l.trimmed().startsWith('#'))
                last_value = i;
        }
        if (!replaced) {
            lines.insert(last_value + 1, entry);
            if (last_value + 1 == lines.size() - 1)
                final_newline = true;
        }
    }
    QByteArray out = lines.join('\n');
    if (final_newline)
        out += '\n';
    return replace_file(path, out, mode);
}

}  // namespace corvel::xdg
