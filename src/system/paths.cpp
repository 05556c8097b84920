#include "system/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace corvel {

// ---- Shared helpers --------------------------------------------------------

QString absolute_path(const QString& path)
{
    QString full = path;
    if (!full.startsWith(QLatin1Char('/')))
        full = QDir::currentPath() + QLatin1Char('/') + full;
    QStringList parts;
    for (const QString& part : full.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

NameParts split_name(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {name, QString()};
    // Some character other than a dot must stand before the last dot.
    bool only_dots = true;
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.')) {
            only_dots = false;
            break;
        }
    }
    if (only_dots)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

QString human_size(qint64 bytes)
{
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (unit < 4 && !(std::fabs(value) < 1024.0)) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        return QString::number(bytes) + QStringLiteral(" bytes");
    // printf rounds the exact binary value to nearest, ties to even.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
    return QString::fromLatin1(buf);
}

QString failure_line(const QString& path, const QString& reason)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    QString name = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty())
        name = trimmed;
    return name + QStringLiteral(": ") + reason;
}

// ---- Fixed places ----------------------------------------------------------

const QString& HOME()
{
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
    static const QList<LocationRow> rows = {
        {QStringLiteral("Home"), HOME()},
        {QStringLiteral("Desktop"), HOME() + QStringLiteral("/Desktop")},
        {QStringLiteral("Documents"), HOME() + QStringLiteral("/Documents")},
        {QStringLiteral("Downloads"), HOME() + QStringLiteral("/Downloads")},
        {QStringLiteral("Pictures"), HOME() + QStringLiteral("/Pictures")},
        {QStringLiteral("Music"), HOME() + QStringLiteral("/Music")},
        {QStringLiteral("Movies"), HOME() + QStringLiteral("/Movies")},
        {QStringLiteral("Applications"), QStringLiteral("/Applications")},
    };
    return rows;
}

// ---- Disks and names -------------------------------------------------------

std::pair<qint64, qint64> free_space(const QString& path)
{
    struct statvfs st {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return {0, 0};
    const qint64 frag = static_cast<qint64>(st.f_frsize ? st.f_frsize : st.f_bsize);
    return {static_cast<qint64>(st.f_bavail) * frag, static_cast<qint64>(st.f_blocks) * frag};
}

bool same_disk(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev;
}

QString unique_name(const QString& folder, const QString& name, const QString& style)
{
    const auto taken = [&](const QString& candidate) {
        // Follows links: a broken link does not take its name.
        struct stat st {};
        return ::stat(QFile::encodeName(folder + QLatin1Char('/') + candidate).constData(), &st) == 0;
    };
    if (!taken(name))
        return name;
    const NameParts parts = split_name(name);
    const bool copy_style = style == QLatin1String("copy");
    if (copy_style) {
        const QString first = parts.stem + QStringLiteral(" - Copy") + parts.ext;
        if (!taken(first))
            return first;
    }
    for (qint64 n = 2;; ++n) {
        // Plain concatenation: a name may itself contain "%1".
        const QString candidate = parts.stem + (copy_style ? QStringLiteral(" - Copy (") : QStringLiteral(" ("))
            + QString::number(n) + QLatin1Char(')') + parts.ext;
        if (!taken(candidate))
            return candidate;
    }
}

}  // namespace corvel
