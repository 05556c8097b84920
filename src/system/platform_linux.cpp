// Linux: the freedesktop.org equivalents of the macOS services. Programs are
// started through the launcher without a shell; desktop entries and
// mimeapps.list files are read as data and a malformed one is skipped.
#include "system/platform.h"

#include "system/file_manager_bus.h"
#include "system/launcher.h"
#include "system/words.h"
#include "system/xdg.h"
#include "system/paths.h"
#include "system/services.h"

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
            if (::lstat(encode_path(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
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
    if (::lstat(encode_path(path).constData(), &st) != 0)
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
    // No Applications place: a Linux desktop has no folder of applications
    // that people browse (its folder holds desktop entries, which open as
    // text); programs start from the desktop's menu, and Open with > Other...
    // lists them by name.
    return rows;
}

TrashResult LinuxPlatform::move_to_trash(const QStringList& paths)
{
    TrashResult result;
    for (const QString& path : paths) {
        xdg::TrashAttempt attempt = xdg::trash_one(path);
        if (attempt.item) {
            result.moved.append(std::move(*attempt.item));
        } else if (attempt.cross_device) {
            result.untrashable.append(path);
        } else {
            result.failure = attempt.failure;
            break;
        }
    }
    return result;
}

namespace {

const QString XDG_OPEN = QStringLiteral("xdg-open");

// The user's terminal: $TERMINAL (a command line, split as a shell splits
// words) or Debian's x-terminal-emulator.
QStringList terminal_command()
{
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("TERMINAL"));
    if (command.isEmpty())
        command = {QStringLiteral("x-terminal-emulator")};
    return command;
}

QString no_terminal(const QString& program)
{
    if (program == QLatin1String("x-terminal-emulator"))
        return QStringLiteral("No terminal program was found. Install one, or set TERMINAL to the one you use.");
    return QStringLiteral("The terminal program ") + program + QStringLiteral(" could not be started.");
}

// What xdg-open's exit status says ("Cannot {verb} {what}: ..."): 2 is a
// missing file, 3 no program for it, anything else a program that failed.
QString xdg_open_message(const RunResult& r, const QString& verb, const QString& what, const QString& nobody)
{
    const QString head = QStringLiteral("Cannot ") + verb + QLatin1Char(' ') + what + QStringLiteral(": ");
    if (!r.started)
        return head + QStringLiteral("xdg-open is not installed.");
    if (r.finished && r.exit_code == 2)
        return head + QStringLiteral("it is not there any more.");
    if (r.finished && r.exit_code == 3)
        return head + nobody;
    return head + QStringLiteral("the program for it did not start.");
}

}  // namespace

void LinuxPlatform::open_with_default(const QString& path, const HandOffFailed& failed)
{
    const QString name = shown_name(path);
    // Always absolute: a name that begins with "-" is never read as an option.
    start_handoff(XDG_OPEN, {absolute_path(path)}, {}, failed, [name](const RunResult& r) {
        return xdg_open_message(r, QStringLiteral("open"), name,
                                QStringLiteral("no application is set up to open this kind of file."));
    });
}

void LinuxPlatform::open_link(const QString& url, const HandOffFailed& failed)
{
    const QString scheme = QUrl(url).scheme().toLower();
    const QString nobody = scheme == QLatin1String("mailto") ? QStringLiteral("no mail program was found.")
        : scheme.startsWith(QLatin1String("http"))          ? QStringLiteral("no web browser was found.")
                                                             : QStringLiteral("no program was found for it.");
    start_handoff(XDG_OPEN, {url}, {}, failed, [url, nobody](const RunResult& r) {
        return xdg_open_message(r, QStringLiteral("open"), url, nobody);
    });
}

void LinuxPlatform::open_with_app(const QString& path, const QString& app, const HandOffFailed& failed)
{
    std::optional<xdg::DesktopEntry> entry;
    if (app.endsWith(QLatin1String(".desktop")) && app.contains(QLatin1Char('/'))) {
        entry = xdg::read_desktop_entry(app, last_name(app));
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
    const QString name = shown_name(path);
    std::optional<QStringList> command;
    if (entry)
        command = xdg::command_for(*entry, path);
    if (!command || command->isEmpty()) {
        if (failed)
            failed(shown_name(app) + QStringLiteral(" is not an application that can open ") + name + QLatin1Char('.'));
        return;
    }
    bool in_terminal = false;
    if (entry->terminal) {
        // Inside the user's terminal, which takes the command after -e.
        *command = terminal_command() + QStringList{QStringLiteral("-e")} + *command;
        in_terminal = true;
    }
    const QString program = command->takeFirst();
    const QString app_name = entry->name;
    start_handoff(program, *command, entry->working_folder, failed,
                  [program, app_name, name, in_terminal](const RunResult& r) {
                      if (!r.started) {
                          return in_terminal ? no_terminal(program)
                                             : QStringLiteral("Cannot start ") + app_name + QStringLiteral(": ")
                                  + program + QStringLiteral(" was not found.");
                      }
                      return app_name + QStringLiteral(" could not open ") + name + QLatin1Char('.');
                  });
}

void LinuxPlatform::reveal_in_finder(const QString& path, const HandOffFailed& failed)
{
    // The desktop's file manager shows the item selected (ShowItems over the
    // session bus); when it does not (none runs, no session bus, no answer in
    // time), the folder opens instead. Nothing here waits for it.
    const QString full = absolute_path(path);
    const QString folder = parent_of(full);
    const QString name = shown_name(path);
    show_items_on_bus(full, REVEAL_CALL_MS, [full, folder, name, failed](ShowItemsAnswer answer) {
        if (answer == ShowItemsAnswer::shown)
            return;
        if (answer == ShowItemsAnswer::ours && show_here()) {
            show_here()(full);
            return;
        }
        start_handoff(XDG_OPEN, {folder}, {}, failed, [name](const RunResult& r) {
            return xdg_open_message(r, QStringLiteral("show"), name, QStringLiteral("no file manager was found."));
        });
    });
}

void LinuxPlatform::open_terminal_here(const QString& folder, const HandOffFailed& failed)
{
    QStringList command = terminal_command();
    const QString program = command.takeFirst();
    start_handoff(program, command, folder, failed, [program](const RunResult& r) {
        return r.started ? QStringLiteral("The terminal program ") + program + QStringLiteral(" ended at once.")
                         : no_terminal(program);
    });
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
    // By the name alone (its extension, or a whole name the MIME database
    // knows, such as "Makefile"): reading the contents could block on a pipe,
    // a device or a network disk that does not answer.
    const QString name = shown_name(path);
    if (path.isEmpty() || name == QLatin1String("/"))
        return std::nullopt;
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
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
        return shown_name(app_path) + linux_words().no_app_id;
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

QList<AppChoice> LinuxPlatform::installed_applications()
{
    QList<AppChoice> apps;
    for (const xdg::DesktopEntry& e : xdg::installed_entries()) {
        if (!e.no_display)
            apps.append({e.name, e.path, e.icon});
    }
    std::stable_sort(apps.begin(), apps.end(),
                     [](const AppChoice& a, const AppChoice& b) { return a.name.toLower() < b.name.toLower(); });
    return apps;
}

CommandApp LinuxPlatform::command_application(const QString& command, const QString& for_path)
{
    QString error;
    const std::optional<xdg::DesktopEntry> entry =
        xdg::write_command_entry(command, content_type(for_path).value_or(QString()), &error);
    if (!entry)
        return {{}, error};
    return {{entry->name, entry->path}, {}};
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
