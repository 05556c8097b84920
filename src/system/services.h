// The operating-system services of the file manager: the fixed places, the
// disks and the network and cloud locations, free names and sizes, the Trash
// and the applications that open a file. Each asks the live platform
// (platform.h), which tests may replace. Everything here is a free function
// or a fixed value; nothing keeps a file open between calls. Functions answer
// failures of the system with a neutral value (no value, an empty list,
// false, 0) rather than reporting.
#pragma once

#include "system/records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace corvel {

// ---- Fixed places (worked out once, on first use) --------------------------

const QString& HOME();           // $HOME, else the user database's home folder
const QString& TRASH();          // the home Trash folder that holds trashed items
const QString& CLOUD_STORAGE();  // HOME + "/Library/CloudStorage"
const QString& ICLOUD();         // HOME + "/Library/Mobile Documents/com~apple~CloudDocs"
// The built-in Quick access places of the platform (label, path): on Linux
// the home folder and the user's XDG folders; on macOS also /Applications.
const QList<LocationRow>& QUICK_ACCESS();

// ---- Volumes and locations -------------------------------------------------

QList<MountRow> _mount_table();
// Parses the mount program's output ("dev on /point (type, opt, ...)").
QList<MountRow> parse_mount_output(const QString& text);
QString _pretty(const QString& name);
QList<LocationRow> network_locations();
void refresh_network_roots();
bool is_network_path(const QString& path);
bool is_dataless(const QString& path);
bool in_trash(const QString& path);
QList<LocationRow> volumes();
// (free bytes, total bytes) of the disk holding `path`; (0, 0) on failure.
std::pair<qint64, qint64> free_space(const QString& path);
bool same_disk(const QString& a, const QString& b);
// A name free in `folder`: style "number" gives "a (2).txt", "copy" gives "a - Copy.txt".
QString unique_name(const QString& folder, const QString& name,
                    const QString& style = QStringLiteral("number"));
// The status of an entry itself (a link is not followed); no value when it
// cannot be read.
std::optional<EntryStatus> entry_status(const QString& path);

// Recursive size below `folder`, without entering links; `stop` ends the walk early.
FolderSize folder_size(const QString& folder, const std::function<bool()>& stop = {});
// The Trash folder that an item at `path` goes to: TRASH for an item on the
// home's disk, else the Trash folder of the item's own disk (on Linux the
// `files` folder of that Trash). It need not exist yet.
QString trash_folder_for(const QString& path);
// The record a Trash keeps beside a trashed item, which goes when the item
// leaves the Trash (restored or erased): on Linux info/NAME.trashinfo for
// files/NAME; empty where the system keeps no such file (macOS) or the path
// is not in a Trash's files folder.
QString trash_info_for(const QString& trashed_path);
// Where the application chooser starts ("/Applications" on macOS,
// "/usr/share/applications" on Linux) and its name filter ("*.app", "*.desktop").
QString applications_folder();
QString application_file_filter();

// ---- Applications and system services --------------------------------------

// Moves the items to the Trash of their own disk, one after another, and
// says where each landed (its path in the Trash, and what it was: device,
// inode and size), which items no Trash can take, and the message of a
// refusal, after which the rest stay.
TrashResult move_to_trash(const QStringList& paths);
// The hand-offs to other programs: each returns at once, without waiting
// for the program or for any answer of the system. When no program could do
// it (no application for the file's kind, no terminal, no browser, no file
// manager) or the program gave up at once, `failed` is told why, later and
// on the user-interface thread. Call them on that thread.
void open_with_default(const QString& path, const HandOffFailed& failed = {});
void open_with_app(const QString& path, const QString& app, const HandOffFailed& failed = {});
void reveal_in_finder(const QString& path, const HandOffFailed& failed = {});
// How an item is shown when the desktop's file manager is this very program
// (a reveal never calls its own process): set by the program's windows.
// Unset, the item's folder opens as when no file manager answers.
using ShowHere = std::function<void(const QString& path)>;
void set_show_here(ShowHere show);
const ShowHere& show_here();
void open_terminal_here(const QString& folder, const HandOffFailed& failed = {});
// A web or mail address, for the system's browser or mail program.
void open_link(const QString& url, const HandOffFailed& failed = {});
// The kind of a file as the system names it (a type identifier, a MIME
// type), judged by its name alone: never reads the file or asks its disk,
// so a pipe, a device or a file on a disk that does not answer costs nothing.
std::optional<QString> content_type(const QString& path);
std::optional<QString> default_application(const QString& path);
std::optional<QString> bundle_id(const QString& app_path);
// No value on success, else a message for the user.
std::optional<QString> set_default_application(const QString& path, const QString& app_path);
QList<AppRow> applications_for(const QString& path);
// Every application a person can pick, by name (case ignored).
QList<AppChoice> installed_applications();
// Makes an application of the command line `command` (split as a shell
// splits words; "%f" stands for the file, which otherwise comes last) that
// opens files of the kind of `for_path`. On Linux a desktop entry of the
// user's own, as other file managers make them; never replaces a file.
CommandApp command_application(const QString& command, const QString& for_path);
QString mac_version();
QString chip_name();
// The running system as the About box names it: "macOS {version}" on a Mac,
// the distribution's name on Linux ("Debian GNU/Linux 12 (bookworm)").
QString system_name();

}  // namespace corvel
