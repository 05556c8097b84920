// The operating-system layer: every question only the system can answer, with
// one implementation for macOS and one for Linux. Both are built on every
// platform (they use only Qt and POSIX); the build picks the live one. The
// free functions of services.h ask the live platform; tests may replace it.
#pragma once

#include "system/records.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvel {

class Launcher;
struct RunResult;

// How long a program that was handed a file is watched for a failure; one
// that still runs then has done its part (xdg-open waits for the application
// it starts).
inline constexpr int HANDOFF_WATCH_MS = 10000;
// How long the desktop's file manager has to answer a Reveal.
inline constexpr int REVEAL_CALL_MS = 2000;

// macOS's <sys/stat.h> names the same bit as a macro; declare ours whichever
// header comes first (write it unqualified where that header is included).
#pragma push_macro("SF_DATALESS")
#undef SF_DATALESS
inline constexpr quint32 SF_DATALESS = 0x40000000u;
#pragma pop_macro("SF_DATALESS")

class Platform {
public:
    virtual ~Platform() = default;

    // ---- Places and disks
    // The home Trash folder that holds trashed items.
    virtual QString home_trash() const = 0;
    // The Trash folder an item at `path` goes to: the home Trash for an item
    // on the home's disk, else the Trash folder of the item's own disk
    // (which need not exist yet).
    virtual QString trash_folder_for(const QString& path) const = 0;
    // The record kept beside a trashed item; empty when there is none.
    virtual QString trash_info_for(const QString& trashed_path) const = 0;
    virtual QList<MountRow> mount_table() const = 0;
    // Whether a mount row is a browsable network disk.
    virtual bool is_network_mount(const MountRow& row) const = 0;
    // ("Macintosh HD", "/") followed by the mounted disks.
    virtual QList<LocationRow> volumes() const = 0;
    virtual bool is_dataless(const QString& path) const = 0;
    // Where the "Other..." application chooser starts, and its name filter.
    virtual QString applications_folder() const = 0;
    virtual QString application_file_filter() const = 0;
    // The built-in Quick access places, (label, path), in menu order (the Go
    // menu's places and the sidebar's first Quick access list).
    virtual QList<LocationRow> quick_access() const = 0;

    // ---- Services
    // Moves the items to the Trash of their own disks, one after another,
    // and says where each landed.
    virtual TrashResult move_to_trash(const QStringList& paths) = 0;
    // The hand-offs to other programs return at once; a failure (no program
    // to do it, or the program gave up) reaches `failed` later, on the
    // user-interface thread, as a message for the user.
    virtual void open_with_default(const QString& path, const HandOffFailed& failed) = 0;
    virtual void open_with_app(const QString& path, const QString& app, const HandOffFailed& failed) = 0;
    virtual void reveal_in_finder(const QString& path, const HandOffFailed& failed) = 0;
    virtual void open_terminal_here(const QString& folder, const HandOffFailed& failed) = 0;
    // A web or mail address for the system's browser or mail program.
    virtual void open_link(const QString& url, const HandOffFailed& failed) = 0;
    virtual std::optional<QString> default_application(const QString& path) = 0;
    virtual std::optional<QString> content_type(const QString& path) = 0;
    virtual std::optional<QString> bundle_id(const QString& app_path) = 0;
    virtual std::optional<QString> set_default_application(const QString& path, const QString& app_path) = 0;
    virtual QList<AppRow> applications_for(const QString& path) = 0;
    virtual QList<AppChoice> installed_applications() = 0;
    virtual CommandApp command_application(const QString& command, const QString& for_path) = 0;
    virtual QString mac_version() = 0;
    virtual QString chip_name() = 0;
    // The running system as the About box names it ("macOS 26.5").
    virtual QString system_name() = 0;
};

// ---- macOS ------------------------------------------------------------------
// The system programs and Trash of macOS. LaunchServices, type identifiers
// and bundles are not reachable from plain Qt: those answer neutrally.
class MacPlatform : public Platform {
public:
    struct Places {
        QString volumes = QStringLiteral("/Volumes");
    };
    MacPlatform() = default;
    explicit MacPlatform(Places places) : _places(std::move(places)) {}

    QString home_trash() const override;
    QString trash_folder_for(const QString& path) const override;
    QString trash_info_for(const QString& trashed_path) const override;
    QList<MountRow> mount_table() const override;
    bool is_network_mount(const MountRow& row) const override;
    QList<LocationRow> volumes() const override;
    bool is_dataless(const QString& path) const override;
    QString applications_folder() const override;
    QString application_file_filter() const override;
    QList<LocationRow> quick_access() const override;

    TrashResult move_to_trash(const QStringList& paths) override;
    void open_with_default(const QString& path, const HandOffFailed& failed) override;
    void open_with_app(const QString& path, const QString& app, const HandOffFailed& failed) override;
    void reveal_in_finder(const QString& path, const HandOffFailed& failed) override;
    void open_terminal_here(const QString& folder, const HandOffFailed& failed) override;
    void open_link(const QString& url, const HandOffFailed& failed) override;
    std::optional<QString> default_application(const QString& path) override;
    std::optional<QString> content_type(const QString& path) override;
    std::optional<QString> bundle_id(const QString& app_path) override;
    std::optional<QString> set_default_application(const QString& path, const QString& app_path) override;
    QList<AppRow> applications_for(const QString& path) override;
    QList<AppChoice> installed_applications() override;
    CommandApp command_application(const QString& command, const QString& for_path) override;
    QString mac_version() override;
    QString chip_name() override;
    QString system_name() override;

private:
    Places _places;
};

// ---- Linux ------------------------------------------------------------------
// freedesktop.org equivalents: our own Trash, /proc/self/mountinfo, xdg-open,
// desktop entries and mimeapps.list, the FileManager1 D-Bus service.
class LinuxPlatform : public Platform {
public:
    struct Places {
        QString mountinfo = QStringLiteral("/proc/self/mountinfo");
        QString cpuinfo = QStringLiteral("/proc/cpuinfo");
        // Folders whose direct sub-folders that are mount points are disks;
        // empty means /media/$USER, /run/media/$USER and /mnt.
        QStringList media_roots;
    };
    LinuxPlatform() = default;
    explicit LinuxPlatform(Places places) : _places(std::move(places)) {}

    QString home_trash() const override;
    QString trash_folder_for(const QString& path) const override;
    QString trash_info_for(const QString& trashed_path) const override;
    QList<MountRow> mount_table() const override;
    bool is_network_mount(const MountRow& row) const override;
    QList<LocationRow> volumes() const override;
    bool is_dataless(const QString& path) const override;
    QString applications_folder() const override;
    QString application_file_filter() const override;
    QList<LocationRow> quick_access() const override;

    TrashResult move_to_trash(const QStringList& paths) override;
    void open_with_default(const QString& path, const HandOffFailed& failed) override;
    void open_with_app(const QString& path, const QString& app, const HandOffFailed& failed) override;
    void reveal_in_finder(const QString& path, const HandOffFailed& failed) override;
    void open_terminal_here(const QString& folder, const HandOffFailed& failed) override;
    void open_link(const QString& url, const HandOffFailed& failed) override;
    std::optional<QString> default_application(const QString& path) override;
    std::optional<QString> content_type(const QString& path) override;
    std::optional<QString> bundle_id(const QString& app_path) override;
    std::optional<QString> set_default_application(const QString& path, const QString& app_path) override;
    QList<AppRow> applications_for(const QString& path) override;
    QList<AppChoice> installed_applications() override;
    CommandApp command_application(const QString& command, const QString& for_path) override;
    QString mac_version() override;
    QString chip_name() override;
    QString system_name() override;

private:
    QStringList _media_roots() const;
    Places _places;
};

// The live platform: the build's own unless a test set another one.
Platform& platform();
// Not owned; nullptr goes back to the build's own platform.
void set_platform(Platform* p);

// ---- Pieces shared by the implementations and their tests ---------------------

// Reads /proc/self/mountinfo text into mount rows: (source, mount point,
// [type, mount options...]), with the octal escapes of paths decoded.
QList<MountRow> parse_mountinfo(const QByteArray& text);
// Starts a hand-off program through the launcher, watched for
// HANDOFF_WATCH_MS; when it could not start or ended in failure, `failed`
// hears `message(result)` (the result tells which).
void start_handoff(const QString& program, const QStringList& arguments, const QString& working_folder,
                   const HandOffFailed& failed, std::function<QString(const RunResult&)> message);
// Whether a watched hand-off went wrong: not started, crashed, or ended with
// a status other than 0. Still running at the end of the watch is success.
bool handoff_failed(const RunResult& r);

// The file-system types that count as network or remote disks.
const QStringList& NETWORK_FS_TYPES();
// The mount point holding `path` (climbing parents until the device changes).
QString mount_point_of(const QString& path);

}  // namespace corvel
