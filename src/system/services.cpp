/*
 * Works out the program's fixed places, disk queries, copy names and the list of network and cloud
 * locations, and forwards the rest to platform(). The fixed places are function-local statics
 * computed on first use and kept for the run, with HOME() as the base the others build on. Network
 * paths are matched by prefix against a cached root list. That list is filled on first use and
 * replaced whole by refresh_network_roots. One static slot holds the show-here callback, which
 * set_show_here replaces.
 */
#include "system/services.h"

#include "system/paths.h"
#include "system/platform.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

namespace corvel {

// ---- Fixed places ----------------------------------------------------------

const QString& HOME()
{
    // HOME comes from the environment first, then from the password entry of the real user id, and
    // is "/" when neither gives one. The result is made absolute once and then kept.
    static const QString home = [] {
        QString h = qEnvironmentVariable("HOME");
        if (h.isEmpty()) {
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
                h = QFile::decodeName(pw->pw_dir);
        }
        return h.isEmpty() ? QStringLiteral("/") : absolute_path(h);
    }();
    return home;
}

const QString& TRASH()
{
    // The platform decides the Trash folder. The first answer is kept, so a later change of HOME
    // does not move it.
    static const QString p = platform().home_trash();
    return p;
}

const QString& CLOUD_STORAGE()
{
    static const QString p = HOME() + QStringLiteral("/Library/CloudStorage");
    return p;
}

const QString& ICLOUD()
{
    static const QString p = HOME() + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs");
    return p;
}

const QList<LocationRow>& QUICK_ACCESS()
{
    static const QList<LocationRow> rows = platform().quick_access();
    return rows;
}

// ---- Disks and names -------------------------------------------------------

std::pair<qint64, qint64> free_space(const QString& path)
{
    struct statvfs st {};
    // An empty path or a failed statvfs gives {0, 0}, which reads as no space, not as an error.
    if (path.isEmpty() || ::statvfs(encode_path(path).constData(), &st) != 0)
        return {0, 0};
    // Sizes count in fragments when f_frsize is set, else in blocks: 1000 available blocks of 4096
    // bytes give 4096000 free bytes. The pair is (available to unprivileged users, total).
    const qint64 frag = static_cast<qint64>(st.f_frsize ? st.f_frsize : st.f_bsize);
    return {static_cast<qint64>(st.f_bavail) * frag, static_cast<qint64>(st.f_blocks) * frag};
}

bool same_disk(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (a.isEmpty() || b.isEmpty())
        return false;
    // stat follows links, so a link counts as lying on the disk of what it leads to. A path that
    // cannot be read means not the same disk.
    if (::stat(encode_path(a).constData(), &sa) != 0 ||
        ::stat(encode_path(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev;
}

QString unique_name(const QString& folder, const QString& name, const QString& style)
{
    const auto taken = [&](const QString& candidate) {
        // Follows links: a broken link does not take its name.
        return exists(join_path(folder, candidate));
    };
    if (!taken(name))
        return name;
    // The number goes between stem and extension: "a.txt" becomes "a (2).txt". In copy style it
    // becomes "a - Copy.txt" first, then "a - Copy (2).txt".
    const NameParts parts = split_name(name);
    const bool copy_style = style == QLatin1String("copy");
    if (copy_style) {
        const QString first = parts.stem + QStringLiteral(" - Copy") + parts.ext;
        if (!taken(first))
            return first;
    }
    // The loop has no upper bound; it ends at the first name that is not taken.
    for (qint64 n = 2;; ++n) {
        // Plain concatenation: a name may itself contain "%1".
        const QString candidate = parts.stem + (copy_style ? QStringLiteral(" - Copy (") : QStringLiteral(" ("))
            + QString::number(n) + QLatin1Char(')') + parts.ext;
        if (!taken(candidate))
            return candidate;
    }
}

// ---- Volumes and locations -------------------------------------------------

QList<MountRow> _mount_table() { return platform().mount_table(); }

QList<MountRow> parse_mount_output(const QString& text)
{
    QList<MountRow> rows;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Each line of mount's output reads "device on mount point (options)". Lines with no " on
        // " or no closing ")" are dropped.
        const qsizetype on = line.indexOf(QLatin1String(" on "));
        if (on < 0 || !line.endsWith(QLatin1Char(')')))
            continue;
        MountRow row;
        row.device = line.left(on);
        const QString rest = line.mid(on + 4);
        // The last " (" is the one taken, so a mount point holding " (" stays whole. From
        // "/dev/disk3s1 on /Volumes/My Disk (apfs, local, journaled)" come "/Volumes/My Disk" and
        // the options "apfs", "local", "journaled".
        const qsizetype open = rest.lastIndexOf(QLatin1String(" ("));
        // Without " (" the row keeps its device but has an empty mount point, which
        // network_locations skips.
        if (open >= 0) {
            row.mount_point = rest.left(open);
            const QString opts = rest.mid(open + 2, rest.size() - open - 3);
            for (const QString& word : opts.split(QLatin1Char(',')))
                row.options.append(word.trimmed());
        }
        rows.append(row);
    }
    return rows;
}

QString _pretty(const QString& name)
{
    // The part before the first hyphen is spaced at each capital and the rest is kept:
    // "OneDrive-Personal" becomes "One Drive - Personal".
    const qsizetype dash = name.indexOf(QLatin1Char('-'));
    const QString head = dash < 0 ? name : name.left(dash);
    const QString tail = dash < 0 ? QString() : name.mid(dash + 1);
    QString spaced;
    spaced.reserve(head.size() * 2);
    for (qsizetype i = 0; i < head.size(); ++i) {
        if (i > 0 && head.at(i).isUpper())
            spaced.append(QLatin1Char(' '));
        spaced.append(head.at(i));
    }
    spaced = spaced.trimmed();
    // A name with nothing before its hyphen ("-x") is shown as it is.
    if (spaced.isEmpty())
        return name;
    return tail.isEmpty() ? spaced : spaced + QStringLiteral(" - ") + tail;
}

namespace {

bool is_folder(const QString& path)  // follows links
{
    struct stat st {};
    return ::stat(encode_path(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// is_network_path fills this list on first use, and refresh_network_roots replaces it whole.
QStringList& network_roots()
{
    static QStringList roots;
    return roots;
}

}  // namespace

// Rows come in three groups: network mounts in mount-table order, then cloud storage folders in
// sorted order, then iCloud Drive. A path already listed is not added again.
QList<LocationRow> network_locations()
{
    QList<LocationRow> rows;
    const auto listed = [&rows](const QString& path) {
        for (const LocationRow& r : rows) {
            if (r.path == path)
                return true;
        }
        return false;
    };
    Platform& sys = platform();
    for (const MountRow& m : sys.mount_table()) {
        if (!sys.is_network_mount(m))
            continue;
        const QString& point = m.mount_point;
        // The root, /dev and the system's own volume mounts are left out even when their options
        // would count them as network.
        if (point.isEmpty() || point == QLatin1String("/") || point == QLatin1String("/dev")
            || point.startsWith(QLatin1String("/System/Volumes")))
            continue;
        if (!is_folder(point) || listed(point))
            continue;
        // The label is the last path part made readable, or the whole mount point when that part
        // gives nothing.
        QString label = _pretty(last_name(point));
        if (label.isEmpty())
            label = point;
        rows.append({label, point});
    }

    QDir cloud(CLOUD_STORAGE());
    QStringList names = cloud.entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::NoSort);
    std::sort(names.begin(), names.end());  // plain code-point order
    for (const QString& name : names) {
        const QString path = CLOUD_STORAGE() + QLatin1Char('/') + name;
        if (!is_folder(path) || listed(path))
            continue;
        rows.append({_pretty(name), path});
    }

    if (is_folder(ICLOUD()) && !listed(ICLOUD()))
        rows.append({QStringLiteral("iCloud Drive"), ICLOUD()});
    return rows;
}

void refresh_network_roots()
{
    QStringList roots;
    for (const LocationRow& row : network_locations())
        roots.append(row.path);
    // The new list replaces the old one whole. An empty result leaves it empty, so the next
    // is_network_path builds it again.
    network_roots() = roots;
}

bool is_network_path(const QString& path)
{
    if (network_roots().isEmpty())
        refresh_network_roots();
    // On text only: the root /Volumes/share also takes /Volumes/share2.
    for (const QString& root : std::as_const(network_roots())) {
        if (path.startsWith(root))
            return true;
    }
    return false;
}

bool is_dataless(const QString& path) { return !path.isEmpty() && platform().is_dataless(path); }

bool in_trash(const QString& path)
{
    if (path.isEmpty())
        return false;
    // The path is made absolute first, so a relative path that lies below the Trash is still
    // recognised.
    const QString full = absolute_path(path);
    const QString& trash = TRASH();
    // The Trash folder itself and what lies below it, not a sibling such as
    // ".Trash-old" that merely shares the text.
    return full == trash || full.startsWith(trash + QLatin1Char('/'));
}

QList<LocationRow> volumes() { return platform().volumes(); }

QString trash_folder_for(const QString& path) { return platform().trash_folder_for(path); }
QString trash_info_for(const QString& trashed_path) { return platform().trash_info_for(trashed_path); }
QString applications_folder() { return platform().applications_folder(); }
QString application_file_filter() { return platform().application_file_filter(); }

// ---- Applications and system services --------------------------------------

TrashResult move_to_trash(const QStringList& paths) { return platform().move_to_trash(paths); }
void open_with_default(const QString& path, const HandOffFailed& failed)
{
    platform().open_with_default(path, failed);
}
void open_with_app(const QString& path, const QString& app, const HandOffFailed& failed)
{
    platform().open_with_app(path, app, failed);
}
void reveal_in_finder(const QString& path, const HandOffFailed& failed)
{
    platform().reveal_in_finder(path, failed);
}
void open_terminal_here(const QString& folder, const HandOffFailed& failed)
{
    platform().open_terminal_here(folder, failed);
}
void open_link(const QString& url, const HandOffFailed& failed) { platform().open_link(url, failed); }
std::optional<QString> default_application(const QString& path) { return platform().default_application(path); }
std::optional<QString> content_type(const QString& path) { return platform().content_type(path); }
std::optional<QString> bundle_id(const QString& app_path) { return platform().bundle_id(app_path); }
std::optional<QString> set_default_application(const QString& path, const QString& app_path)
{
    return platform().set_default_application(path, app_path);
}
QList<AppRow> applications_for(const QString& path) { return platform().applications_for(path); }
QList<AppChoice> installed_applications() { return platform().installed_applications(); }
CommandApp command_application(const QString& command, const QString& for_path)
{
    return platform().command_application(command, for_path);
}

namespace {
ShowHere& show_here_slot()
{
    static ShowHere show;
    return show;
}
}  // namespace

// show_here returns a reference to this one slot, so a later set_show_here changes what earlier
// callers see through it.
void set_show_here(ShowHere show) { show_here_slot() = std::move(show); }
const ShowHere& show_here() { return show_here_slot(); }
QString mac_version() { return platform().mac_version(); }
QString chip_name() { return platform().chip_name(); }
QString system_name() { return platform().system_name(); }

}  // namespace corvel
