/*
 * Keeps a pool of long-running picture helper processes, each with a private work folder, and
 * feeds each one picture path at a time. read takes an idle helper or starts a new one through
 * _take, sends the path, and reads the PNG the helper left in its folder when the helper answers
 * "ok". The helper then goes back to the idle list or is ended. The mutex guards only that list: a
 * helper that has been taken belongs to one call until it is returned, so launching and talking to
 * it happen outside the lock.
 */
#include "previews/picture_readers.h"

#include "previews/picture_decode.h"
#include "system/launcher.h"
#include "system/safe_read.h"
#include "system/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <unistd.h>

namespace corvel {

namespace {

const QString HELPER_NAME = QStringLiteral("corvel-preview-helper");
// What the helper writes into its work folder.
const QString OUTPUT_NAME = QStringLiteral("preview.png");

bool runnable(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// A new folder only we can enter, under the temporary folder.
QString make_work_folder()
{
    // mkdtemp replaces the trailing XXXXXX in the writable buffer and creates the folder with mode
    // 0700; on failure the result is empty.
    QByteArray pattern = encode_path(QDir::tempPath() + QStringLiteral("/pellothumb-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return {};
    return QFile::decodeName(pattern);
}

}  // namespace

QString picture_helper_program()
{
    const QString given = qEnvironmentVariable("CORVEL_PREVIEW_HELPER");
    // A set variable wins even when it is unusable: an unrunnable path gives an empty result
    // rather than falling back to the search.
    if (!given.isEmpty())
        return runnable(given) ? given : QString();
    // applicationDirPath needs the application object.
    if (!QCoreApplication::instance())
        return {};
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {here + QLatin1Char('/') + HELPER_NAME,
          QDir::cleanPath(here + QStringLiteral("/../libexec/corvel-explorer/") + HELPER_NAME)}) {
        if (runnable(candidate))
            return candidate;
    }
    return {};
}

PictureReaders::PictureReaders(QString program) : _program(std::move(program)) {}

PictureReaders::~PictureReaders()
{
    end_idle();
}

std::optional<PictureReaders::Reader> PictureReaders::_take()
{
    {
        std::lock_guard<std::mutex> hold(_lock);
        // Helpers that exited while idle are ended with their folders and skipped, and the next
        // idle one is tried.
        while (!_idle.empty()) {
            Reader reader = std::move(_idle.back());
            _idle.pop_back();
            if (reader.helper->running())
                return reader;
            _end(reader);
        }
    }
    // The program is checked again on every launch, not only at construction.
    if (_program.isEmpty() || !runnable(_program))
        return std::nullopt;
    Reader reader;
    reader.folder = make_work_folder();
    if (reader.folder.isEmpty())
        return std::nullopt;
    HelperOptions options;
    options.working_folder = reader.folder;
    options.limits = {HELPER_MEMORY_BYTES, HELPER_CPU_SECONDS};
    reader.helper = launcher().start_helper(_program, {QStringLiteral("--serve"), reader.folder}, options);
    if (!reader.helper) {
        _end(reader);
        return std::nullopt;
    }
    return reader;
}

void PictureReaders::_end(Reader& reader)
{
    reader.helper.reset();
    if (!reader.folder.isEmpty())
        QDir(reader.folder).removeRecursively();
    reader.folder.clear();
}

MadePreview PictureReaders::read(const QString& path, int timeout_ms, const std::atomic<bool>& stop)
{
    MadePreview made;
    if (stop.load())
        return made;
    std::optional<Reader> reader = _take();
    if (!reader)
        return made;
    RunOptions options;
    options.timeout_ms = timeout_ms;
    options.stop = &stop;
    // The native path is ended by a NUL byte, matching the helper's read loop.
    const RunResult answer = reader->helper->ask(encode_path(path) + '\0', options);
    made.attempted = !answer.stopped;
    const QString output = reader->folder + QLatin1Char('/') + OUTPUT_NAME;
    if (answer.finished && answer.output == "ok") {
        if (const auto png = read_small_file(output, HELPER_OUTPUT_BYTES, Links::refuse))
            made.image = decode_png_preview(*png);
    }
    ::unlink(encode_path(output).constData());
    // A helper that timed out or died, or any helper once stop is set, is ended instead of being
    // reused.
    if (!answer.finished || stop.load()) {
        _end(*reader);
        return made;
    }
    std::lock_guard<std::mutex> hold(_lock);
    _idle.push_back(std::move(*reader));
    return made;
}

void PictureReaders::end_idle()
{
    std::vector<Reader> ending;
    {
        std::lock_guard<std::mutex> hold(_lock);
        // The list is taken under the lock, and the helpers are ended outside it, so removing
        // their folders never blocks other callers.
        ending.swap(_idle);
    }
    for (Reader& reader : ending)
        _end(reader);
}

int PictureReaders::idle_count()
{
    std::lock_guard<std::mutex> hold(_lock);
    return static_cast<int>(_idle.size());
}

}  // namespace corvel
