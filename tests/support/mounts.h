// Disks mounted inside a test's folders: a small tmpfs, or a bind mount of
// another folder (the same disk, another mount). Only root may mount; a test
// that needs one skips clearly otherwise. Every mount made goes again when
// its Mount object goes, also when the test fails midway.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvel::test {

// Takes away every mount at or below `folder`, the deepest first (a mount
// moves with the folder that holds it, so a test may not know where its
// mounts are by now).
inline void unmount_all_below(const QString& folder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return;
    const QByteArray top = QFile::encodeName(folder);
    QList<QByteArray> points;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        // Blanks and other odd bytes are written as \ooo.
        QByteArray point = fields.at(4);
        point.replace("\\040", " ");
        if (point == top || point.startsWith(top + '/'))
            points.append(point);
    }
    std::sort(points.begin(), points.end(), [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    for (const QByteArray& point : points)
        ::umount2(point.constData(), MNT_DETACH);
}

class Mount {
public:
    Mount() = default;
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount() { undo(); }

    // A tmpfs of a few megabytes at `at` (made when missing). Empty text on
    // success, else why it could not be mounted.
    QString tmpfs(const QString& at)
    {
        if (::geteuid() != 0)
            return QStringLiteral("mounting needs root");
        QDir().mkpath(at);
        const QByteArray where = QFile::encodeName(at);
        if (::mount("corvel-test", where.constData(), "tmpfs", 0, "size=8m,mode=0755") != 0)
            return QStringLiteral("this system refuses mounts: ") + QString::fromLocal8Bit(std::strerror(errno));
        _at = where;
        return {};
    }

    // `from` mounted again at `at` (made when missing), as `mount --bind`.
    QString bind(const QString& from, const QString& at)
    {
        if (::geteuid() != 0)
            return QStringLiteral("mounting needs root");
        QDir().mkpath(at);
        const QByteArray where = QFile::encodeName(at);
        if (::mount(QFile::encodeName(from).constData(), where.constData(), nullptr, MS_BIND, nullptr) != 0)
            return QStringLiteral("this system refuses mounts: ") + QString::fromLocal8Bit(std::strerror(errno));
        _at = where;
        return {};
    }

    void undo()
    {
        if (!_at.isEmpty())
            ::umount2(_at.constData(), MNT_DETACH);
        _at.clear();
    }

private:
    QByteArray _at;
};

}  // namespace corvel::test
