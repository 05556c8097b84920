// freedesktop.org pieces of the Linux platform: the base folders, the Trash,
// desktop entries and the MIME application lists. Plain functions of paths
// and text, so they run (and are tested) on any system.
#pragma once

#include "system/records.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvel::xdg {

// ---- Base folders (read from the environment on every call)
QString data_home();      // $XDG_DATA_HOME when absolute, else HOME/.local/share
QStringList data_dirs();  // $XDG_DATA_DIRS (absolute entries), else /usr/local/share, /usr/share
QString config_home();    // $XDG_CONFIG_HOME when absolute, else HOME/.config
QStringList config_dirs();  // $XDG_CONFIG_DIRS (absolute entries), else /etc/xdg
QStringList current_desktops();  // $XDG_CURRENT_DESKTOP, lower case

// ---- User folders
// The folders of config_home()/user-dirs.dirs by name ("DESKTOP", "DOWNLOAD",
// ...), absolute, as xdg-user-dir gives them: a value is "$HOME", "$HOME/..."
// or an absolute path in double quotes, with \", \\, \$ and \` escapes.
// Lines that do not read so are passed over; a later line wins.
QHash<QString, QString> user_dirs(const QString& home);

// ---- Trash
// The home Trash: the folder holding files/ and info/.
QString home_trash_root();
// The Trash (holding files/ and info/) that an item at `path` goes to; it
// need not exist yet.
QString trash_root_for(const QString& path);

// What one item's move into a Trash did.
struct TrashAttempt {
    std::optional<TrashedItem> item;  // it went, and this is where
    std::optional<QString> failure;   // else the failure line
    // The rename into the Trash would cross a mount (EXDEV: a bind mount of
    // the disk); the item is where it was.
    bool cross_device = false;
};
// Moves one item into the Trash of its own file system. Its name is taken
// as bytes: a name that is not UTF-8 (which reaches us as text with U+FFFD
// in place of its bytes) is found again in its folder when that can be done
// without doubt.
TrashAttempt trash_one(const QString& path);
// Moves one item into the Trash of the disk whose top folder is `topdir`
// ($topdir/.Trash/$uid when $topdir/.Trash is a sticky folder and no link,
// else $topdir/.Trash-$uid, refused when that is a link or not ours).
TrashAttempt trash_on_disk(const QString& path, const QString& topdir);
// "%"-encoded bytes of a path, "/" kept, as Path= of a .trashinfo file holds it.
QByteArray encode_trash_path(const QByteArray& path);
// The name an item called `name` gets in a Trash at the `n`-th try (1: its
// own): "{stem} {n}{ext}" after the first, as valid UTF-8 text, and short
// enough that its record "{name}.trashinfo" fits a file name (255 bytes):
// a longer stem is cut, the extension kept when it can be.
QString trash_name(const QString& name, qint64 n);

// ---- Desktop entries
struct DesktopEntry {
    QString id;    // desktop file id ("org.gnome.gedit.desktop")
    QString path;  // the file
    QString name;  // Name=
    QString icon;
    QString working_folder;  // Path=
    QStringList exec;        // Exec= split into its arguments, field codes still in
    QStringList mime_types;
    bool terminal = false;
    bool no_display = false;  // NoDisplay=true: opens files, but is not listed for people to pick
};

// Splits an Exec value (after the general unescaping of the key's value)
// into arguments by the quoting rules of the Desktop Entry Specification.
// No value when it breaks them (unbalanced quote, bad escape, field code
// inside quotes, unknown field code, empty command).
std::optional<QStringList> split_exec(const QString& exec);
// The command line for opening `file`: field codes expanded, the file
// appended when the line has no file code. No value when malformed.
std::optional<QStringList> command_for(const DesktopEntry& entry, const QString& file);
// Reads an entry; no value when it is not a usable application entry
// (no [Desktop Entry] group, Type is not Application, Hidden, no Name or
// Exec, Exec malformed, TryExec not found).
std::optional<DesktopEntry> read_desktop_entry(const QString& path, const QString& id);
// Every installed application entry, once per desktop file id, the user's
// own first.
QList<DesktopEntry> installed_entries();
// The installed entry of a desktop file id.
std::optional<DesktopEntry> find_entry(const QString& id);
// Whether a text can be a desktop file id ("name.desktop", no "/", no "..").
bool valid_desktop_id(const QString& id);
// Whether a program of an Exec line can be run: an absolute path to an
// executable file, or a name found on PATH.
bool program_found(const QString& program);

// ---- Entries made of a command the user types
// Splits a command line as a POSIX shell splits words: blanks between
// words, '...' taken as it stands, "..." with \ escaping only " \ $ ` and a
// line break, \ escaping the next character elsewhere. Nothing is expanded.
// No value when a quotation is not closed or nothing is left.
std::optional<QStringList> split_command(const QString& command);
// The value of an Exec key that runs `args` as they are: each argument
// quoted where it must be, a lone %f, %F, %u or %U kept as the file's field
// code, every other "%" doubled.
QString exec_value(const QStringList& args);
// Writes a desktop entry of the user's own that runs `command` (typed by
// the user; %f, %F, %u or %U standing for the file, which otherwise comes
// last) for files of `mime_type` (none when empty), as other file managers
// do: in data_home()/applications, hidden from menus, under a name of its
// own that never replaces a file. The entry as read back, or no value with
// the reason in `error`.
std::optional<DesktopEntry> write_command_entry(const QString& command, const QString& mime_type, QString* error);

// ---- MIME applications
// The mimeapps.list files in the order they are consulted.
QStringList mimeapps_files();
// Desktop ids of the default application for a MIME type and its parents,
// the most preferred first, installed entries only.
std::optional<DesktopEntry> default_entry_for(const QString& mime_type);
// Every installed entry associated with the MIME type or its parents.
QList<DesktopEntry> entries_for(const QString& mime_type);
// Writes `mime_type=id` in [Default Applications] of the user's
// mimeapps.list, keeping the rest of the file. No value on success, else a
// message.
std::optional<QString> write_default(const QString& mime_type, const QString& id);

}  // namespace corvel::xdg
