#include "system/appinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace corvel {
namespace {

#if defined(Q_OS_MACOS)
const QString ICON_FILE = QStringLiteral("corvel-explorer.icns");
#else
// Qt reads no ICNS file without an extra plug-in: other systems use the PNG.
const QString ICON_FILE = QStringLiteral("corvel-explorer.png");
#endif

bool is_file(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

}  // namespace

std::optional<QString> app_icon_file()
{
    QStringList places;
    const QString exe_dir = QCoreApplication::applicationDirPath();
    if (!exe_dir.isEmpty()) {
        // Inside an application bundle: Contents/MacOS/program -> Contents/Resources.
        places << QDir::cleanPath(exe_dir + QStringLiteral("/../Resources/") + ICON_FILE);
    }
#if !defined(Q_OS_MACOS)
    // The data folder of an installed build, found from the program's own
    // folder so that any install prefix works.
    if (!exe_dir.isEmpty())
        places << QDir::cleanPath(exe_dir + QStringLiteral("/" CORVEL_DATA_FROM_BIN "/") + ICON_FILE);
#endif
    // A run from the source tree.
    places << QStringLiteral(CORVEL_SOURCE_DIR "/packaging/") + ICON_FILE;
    for (const QString& place : places) {
        if (is_file(place))
            return place;
    }
    return std::nullopt;
}

}  // namespace corvel
