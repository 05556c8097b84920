// Linux: the freedesktop.org equivalents of the macOS services. Programs are
// started through the launcher without a shell; desktop entries and
// mimeapps.list files are read as data and a malformed one is skipped.
#include "system/platform.h"

#include "system/launcher.h"
#include "system/words.h"
#include "system/xdg.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QProcess>
#include <QSysInfo>
#include <QUrl>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace corvel {

namespace {

QString user_name()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty() || user.contains(QLatin1Char('/')) || user == QLatin1String("..")) {
        user.clear();
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name)
            user = QFile::decodeName(pw->pw_name);
    }
    return user;
}

QString parent_of(const QString& full)
{
    return full.left(qMax<qsizetype>(1, full.lastIndexOf(QLatin1Char('/'))));
}

// A file URL with commas escaped too: dbus-send splits array items at commas.
QString file_url(const QString& path)
{
    QString url = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    url.replace(QLatin1Char(','), QLatin1String("%2C"));
    return url;
}

}  // namespace

QString LinuxPlatform::home_trash() const { return xdg::home_trash_root() + QStringLiteral("/files"); }

QString LinuxPlatform::trash_folder_for(const QString& path) const
{
    if (path.isEmpty())
        return home_trash();
    return xdg::trash_root_for(path) + QStringLiteral("/files");
}

QString LinuxPlatform::trash_info_for(const QString& trashed_path) const
{
    if (trashed_path.isEmpty())
        return {};
    const QString full = absolute_path(trashed_path);
    const QString folder = parent_of(full);
    const QString name = full.mid(folder.size() + 1);
    if (name.isEmpty() || !folder.endsWith(QLatin1String("/files")))
        return {};
    const QString root = folder.left(folder.size() - 6);
    if (root != xdg::home_trash_root() && !root.contains(QLatin1String("/.Trash")))
        return {};
    return root + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
}

QList<MountRow> LinuxPlatform::mount_table() const
{
    QFile file(_places.mountinfo);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // /proc files report size 0: read to the end.
    return parse_mountinfo(file.readAll());
}

bool LinuxPlatform::is_network_mount(const MountRow& row) const
{
    return !row.options.isEmpty() && NETWORK_FS_TYPES().contains(row.options.first());
}

QStringList LinuxPlatform::_media_roots() const
{
    if (!_places.media_roots.isEmpty())
        return _places.media_roots;
    QStringList roots;
    const QString user = user_name();
    if (!user.isEmpty()) {
        roots << QStringLiteral("/media/") + user << QStringLiteral("/run/media/") + user;
    }
    roots << QStringLiteral("/mnt");
    return roots;
}

QList<LocationRow> LinuxPlatform::volumes() const
{
    QList<LocationRow> rows{{linux_words().root_disk, QStringLiteral("/")}};
    const QList<MountRow> mounts = mount_table();
    for (const QString& root_text : _media_roots()) {
        const QString root = absolute_path(root_text);
        QStringList names;
        for (const MountRow& m : mounts) {
            const QString point = m.mount_point;
            if (parent_of(point) != root || point == root)
                continue;
            const QString name = point.mid(root.size() + (root == QLatin1String("/") ? 0 : 1));
            if (!name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !names.contains(name))
                names.append(name);
        }
        std::sort(names.begin(), names.end());
        for (const QString& name : names) {
            const QString path = root + QLatin1Char('/') + name;
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            const bool listed = std::any_of(rows.cbegin(), rows.cend(), [&](const LocationRow& r) { return r.path == path; });
            if (!listed)
                rows.append({name, path});
        }
    }
    return rows;
}

bool LinuxPlatform::is_dataless(const QString& path) const
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // Only a file holds data; a short link or a device has no blocks by nature.
    return S_ISREG(st.st_mode) && st.st_size > 0 && st.st_blocks == 0;
}

QString LinuxPlatform::applications_folder() const { return QStringLiteral("/usr/share/applications"); }
QString LinuxPlatform::application_file_filter() const { return QStringLiteral("*.desktop"); }

QList<LocationRow> LinuxPlatform::quick_access() const
{
    // The user's own folders as xdg-user-dirs records them; one that is not
    // recorded has its usual name. A folder set to the home folder itself is
    // how xdg-user-dirs turns a place off: it is left out.
    const QString& home = HOME();
    const QHash<QString, QString> dirs = xdg::user_dirs(home);
    QList<LocationRow> rows{{QStringLiteral("Home"), home}};
    const struct {
        const char* key;
        const char* label;
    } places[] = {
        {"DESKTOP", "Desktop"},   {"DOCUMENTS", "Documents"}, {"DOWNLOAD", "Downloads"},
        {"PICTURES", "Pictures"}, {"MUSIC", "Music"},         {"VIDEOS", "Videos"},
    };
    for (const auto& place : places) {
        const QString label = QString::fromLatin1(place.label);
        const QString path = dirs.value(QString::fromLatin1(place.key), home + QLatin1Char('/') + label);
        if (path != home)
            rows.append({label, path});
    }
    rows.append({QStringLiteral("Applications"), applications_folder()});
    return rows;
}

std::optional<QString> LinuxPlatform::move_to_trash(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (auto failure = xdg::trash_one(path))
            return failure;
    }
    return std::nullopt;
}

void LinuxPlatform::open_with_default(const QString& path)
{
    launcher().start_detached(QStringLiteral("xdg-open"), {path});
}

void LinuxPlatform::open_with_app(const QString& path, const QString& app)
{
    std::optional<xdg::DesktopEntry> entry;
    if (app.endsWith(QLatin1String(".desktop")) && app.contains(QLatin1Char('/'))) {
        entry = xdg::read_desktop_entry(app, app.mid(app.lastIndexOf(QLatin1Char('/')) + 1));
    } else if (xdg::valid_desktop_id(app)) {
        entry = xdg::find_entry(app);
    } else {
        // An application named as the user sees it.
        for (const xdg::DesktopEntry& e : xdg::installed_entries()) {
            if (e.name.compare(app, Qt::CaseInsensitive) == 0) {
                entry = e;
                break;
            }
        }
    }
    if (!entry)
        return;
    std::optional<QStringList> command = xdg::command_for(*entry, path);
    if (!command || command->isEmpty())
        return;
    if (entry->terminal) {
        // Inside the user's terminal, which takes the command after -e.
        QStringList terminal = QProcess::splitCommand(qEnvironmentVariable("TERMINAL"));
        if (terminal.isEmpty())
            terminal = {QStringLiteral("x-terminal-emulator")};
        *command = terminal + QStringList{QStringLiteral("-e")} + *command;
    }
    const QString program = command->takeFirst();
    launcher().start_detached(program, *command, entry->working_folder);
}

void LinuxPlatform::reveal_in_finder(const QString& path)
{
    const RunResult r = launcher().run(
        QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
         QStringLiteral("--dest=org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
         QStringLiteral("org.freedesktop.FileManager1.ShowItems"), QStringLiteral("array:string:") + file_url(path),
         QStringLiteral("string:")},
        2000);
    if (r.ok() && r.exit_code == 0)
        return;
    launcher().start_detached(QStringLiteral("xdg-open"), {parent_of(absolute_path(path))});
}

void LinuxPlatform::open_terminal_here(const QString& folder)
{
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("TERMINAL"));
    if (command.isEmpty())
        command = {QStringLiteral("x-terminal-emulator")};
    const QString program = command.takeFirst();
    launcher().start_detached(program, command, folder);
}

std::optional<QString> LinuxPlatform::default_application(const QString& path)
{
    const auto type = content_type(path);
    if (!type)
        return std::nullopt;
    const auto entry = xdg::default_entry_for(*type);
    return entry ? std::optional<QString>(entry->path) : std::nullopt;
}

std::optional<QString> LinuxPlatform::content_type(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(path);
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type.name();
}

std::optional<QString> LinuxPlatform::bundle_id(const QString& app_path)
{
    if (!app_path.endsWith(QLatin1String(".desktop")))
        return std::nullopt;
    const QString full = absolute_path(app_path);
    // The id of an installed entry is its path below an applications folder,
    // "/" turned into "-".
    // An entry elsewhere has no id the desktop could find it by.
    QString id;
    QStringList bases{xdg::data_home()};
    bases += xdg::data_dirs();
    for (const QString& base : bases) {
        const QString apps = base + QStringLiteral("/applications/");
        if (full.startsWith(apps)) {
            id = full.mid(apps.size()).replace(QLatin1Char('/'), QLatin1Char('-'));
            break;
        }
    }
    if (!xdg::valid_desktop_id(id) || !xdg::read_desktop_entry(full, id))
        return std::nullopt;
    return id;
}

std::optional<QString> LinuxPlatform::set_default_application(const QString& path, const QString& app_path)
{
    const auto type = content_type(path);
    if (!type)
        return linux_words().no_type_name;
    const auto id = bundle_id(app_path);
    if (!id) {
        QString trimmed = app_path;
        while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
            trimmed.chop(1);
        return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1) + linux_words().no_app_id;
    }
    return xdg::write_default(*type, *id);
}

QList<AppRow> LinuxPlatform::applications_for(const QString& path)
{
    const auto type = content_type(path);
    if (!type)
        return {};
    QList<AppRow> rows;
    for (const xdg::DesktopEntry& e : xdg::entries_for(*type)) {
        const bool seen = std::any_of(rows.cbegin(), rows.cend(), [&](const AppRow& r) { return r.path == e.path; });
        if (!e.path.isEmpty() && !seen)
            rows.append({e.name, e.path});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AppRow& a, const AppRow& b) { return a.name.toLower() < b.name.toLower(); });
    if (const auto def = xdg::default_entry_for(*type)) {
        std::stable_partition(rows.begin(), rows.end(), [&](const AppRow& r) { return r.path == def->path; });
    }
    return rows;
}

QString LinuxPlatform::mac_version()
{
    const QString v = QSysInfo::productVersion();
    return v.isEmpty() || v == QLatin1String("unknown") ? QStringLiteral("unknown") : v;
}

QString LinuxPlatform::system_name()
{
    // The PRETTY_NAME of /etc/os-release ("Debian GNU/Linux 12 (bookworm)").
    const QString name = QSysInfo::prettyProductName();
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString LinuxPlatform::chip_name()
{
    QFile file(_places.cpuinfo);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed() == "model name") {
                const QString name = QString::fromUtf8(line.mid(colon + 1)).trimmed();
                if (!name.isEmpty())
                    return name;
            }
        }
    }
    return QSysInfo::currentCpuArchitecture();
}

}  // namespace corvel
