// A platform for tests of other units: the places and the Trash of the
// Linux implementation (real, inside the test's own HOME), while every
// service that would start a program or ask the desktop answers from the
// tables below and is written to `log`.
#pragma once

#include "system/platform.h"

#include <QHash>
#include <QSet>

namespace corvel {

class FakePlatform : public LinuxPlatform {
public:
    using LinuxPlatform::LinuxPlatform;

    // One line per call, as "open_with_default /a/b.txt",
    // "open_with_app /a/b.txt|Viewer", "reveal_in_finder /a", "open_terminal_here /a",
    // "move_to_trash /a|/b", "set_default_application /a.txt|/apps/v.desktop",
    // "open_link https://...".
    QStringList log;

    // Answers.
    std::optional<QString> trash_failure;      // move_to_trash fails with this, moving nothing
    QSet<QString> dataless_paths;              // is_dataless is true for these (and real placeholders)
    QList<MountRow> mounts;                    // mount_table
    QList<LocationRow> disks{{QStringLiteral("Macintosh HD"), QStringLiteral("/")}};  // volumes
    QHash<QString, QString> types;             // extension without dot (or a whole name without one) -> content type
    QHash<QString, QList<AppRow>> apps;        // content type -> rows, the default first
    QHash<QString, QString> bundle_ids;        // application path -> bundle id
    std::optional<QString> set_default_failure;
    // The hand-offs (open, open with, reveal, terminal, link) fail with this
    // message, told at once.
    std::optional<QString> handoff_failure;
    // How often is_dataless was asked.
    mutable int dataless_asked = 0;
    QString version = QStringLiteral("26.5");
    QString chip = QStringLiteral("Apple M1 Pro");
    QString system = QStringLiteral("Debian GNU/Linux 12 (bookworm)");

    QList<MountRow> mount_table() const override { return mounts; }
    QList<LocationRow> volumes() const override { return disks; }
    bool is_dataless(const QString& path) const override;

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
    QString mac_version() override { return version; }
    QString chip_name() override { return chip; }
    QString system_name() override { return system; }
};

}  // namespace corvel
