#include "app/start_args.h"

#include "system/appinfo.h"
#include "system/paths.h"
#include "system/services.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>

#include <cctype>

namespace corvel {
namespace {

// The text the program holds for a name's bytes, only when it gives the same
// bytes back: a name that is not valid in the file-name encoding would be
// read as a look-alike (a U+FFFD in place of the byte), which may be another
// file altogether.
std::optional<QString> name_text(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.contains('\0'))
        return std::nullopt;
    QString text = QFile::decodeName(bytes);
    if (encode_path(text) != bytes)
        return std::nullopt;
    return text;
}

bool starts_with_scheme(const QByteArray& arg, qsizetype* colon)
{
    if (arg.isEmpty() || !std::isalpha(static_cast<unsigned char>(arg.at(0))))
        return false;
    for (qsizetype i = 1; i < arg.size(); ++i) {
        const auto c = static_cast<unsigned char>(arg.at(i));
        if (c == ':') {
            *colon = i;
            return true;
        }
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

// Whether `arg` is written as a URL rather than a path: a "file:" URL in any
// of its forms, or any scheme followed by "//". A relative path such as
// "notes:draft" stays a path.
bool is_url(const QByteArray& arg, QByteArray* scheme)
{
    qsizetype colon = 0;
    if (!starts_with_scheme(arg, &colon))
        return false;
    *scheme = arg.left(colon).toLower();
    return *scheme == "file" || arg.mid(colon + 1).startsWith("//");
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool local_host(const QByteArray& host)
{
    const QByteArray lower = host.toLower();
    return lower.isEmpty() || lower == "localhost" || lower == QSysInfo::machineHostName().toLower().toUtf8();
}

// The path bytes of a "file:" URL (after "file:"), or no value.
std::optional<QByteArray> file_url_path(const QByteArray& rest)
{
    QByteArray path = rest;
    if (rest.startsWith("//")) {
        const qsizetype slash = rest.indexOf('/', 2);
        if (slash < 0 || !local_host(rest.mid(2, slash - 2)))
            return std::nullopt;
        path = rest.mid(slash);
    }
    if (!path.startsWith('/') || path.contains('?') || path.contains('#'))
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char c = path.at(i);
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        const int high = i + 2 < path.size() ? hex_value(path.at(i + 1)) : -1;
        const int low = i + 2 < path.size() ? hex_value(path.at(i + 2)) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        const char decoded = static_cast<char>(high * 16 + low);
        // An escaped "/" is part of a name, which no name on disk can hold;
        // taking it as a separator would name another item.
        if (decoded == '/' || decoded == '\0')
            return std::nullopt;
        bytes.append(decoded);
        i += 2;
    }
    return bytes;
}

}  // namespace

std::optional<QString> local_path_of(const QByteArray& arg, const QString& cwd)
{
    QByteArray scheme;
    if (!is_url(arg, &scheme)) {
        const auto text = name_text(arg);
        if (!text)
            return std::nullopt;
        return absolute_path(text->startsWith(QLatin1Char('/')) ? *text : cwd + QLatin1Char('/') + *text);
    }
    if (scheme != "file")
        return std::nullopt;
    const auto bytes = file_url_path(arg.mid(arg.indexOf(':') + 1));
    if (!bytes)
        return std::nullopt;
    const auto text = name_text(*bytes);
    if (!text)
        return std::nullopt;
    return absolute_path(*text);
}

QString file_uri(const QString& path)
{
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
}

StartRequest parse_start(const QList<QByteArray>& args, const QString& cwd)
{
    StartRequest request;
    bool options = true;
    for (const QByteArray& arg : args) {
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && arg.startsWith("--")) {
            if (arg == "--bus-service")
                request.bus_service = true;
            else if (arg == "--help")
                request.help = true;
            else if (arg == "--version")
                request.version = true;
            else if (request.unknown_option.isEmpty())
                request.unknown_option = QString::fromLocal8Bit(arg);
            continue;
        }
        if (const auto path = local_path_of(arg, cwd))
            request.paths.append(*path);
    }
    return request;
}

QStringList start_folders(const QStringList& paths)
{
    QStringList folders;
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir())
            folders.append(path);
    }
    if (folders.isEmpty())
        folders.append(HOME());
    return folders;
}

QString usage_text()
{
    return QStringLiteral(
               "Usage: %1 [FOLDER or file:// URL]...\n"
               "Opens a window with a tab for each folder (the home folder when none is given).\n"
               "When the program already runs in this session, the folders open in a new window of it.\n"
               "\n"
               "  --help     show this text\n"
               "  --version  show the version\n")
        .arg(APP_ID);
}

}  // namespace corvel
