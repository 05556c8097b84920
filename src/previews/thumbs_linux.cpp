// The freedesktop.org side of previews: thumbnailer entries found under the
// XDG data folders, run without a shell on a private work folder, and the
// thumbnail cache shared by the programs of the desktop
// ($XDG_CACHE_HOME/thumbnails). Built everywhere; live on Linux.
#include "previews/thumbs.h"
#include "previews/thumbs_system.h"
#include "system/launcher.h"
#include "system/paths.h"
#include "system/safe_read.h"
#include "system/services.h"
#include "system/xdg.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QBuffer>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>

#include <zlib.h>

#include <sys/stat.h>

namespace corvel {

namespace freedesktop {

namespace {

// The group an entry's keys are read from; lines under any other bracketed heading are skipped.
const QString GROUP = QStringLiteral("[Thumbnailer Entry]");
// Keys of the store's PNG text chunks: each entry records its file's URI, modification time in
// seconds and size, and a later lookup compares the first two with the file as it is now.
const QString URI_KEY = QStringLiteral("Thumb::URI");
const QString MTIME_KEY = QStringLiteral("Thumb::MTime");
const QString SIZE_KEY = QStringLiteral("Thumb::Size");
// Entries in the store are 256 pixels at most; anything claiming much more
// is not one and is not decoded.
constexpr int ENTRY_MAX_SIDE = 4096;
// Largest entry file that is read at all; a bigger file is refused before any decoding starts.
constexpr qint64 ENTRY_MAX_BYTES = 16LL * 1024 * 1024;

// The general escapes of key values (\s \n \t \r \\).
QString unescape(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash that ends the value has nothing to escape and is kept. A backslash before
        // any other character is kept along with that character, so "a\sb" gives "a b" and "a\xb"
        // stays "a\xb".
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out.append(c);
            continue;
        }
        const QChar n = value.at(++i);
        switch (n.unicode()) {
        case 's': out.append(QLatin1Char(' ')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        case '\\': out.append(QLatin1Char('\\')); break;
        default:
            out.append(QLatin1Char('\\'));
            out.append(n);
        }
    }
    return out;
}

// A program named by an entry: an absolute path that can be run, or a name
// found on PATH. Empty when there is none.
QString find_program(const QString& program)
{
    if (program.isEmpty())
        return {};
    // An absolute path counts only as an executable regular file; a bare name is looked up on
    // PATH, which gives an empty string when it is not found.
    if (program.startsWith(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? program : QString();
    }
    // A relative path with a slash would depend on the folder the program runs in, so it finds
    // nothing.
    if (program.contains(QLatin1Char('/')))
        return {};
    return QStandardPaths::findExecutable(program);
}

// Resolves an alias to its type's canonical name, so an entry that lists an alias meets a file
// typed by the canonical name. A name the database does not know is kept as given and still
// matches the same text.
QString canonical_mime(const QMimeDatabase& db, const QString& name)
{
    const QMimeType type = db.mimeTypeForName(name);
    return type.isValid() ? type.name() : name;
}

// A folder that already exists is accepted as it is. Otherwise it is created with mode 0700, less
// any umask bits. A failed mkdir still counts as success when the folder exists afterwards, as
// when another thread or program made it in between.
bool make_private_folder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return true;
    return ::mkdir(encode_path(path).constData(), 0700) == 0 || QFileInfo(path).isDir();
}

}  // namespace

// Reads at most 1 MiB, following links. Blank and '#' lines are skipped, a key needs text before
// its '=', and the first value of a repeated key wins. In the result, the program named by Exec is
// replaced by the path find_program resolves, so the run does not search PATH again.
std::optional<Thumbnailer> read_thumbnailer(const QString& path)
{
    const auto bytes = read_small_file(path, 1 << 20, Links::follow);
    if (!bytes)
        return std::nullopt;
    const QString text = QString::fromUtf8(*bytes);
    QHash<QString, QString> values;
    bool in_group = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Each heading switches reading on or off, so keys count only under the exact group
            // heading, including any repeat of it further down.
            in_group = line == GROUP;
            continue;
        }
        if (!in_group)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A position of -1 means there is no '=', and 0 means an empty key; both lines are
        // skipped.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (!values.contains(key))
            values.insert(key, line.mid(eq + 1).trimmed());
    }
    const QString exec_value = values.value(QStringLiteral("Exec"));
    if (exec_value.isEmpty())
        return std::nullopt;
    const auto exec = xdg::split_exec(unescape(exec_value));
    // An Exec whose first word holds a field code is refused, so the program to run is always
    // fixed by the entry itself.
    if (!exec || exec->first().contains(QLatin1Char('%')))
        return std::nullopt;
    const QString try_exec = unescape(values.value(QStringLiteral("TryExec")));
    // TryExec only gates the entry: if it names a program that cannot be found, the entry is
    // dropped; otherwise TryExec is not used again.
    if (!try_exec.isEmpty() && find_program(try_exec).isEmpty())
        return std::nullopt;
    const QString program = find_program(exec->first());
    if (program.isEmpty())
        return std::nullopt;

    Thumbnailer entry;
    entry.id = last_name(path);
    entry.path = path;
    entry.exec = *exec;
    entry.exec[0] = program;
    const QMimeDatabase db;
    // MimeType is a list separated by ';'. Empty parts, such as the one after a trailing ';', are
    // skipped, and an entry left with no types is refused because nothing could select it.
    for (const QString& part : unescape(values.value(QStringLiteral("MimeType"))).split(QLatin1Char(';'))) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            entry.mime_types.append(canonical_mime(db, name));
    }
    if (entry.mime_types.isEmpty())
        return std::nullopt;
    return entry;
}

QList<Thumbnailer> installed_thumbnailers()
{
    QList<Thumbnailer> out;
    QSet<QString> seen;
    // The user's data folder comes first, then the system data folders in XDG order, so earlier
    // folders win.
    QStringList bases{xdg::data_home()};
    bases += xdg::data_dirs();
    for (const QString& base : bases) {
        const QDir folder(base + QStringLiteral("/thumbnailers"));
        const QStringList names =
            folder.entryList({QStringLiteral("*.thumbnailer")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QString& name : names) {
            // The same file name earlier on the search path takes its place.
            if (seen.contains(name))
                continue;
            // A name is marked as seen even when its entry turns out to be unusable, so an
            // unusable file in an earlier folder still hides a later file of the same name.
            seen.insert(name);
            if (auto entry = read_thumbnailer(folder.filePath(name)))
                out.append(*entry);
        }
    }
    return out;
}

std::optional<Thumbnailer> thumbnailer_for(const QList<Thumbnailer>& entries, const QString& mime_type)
{
    if (mime_type.isEmpty())
        return std::nullopt;
    // The type is canonicalised the same way as the entries' lists. Entries are tried in order, so
    // a user's entry wins over a system one for the same type.
    const QString wanted = canonical_mime(QMimeDatabase(), mime_type);
    for (const Thumbnailer& entry : entries) {
        if (entry.mime_types.contains(wanted))
            return entry;
    }
    return std::nullopt;
}

std::optional<QStringList> thumbnailer_command(const Thumbnailer& entry, const QString& input,
                                               const QString& output, int size)
{
    if (entry.exec.isEmpty() || entry.exec.first().contains(QLatin1Char('%')))
        return std::nullopt;
    const QString uri = QString::fromLatin1(file_uri(input));
    QStringList out{entry.exec.first()};
    for (qsizetype a = 1; a < entry.exec.size(); ++a) {
        const QString& arg = entry.exec.at(a);
        QString expanded;
        bool dropped = false;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            const QChar c = arg.at(i);
            // A '%' at the very end of an argument is kept as it is.
            if (c != QLatin1Char('%') || i + 1 >= arg.size()) {
                expanded.append(c);
                continue;
            }
            switch (arg.at(++i).unicode()) {
            case 'i': expanded.append(input); break;
            case 'u': expanded.append(uri); break;
            case 'o': expanded.append(output); break;
            case 's': expanded.append(QString::number(size)); break;
            case '%': expanded.append(QLatin1Char('%')); break;
            default: dropped = true;  // an unknown code stands for nothing
            }
        }
        if (expanded.isEmpty() && dropped)
            continue;
        out.append(expanded);
    }
    return out;
}

QByteArray file_uri(const QString& path)
{
    // What GLib leaves unescaped in the path of a file URI.
    static const QByteArray safe = QByteArrayLiteral("!$&'()*+,-./:=@_~");
    static const char hex[] = "0123456789ABCDEF";
    // The path is made absolute and turned into bytes before escaping, so relative input gives the
    // same URI as its absolute form.
    const QByteArray bytes = encode_path(absolute_path(path));
    QByteArray out = QByteArrayLiteral("file://");
    out.reserve(out.size() + bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c < 128 && safe.contains(static_cast<char>(c)));
        if (plain) {
            out.append(static_cast<char>(c));
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 15]);
        }
    }
    return out;
}

QString entry_name(const QString& path)
{
    // The digest is hashed from exactly the bytes file_uri returns and printed as 32 lower-case
    // hex digits, so another program hashing the same URI finds the same file name.
    return QString::fromLatin1(QCryptographicHash::hash(file_uri(path), QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
}

QString cache_root()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is treated as unset, and HOME/.cache is used instead.
    if (base.isEmpty() || !base.startsWith(QLatin1Char('/')))
        base = HOME() + QStringLiteral("/.cache");
    return absolute_path(base) + QStringLiteral("/thumbnails");
}

QString program_tag()
{
    return QStringLiteral("corvel-explorer-" CORVEL_VERSION);
}

QString failure_folder()
{
    // The folder name carries the program's version, so each version keeps its failures apart from
    // those of other versions.
    return cache_root() + QStringLiteral("/fail/") + program_tag();
}

namespace {

bool inside_store(const QString& path)
{
    // The trailing '/' keeps a sibling such as ".../thumbnails2" from counting as inside. Relative
    // paths are made absolute before the test.
    return absolute_path(path).startsWith(cache_root() + QLatin1Char('/'));
}

// An entry of the store with its keys; no value when it is no readable PNG
// (a pipe or a link put there is not waited on or followed).
std::optional<QImage> read_entry(const QString& file)
{
    std::optional<QByteArray> bytes = read_small_file(file, ENTRY_MAX_BYTES, Links::refuse);
    if (!bytes)
        return std::nullopt;
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAllocationLimit(READ_LIMIT_MB);
    // The size is read from the PNG header before any pixels are decoded, so an entry claiming
    // more than 4096 pixels a side is refused without allocating for it. The allocation limit
    // bounds the decode itself.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > ENTRY_MAX_SIDE || size.height() > ENTRY_MAX_SIDE)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

bool matches(const QImage& entry, const QString& path, const FileStamp& stamp)
{
    bool ok = false;
    // Only the URI and the modification time decide; Thumb::Size is written but not compared here.
    // The MTime text must parse as a whole integer once trimmed, so a missing key never matches,
    // even against a stamp of 0.
    const qint64 mtime = entry.text(MTIME_KEY).trimmed().toLongLong(&ok);
    return ok && mtime == stamp.mtime && entry.text(URI_KEY) == QString::fromLatin1(file_uri(path));
}

// The chunk is laid out as the big-endian length of the data alone, then type and data, then the
// CRC-32 of type and data. A tEXt chunk holding "Thumb::MTime", a NUL and "12345" has 18 data
// bytes and takes 30 bytes in all.
QByteArray png_chunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk;
    const auto put = [&chunk](quint32 v) {
        chunk.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    };
    put(static_cast<quint32>(data.size()));
    const QByteArray body = type + data;
    chunk.append(body);
    put(static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size()))));
    return chunk;
}

// An entry: an 8-bit RGBA PNG with its keys in plain tEXt chunks right after
// the header, where every reader of the store looks (Qt would compress the
// longer values).
QByteArray entry_png(const QImage& image, const QList<std::pair<QByteArray, QByteArray>>& keys)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // A failed write gives an empty result, which write_entry takes as nothing to store.
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32)))
        return {};
    // Signature (8 bytes), then IHDR: length 13, type, data, CRC.
    constexpr qsizetype after_header = 8 + 4 + 4 + 13 + 4;
    // 8 + 4 + 4 + 13 + 4 = 33. The first chunk type must sit at offset 12, just after the
    // signature and that chunk's length field. The text chunks then go in at offset 33, ahead of
    // the image data.
    if (png.size() < after_header || png.mid(12, 4) != "IHDR")
        return {};
    QByteArray text;
    for (const auto& [key, value] : keys)
        text += png_chunk("tEXt", key + '\0' + value);
    png.insert(after_header, text);
    return png;
}

// Writes an entry under a temporary name (mode 0600) in `folder`, then
// renames it into place, so a reader never sees half an entry.
void write_entry(const QString& folder, const QString& path, const FileStamp& stamp, const QImage& image)
{
    // URI and MTime are the keys matches checks later; Size is in bytes and MTime in whole
    // seconds, both as decimal text.
    const QByteArray png = entry_png(image, {
        {URI_KEY.toLatin1(), file_uri(path)},
        {MTIME_KEY.toLatin1(), QByteArray::number(stamp.mtime)},
        {SIZE_KEY.toLatin1(), QByteArray::number(stamp.size)},
        {"Software", "Corvel Explorer"},
    });
    if (png.isEmpty())
        return;
    const QString target = folder + QLatin1Char('/') + entry_name(path);
    // The temporary file sits beside the target in the same folder, so the rename stays within one
    // file system.
    QTemporaryFile temp(target + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        return;
    // A short write or failed flush leaves no entry: the temporary file is still set to
    // auto-remove and goes when temp goes out of scope.
    if (temp.write(png) != png.size() || !temp.flush())
        return;
    temp.close();
    // The rename replaces an older entry of the same name in one step. Auto-removal is turned off
    // only after the rename succeeds, because the temporary name no longer exists then.
    if (std::rename(encode_path(temp.fileName()).constData(), encode_path(target).constData()) == 0)
        temp.setAutoRemove(false);
}

}  // namespace

}  // namespace freedesktop

using namespace freedesktop;

const QList<Thumbnailer>& LinuxThumbnails::_entries() const
{
    // Concurrent first callers wait for a single scan. The list is never scanned again for this
    // instance, so thumbnailers installed later show up only in a new instance.
    std::call_once(_loaded, [this] { _thumbnailers = installed_thumbnailers(); });
    return _thumbnailers;
}

std::optional<QByteArray> LinuxThumbnails::in_process(const QString&, int, const std::atomic<bool>&) const
{
    // No thumbnailing framework lives inside the process on Linux.
    return std::nullopt;
}

MadePreview LinuxThumbnails::by_command(const QString& path, int timeout_ms, const std::atomic<bool>& stop) const
{
    MadePreview made;
    // The type comes from the file name alone; the file's contents are not read to choose a
    // thumbnailer.
    const QString mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    const auto entry = thumbnailer_for(_entries(), mime);
    if (!entry)
        return made;
    // Removed with everything in it when this returns, whatever happened.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/pellothumb-XXXXXX"));
    if (!folder.isValid())
        return made;
    const QString output = folder.path() + QStringLiteral("/thumbnail.png");
    // The input is made absolute, so %i and %u name the same file whatever the current folder is;
    // THUMB_PX fills %s.
    auto args = thumbnailer_command(*entry, absolute_path(path), output, THUMB_PX);
    if (!args)
        return made;
    const QString program = args->takeFirst();
    RunOptions options;
    options.timeout_ms = timeout_ms;
    options.stop = &stop;
    options.discard_output = true;
    const RunResult r = launcher().run_with(program, *args, options);
    // attempted is set before the exit status is checked. A run that started and was not stopped
    // counts even when it fails, so its failure may be recorded; a stopped run is not.
    made.attempted = r.started && !r.stopped;
    if (!r.ok() || r.exit_code != 0)
        return made;
    QString file = output;
    if (!QFileInfo::exists(file)) {
        // Some thumbnailers name the file themselves.
        const QStringList found = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        if (found.isEmpty())
            return made;
        file = folder.path() + QLatin1Char('/') + found.first();
    }
    // A link in the work folder is refused, so the output read is always a file in that folder.
    if (QFileInfo(file).isSymLink())
        return made;
    made.image = read_thumbnailer_output(file);
    return made;
}

std::optional<StoredPreview> LinuxThumbnails::stored(const QString& path, const FileStamp& stamp) const
{
    // Files under the store get no lookups, in line with store and store_failure.
    if (inside_store(path))
        return std::nullopt;
    const QString name = entry_name(path);
    const QString root = cache_root();
    // Only the "large" size folder is consulted; checking that the file exists first spares a read
    // when there is no entry.
    const QString large = root + QStringLiteral("/large/") + name;
    if (QFileInfo::exists(large)) {
        if (const auto entry = read_entry(large); entry && matches(*entry, path, stamp))
            return StoredPreview{*entry, false};
    }
    // Failures are looked up only in this program version's folder. A match there gives a null
    // image with failed set.
    const QString fail = failure_folder() + QLatin1Char('/') + name;
    if (QFileInfo::exists(fail)) {
        if (const auto entry = read_entry(fail); entry && matches(*entry, path, stamp))
            return StoredPreview{QImage(), true};
    }
    return std::nullopt;
}

void LinuxThumbnails::store(const QString& path, const FileStamp& stamp, const QImage& image) const
{
    // Files inside the store itself get no entry (no thumbnails of thumbnails).
    if (image.isNull() || inside_store(path))
        return;
    const QString root = cache_root();
    // The parent of the root is made with default permissions. The root and "large" are made
    // private, and if either cannot be made, nothing is written.
    QDir().mkpath(QFileInfo(root).path());
    if (!make_private_folder(root) || !make_private_folder(root + QStringLiteral("/large")))
        return;
    write_entry(root + QStringLiteral("/large"), path, stamp, image);
}

void LinuxThumbnails::store_failure(const QString& path, const FileStamp& stamp) const
{
    if (inside_store(path))
        return;
    const QString root = cache_root();
    QDir().mkpath(QFileInfo(root).path());
    if (!make_private_folder(root) || !make_private_folder(root + QStringLiteral("/fail")) ||
        !make_private_folder(failure_folder()))
        return;
    // A failure entry is a 1×1 transparent PNG: only its keys matter, and stored compares them
    // just like a thumbnail's.
    QImage mark(1, 1, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    write_entry(failure_folder(), path, stamp, mark);
}

std::shared_ptr<SystemThumbnails> make_system_thumbnails()
{
#if defined(Q_OS_MACOS)
    return std::make_shared<MacThumbnails>();
#else
    return std::make_shared<LinuxThumbnails>();
#endif
}

}  // namespace corvel
