// Quick Look on macOS: the QuickLookThumbnailing framework inside the
// process, then the "qlmanage" command. Built everywhere; live on macOS.
#include "previews/thumbs.h"
#include "previews/thumbs_system.h"
#include "system/launcher.h"
#include "system/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace corvel {

namespace {
const QString QLMANAGE = QStringLiteral("/usr/bin/qlmanage");
}

bool _quicklook_api()
{
    // The framework's entry points (NSBitmapImageRep, NSURL,
    // QLThumbnailGenerator, QLThumbnailGenerationRequest and
    // QLThumbnailGenerationRequestRepresentationTypeAll) are not reachable
    // from this build: the framework counts as missing for the whole process,
    // and every Quick Look kind goes to the command.
    static const bool available = false;
    return available;
}

MacThumbnails::MacThumbnails() : _command(QLMANAGE) {}

MacThumbnails::MacThumbnails(QString command) : _command(std::move(command)) {}

std::optional<QByteArray> MacThumbnails::in_process(const QString&, int, const std::atomic<bool>&) const
{
    if (!_quicklook_api())
        return std::nullopt;
    return std::nullopt;
}

MadePreview MacThumbnails::by_command(const QString& path, int timeout_ms, const std::atomic<bool>& stop) const
{
    MadePreview made;
    if (_command.isEmpty() || !QFileInfo::exists(_command))
        return made;
    // Removed with everything in it when this returns, whatever happened.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/pellothumb-XXXXXX"));
    if (!folder.isValid())
        return made;
    RunOptions options;
    options.timeout_ms = timeout_ms;
    options.stop = &stop;
    options.discard_output = true;
    const RunResult r = launcher().run_with(
        _command, {QStringLiteral("-t"), QStringLiteral("-s"), QString::number(THUMB_PX), QStringLiteral("-o"),
                   folder.path(), path},
        options);
    made.attempted = r.started && !r.stopped;
    if (!r.ok())
        return made;
    const QString name = last_name(path);
    QString file = folder.path() + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!QFileInfo::exists(file)) {
        const QStringList found =
            QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (found.isEmpty())
            return made;
        file = folder.path() + QLatin1Char('/') + found.first();
    }
    made.image = read_thumbnailer_output(file);
    return made;
}

}  // namespace corvel
