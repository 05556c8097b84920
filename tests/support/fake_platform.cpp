/*
 * These are the FakePlatform method bodies. Each hand-off logs its call and, when handoff_failure
 * is set and a callback was given, reports that message at once. Trash and dataless checks fall
 * through to the Linux implementation unless the fake's tables say otherwise. Application lookups
 * go through content_type and the apps table.
 */
#include "fake_platform.h"
#include "system/paths.h"
#include "system/services.h"

namespace corvel {

bool FakePlatform::is_dataless(const QString& path) const
{
    // Every call is counted. Paths in dataless_paths answer true before the real check runs.
    ++dataless_asked;
    return dataless_paths.contains(path) || LinuxPlatform::is_dataless(path);
}

TrashResult FakePlatform::move_to_trash(const QStringList& paths)
{
    log.append(QStringLiteral("move_to_trash ") + paths.join(QLatin1Char('|')));
    // The call is logged before the refusal, and the returned result carries only the failure, so
    // nothing is moved.
    if (trash_failure) {
        TrashResult refused;
        refused.failure = trash_failure;
        return refused;
    }
    return LinuxPlatform::move_to_trash(paths);
}

void FakePlatform::open_with_default(const QString& path, const HandOffFailed& failed)
{
    log.append(QStringLiteral("open_with_default ") + path);
    // The callback runs synchronously. Nothing happens when handoff_failure is empty or no
    // callback was passed.
    if (handoff_failure && failed)
        failed(*handoff_failure);
}

void FakePlatform::open_with_app(const QString& path, const QString& app, const HandOffFailed& failed)
{
    log.append(QStringLiteral("open_with_app ") + path + QLatin1Char('|') + app);
    if (handoff_failure && failed)
        failed(*handoff_failure);
}

void FakePlatform::reveal_in_finder(const QString& path, const HandOffFailed& failed)
{
    log.append(QStringLiteral("reveal_in_finder ") + path);
    if (handoff_failure && failed)
        failed(*handoff_failure);
}

void FakePlatform::open_terminal_here(const QString& folder, const HandOffFailed& failed)
{
    log.append(QStringLiteral("open_terminal_here ") + folder);
    if (handoff_failure && failed)
        failed(*handoff_failure);
}

void FakePlatform::open_link(const QString& url, const HandOffFailed& failed)
{
    log.append(QStringLiteral("open_link ") + url);
    if (handoff_failure && failed)
        failed(*handoff_failure);
}

std::optional<QString> FakePlatform::content_type(const QString& path)
{
    const QString name = last_name(path);
    // A whole name the system knows ("Makefile"), else the extension.
    const QString ext = split_name(name).ext.mid(1);
    // mid(1) drops the extension's dot: "notes.txt" gives key "txt", while "Makefile" has no
    // extension and keys by its whole name.
    const QString key = ext.isEmpty() ? name : ext;
    if (key.isEmpty() || !types.contains(key))
        return std::nullopt;
    return types.value(key);
}

std::optional<QString> FakePlatform::default_application(const QString& path)
{
    // The default is whichever row sits first in the apps list for the type.
    const QList<AppRow> rows = applications_for(path);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().path;
}

std::optional<QString> FakePlatform::bundle_id(const QString& app_path)
{
    if (!bundle_ids.contains(app_path))
        return std::nullopt;
    return bundle_ids.value(app_path);
}

std::optional<QString> FakePlatform::set_default_application(const QString& path, const QString& app_path)
{
    log.append(QStringLiteral("set_default_application ") + path + QLatin1Char('|') + app_path);
    const auto type = content_type(path);
    // The checks run in order: type, bundle id, then the injected failure. Each early return
    // leaves apps untouched, though the call is already logged.
    if (!type)
        return QStringLiteral("macOS has no type name for this file.");
    if (!bundle_id(app_path))
        return last_name(app_path) + QStringLiteral(" has no bundle id.");
    if (set_default_failure)
        return set_default_failure;
    // QHash::operator[] inserts an empty list when the type is new.
    QList<AppRow>& rows = apps[*type];
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).path == app_path) {
            rows.move(i, 0);
            return std::nullopt;
        }
    }
    // A new app becomes the default: "/Applications/Viewer.app" is prepended as name "Viewer".
    QString name = last_name(app_path);
    if (name.endsWith(QLatin1String(".app")))
        name.chop(4);
    rows.prepend({name, app_path});
    return std::nullopt;
}

QList<AppRow> FakePlatform::applications_for(const QString& path)
{
    const auto type = content_type(path);
    return type ? apps.value(*type) : QList<AppRow>{};
}

}  // namespace corvel
