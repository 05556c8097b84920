// macOS: the system programs ("/sbin/mount", "/usr/bin/open",
// "/usr/sbin/sysctl") through the launcher and the system's own Trash.
// LaunchServices, type identifiers and bundles need the Apple frameworks,
// which this build does not link: those answer with no value.
#include "system/platform.h"

#include "system/launcher.h"
#include "system/words.h"
#include "system/paths.h"
#include "system/services.h"
#include "system/texts.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace corvel {

// This is the Trash of the home disk. trash_folder_for answers with it for any path on the same
// mount as HOME(), and TRASH() keeps this first answer for the whole run.
QString MacPlatform::home_trash() const { return HOME() + QStringLiteral("/.Trash"); }

// Any other disk gets a per-user folder below its mount point: for root "/Volumes/Data" and user
// id 501 the answer is "/Volumes/Data/.Trashes/501".
QString MacPlatform::trash_folder_for(const QString& path) const
{
    // Measured from the nearest folder that exists, so that a path about to
    // be made still gets its disk's Trash.
    QString root = mount_point_of(parent_of(absolute_path(path)));
    if (root == mount_point_of(HOME()))
        return home_trash();
    // A mount point of "/" already ends in a slash; adding one only when it is missing keeps the
    // join from doubling it.
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root + QStringLiteral(".Trashes/") + QString::number(::getuid());
}

// No record file is kept beside a trashed item here, so the answer is empty for every path.
QString MacPlatform::trash_info_for(const QString&) const { return {}; }

QList<MountRow> MacPlatform::mount_table() const
{
    // mount prints one line per mounted file system, and the wait is bounded at 5000 ms. A run
    // that does not succeed gives an empty table, never a partial one.
    const RunResult r = launcher().run(QStringLiteral("/sbin/mount"), {}, 5000);
    if (!r.ok())
        return {};
    return parse_mount_output(QString::fromUtf8(r.output));
}

bool MacPlatform::is_network_mount(const MountRow& row) const
{
    // A row counts as network unless its options name "nobrowse" or "local". Those words come from
    // parse_mount_output, which splits the parenthesised list at commas and trims each word.
    return !row.options.contains(QLatin1String("nobrowse")) && !row.options.contains(QLatin1String("local"));
}

QList<LocationRow> MacPlatform::volumes() const
{
    // The root disk is always the first row, even when the volumes folder does not exist.
    QList<LocationRow> rows{{mac_words().root_disk, QStringLiteral("/")}};
    QDir dir(_places.volumes);
    if (!dir.exists())
        return rows;
    // Hidden and system entries are listed too and sorted here in plain string order, so the
    // filter below, not QDir, decides what is skipped.
    QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::NoSort);
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        // Dot entries and Time Machine's own mounts are not shown as disks.
        if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1String("com.apple.TimeMachine")))
            continue;
        const QString path = absolute_path(_places.volumes + QLatin1Char('/') + name);
        struct stat st {};
        // lstat reports a symbolic link itself, so a link in the volumes folder is skipped even
        // when it leads to a folder.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        rows.append({name, path});
    }
    return rows;
}

bool MacPlatform::is_dataless(const QString& path) const
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
#if defined(Q_OS_DARWIN) || defined(Q_OS_FREEBSD) || defined(Q_OS_NETBSD) || defined(Q_OS_OPENBSD)
    // Where the platform defines the file system's dataless flag, that flag answers at once.
    if (st.st_flags & SF_DATALESS)
        return true;
#endif
    // Only a file holds data; a short link or a device has no blocks by nature.
    return S_ISREG(st.st_mode) && st.st_size > 0 && st.st_blocks == 0;
}

QString MacPlatform::applications_folder() const { return QStringLiteral("/Applications"); }
// Applications are bundles, so this filter matches the ".app" folders that installed_applications
// lists.
QString MacPlatform::application_file_filter() const { return QStringLiteral("*.app"); }

QList<LocationRow> MacPlatform::quick_access() const
{
    // The rows are fixed paths below HOME(); none is checked for existence here, and
    // QUICK_ACCESS() keeps the first list for the whole run.
    const QString& home = HOME();
    return {
        {QStringLiteral("Home"), home},
        {QStringLiteral("Desktop"), home + QStringLiteral("/Desktop")},
        {QStringLiteral("Documents"), home + QStringLiteral("/Documents")},
        {QStringLiteral("Downloads"), home + QStringLiteral("/Downloads")},
        {QStringLiteral("Pictures"), home + QStringLiteral("/Pictures")},
        {QStringLiteral("Music"), home + QStringLiteral("/Music")},
        {QStringLiteral("Movies"), home + QStringLiteral("/Movies")},
        {QStringLiteral("Applications"), applications_folder()},
    };
}

TrashResult MacPlatform::move_to_trash(const QStringList& paths)
{
    // The system's own facility: it picks the Trash of each item's disk and
    // a free name there, and gives the item's new place.
    TrashResult result;
    // Items are taken in the order given. The first refusal stops the loop, so earlier items stay
    // in the Trash and later ones are not tried.
    for (const QString& path : paths) {
        const QString full = absolute_path(path);
        struct stat st {};
        // The status is read before the move, while the old path still exists. A failed lstat
        // leaves device and inode at 0 and size at -1.
        const bool seen = ::lstat(QFile::encodeName(full).constData(), &st) == 0;
        QFile file(full);
        // On success QFile::moveToTrash sets fileName() to the item's new place in the Trash,
        // which becomes `trashed`.
        if (!file.moveToTrash()) {
            // Nothing in this loop adds to `untrashable`, so on this platform a refusal shows only
            // as `failure`.
            result.failure = failure_line(full, file.errorString());
            break;
        }
        TrashedItem item;
        item.origin = full;
        item.trashed = absolute_path(file.fileName());
        if (seen) {
            item.device = static_cast<quint64>(st.st_dev);
            item.inode = static_cast<quint64>(st.st_ino);
            item.size = static_cast<qint64>(st.st_size);
        }
        result.moved.append(item);
    }
    return result;
}

// "/usr/bin/open" returns once the application has the file, and ends with
// a status other than 0 when none could take it.
namespace {
const QString OPEN = QStringLiteral("/usr/bin/open");

QString open_message(const RunResult& r, const QString& not_started, const QString& refused)
{
    // RunResult::started tells the two failures apart. A program that never ran means open itself
    // is missing; one that ran and ended badly means the target was refused.
    return r.started ? refused : not_started;
}
}  // namespace

void MacPlatform::open_with_default(const QString& path, const HandOffFailed& failed)
{
    // The lambda captures the shown name by value, so it stays valid whenever start_handoff calls
    // it.
    const QString name = shown_name(path);
    // Always absolute: a name that begins with "-" is never read as an option.
    start_handoff(OPEN, {absolute_path(path)}, {}, failed, [name](const RunResult& r) {
        return open_message(r, QStringLiteral("Cannot open ") + name + QStringLiteral(": /usr/bin/open is missing."),
                            QStringLiteral("Cannot open ") + name
                                + QStringLiteral(": no application is set up to open this kind of file."));
    });
}

void MacPlatform::open_with_app(const QString& path, const QString& app, const HandOffFailed& failed)
{
    const QString name = shown_name(path);
    const QString app_name = shown_name(app);
    // The application is passed as given after -a, and open takes it as the application's name or
    // path.
    start_handoff(OPEN, {QStringLiteral("-a"), app, absolute_path(path)}, {}, failed, [name, app_name](const RunResult& r) {
        return open_message(r, QStringLiteral("Cannot open ") + name + QStringLiteral(": /usr/bin/open is missing."),
                            app_name + QStringLiteral(" could not open ") + name + QLatin1Char('.'));
    });
}

void MacPlatform::reveal_in_finder(const QString& path, const HandOffFailed& failed)
{
    const QString name = shown_name(path);
    // -R makes open select the item in a Finder window instead of opening it.
    start_handoff(OPEN, {QStringLiteral("-R"), absolute_path(path)}, {}, failed, [name](const RunResult& r) {
        return open_message(r, QStringLiteral("Cannot show ") + name + QStringLiteral(": /usr/bin/open is missing."),
                            QStringLiteral("Finder could not show ") + name + QLatin1Char('.'));
    });
}

void MacPlatform::open_terminal_here(const QString& folder, const HandOffFailed& failed)
{
    // The folder is passed as given, not made absolute, and Terminal is asked for by its name.
    start_handoff(OPEN, {QStringLiteral("-a"), QStringLiteral("Terminal"), folder}, {}, failed,
                  [](const RunResult& r) {
                      return open_message(r, QStringLiteral("Cannot open Terminal: /usr/bin/open is missing."),
                                          QStringLiteral("Terminal could not be opened."));
                  });
}

void MacPlatform::open_link(const QString& url, const HandOffFailed& failed)
{
    // The URL is open's only argument, passed unchanged, so open picks the program that takes it.
    start_handoff(OPEN, {url}, {}, failed, [url](const RunResult& r) {
        return open_message(r, QStringLiteral("Cannot open ") + url + QStringLiteral(": /usr/bin/open is missing."),
                            QStringLiteral("Cannot open ") + url + QStringLiteral(": no program was found for it."));
    });
}

// With no LaunchServices these three give no value, and set_default_application below turns that
// into messages.
std::optional<QString> MacPlatform::default_application(const QString&) { return std::nullopt; }
std::optional<QString> MacPlatform::content_type(const QString&) { return std::nullopt; }
std::optional<QString> MacPlatform::bundle_id(const QString&) { return std::nullopt; }

std::optional<QString> MacPlatform::set_default_application(const QString& path, const QString& app_path)
{
    // As content_type stands here it gives no value, so this message is what the call returns.
    if (!content_type(path))
        return mac_words().no_type_name;
    if (!bundle_id(app_path)) {
        return shown_name(app_path) + mac_words().no_app_id;
    }
    // LaunchServices is not linked into this build: the call itself fails.
    return QStringLiteral("LaunchServices is not available.");
}

QList<AppRow> MacPlatform::applications_for(const QString&) { return {}; }

QList<AppChoice> MacPlatform::installed_applications()
{
    // The bundles of the applications folders, by name; the icon of each is
    // the bundle's own.
    QList<AppChoice> apps;
    // /Applications is read before the system folder. The path check stops one bundle from being
    // added twice, while two same-named bundles in different folders both stay.
    for (const QString& folder : {applications_folder(), QStringLiteral("/System/Applications")}) {
        const QStringList bundles = QDir(folder).entryList({application_file_filter()}, QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& bundle : bundles) {
            const QString path = folder + QLatin1Char('/') + bundle;
            const bool seen = std::any_of(apps.cbegin(), apps.cend(), [&](const AppChoice& a) { return a.path == path; });
            // chopped(4) drops ".app", so "Safari.app" is listed as "Safari"; the empty icon means
            // the bundle's own.
            if (!seen)
                apps.append({bundle.chopped(4), path, QString()});
        }
    }
    // stable_sort on lowercased names keeps folder order among names that compare equal, so a row
    // from /Applications stays ahead of a same-named one from /System/Applications.
    std::stable_sort(apps.begin(), apps.end(),
                     [](const AppChoice& a, const AppChoice& b) { return a.name.toLower() < b.name.toLower(); });
    return apps;
}

CommandApp MacPlatform::command_application(const QString&, const QString&)
{
    // An application of macOS is a bundle: a command line cannot be one.
    return {{}, QStringLiteral("A command cannot be used as an application on macOS.")};
}

QString MacPlatform::mac_version()
{
    const QString v = QSysInfo::productVersion();
    // An empty answer and "unknown" both become the one word "unknown", so system_name then reads
    // "macOS unknown".
    return v.isEmpty() || v == QLatin1String("unknown") ? QStringLiteral("unknown") : v;
}

QString MacPlatform::system_name()
{
    return QStringLiteral("macOS ") + mac_version();
}

QString MacPlatform::chip_name()
{
    // sysctl -n prints only the value of the CPU brand string, and the wait is bounded at 2000 ms.
    const RunResult r = launcher().run(QStringLiteral("/usr/sbin/sysctl"),
                                       {QStringLiteral("-n"), QStringLiteral("machdep.cpu.brand_string")}, 2000);
    const QString text = r.ok() ? QString::fromUtf8(r.output).trimmed() : QString();
    // When sysctl fails or prints nothing, Qt's architecture name stands in.
    return text.isEmpty() ? QSysInfo::currentCpuArchitecture() : text;
}

}  // namespace corvel
