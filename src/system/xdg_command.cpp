// Desktop entries made of a command line the user types ("Use a custom
// command" in the application chooser). The command is split into words
// here, once, and written back in the quoting of the Desktop Entry
// Specification, so that what runs later is exactly the words the user
// typed: nothing is handed to a shell, and a file name reaches the program
// only through the field code.
#include "system/xdg.h"

#include "system/fd_io.h"
#include "system/paths.h"
#include "system/texts.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel::xdg {

namespace {

// How many free names a new entry tries before it gives up.
constexpr int NAME_TRIES = 100;

bool is_blank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

bool is_file_code(const QString& arg)
{
    return arg == QLatin1String("%f") || arg == QLatin1String("%F") || arg == QLatin1String("%u")
        || arg == QLatin1String("%U");
}

// The escapes of a string value of a key file (the reverse of what the
// reader undoes): \\, \n, \t, \r, and \s for a blank at the start.
QString escape_value(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (i == 0 && c == QLatin1Char(' '))
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

// The program's name as a part of a desktop file id: letters, digits and
// ". _ + -" only.
QString id_part(const QString& program)
{
    QString name = last_name(program).left(40);
    for (QChar& c : name) {
        const bool plain = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('.')
            || c == QLatin1Char('_') || c == QLatin1Char('+') || c == QLatin1Char('-');
        if (!plain)
            c = QLatin1Char('_');
    }
    return name.isEmpty() ? QStringLiteral("command") : name;
}

}  // namespace

std::optional<QStringList> split_command(const QString& command)
{
    QStringList words;
    QString word;
    bool in_word = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (is_blank(c)) {
            if (in_word)
                words.append(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == QLatin1Char('\'')) {
            const qsizetype end = command.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                return std::nullopt;
            word += command.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == QLatin1Char('"')) {
            for (++i;; ++i) {
                if (i >= command.size())
                    return std::nullopt;
                const QChar q = command.at(i);
                if (q == QLatin1Char('"'))
                    break;
                if (q == QLatin1Char('\\') && i + 1 < command.size()
                    && QStringLiteral("\"\\$`\n").contains(command.at(i + 1))) {
                    ++i;
                    if (command.at(i) != QLatin1Char('\n'))
                        word += command.at(i);
                    continue;
                }
                word += q;
            }
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 < command.size()) {
                ++i;
                if (command.at(i) != QLatin1Char('\n'))
                    word += command.at(i);
            }
        } else {
            word += c;
        }
    }
    if (in_word)
        words.append(word);
    if (words.isEmpty() || words.first().isEmpty())
        return std::nullopt;
    return words;
}

QString exec_value(const QStringList& args)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QStringList out;
    for (const QString& arg : args) {
        if (is_file_code(arg)) {
            out.append(arg);
            continue;
        }
        QString text = arg;
        text.replace(QLatin1Char('%'), QStringLiteral("%%"));
        const bool quote = text.isEmpty()
            || std::any_of(text.cbegin(), text.cend(), [](QChar c) { return reserved.contains(c); });
        if (!quote) {
            out.append(text);
            continue;
        }
        QString quoted = QStringLiteral("\"");
        for (const QChar c : std::as_const(text)) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
        out.append(quoted);
    }
    return escape_value(out.join(QLatin1Char(' ')));
}

std::optional<DesktopEntry> write_command_entry(const QString& command, const QString& mime_type, QString* error)
{
    const auto fail = [error](const QString& why) -> std::optional<DesktopEntry> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (command.trimmed().isEmpty())
        return fail(QStringLiteral("Type the command that opens the file."));
    std::optional<QStringList> args = split_command(command);
    if (!args)
        return fail(QStringLiteral("The command has a quotation mark that is not closed."));
    const QString program = args->first();
    if (!program_found(program))
        return fail(program + QStringLiteral(" was not found."));
    if (std::none_of(args->cbegin(), args->cend(), is_file_code))
        args->append(QStringLiteral("%f"));
    const QString name = last_name(program);

    QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
    text += QStringLiteral("Name=") + escape_value(name) + QLatin1Char('\n');
    text += QStringLiteral("Comment=") + escape_value(QStringLiteral("A command of your own: ") + command.simplified())
        + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + exec_value(*args) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\nNoDisplay=true\n");
    if (!mime_type.isEmpty())
        text += QStringLiteral("MimeType=") + mime_type + QStringLiteral(";\n");

    const QString folder = data_home() + QStringLiteral("/applications");
    if (!QDir().mkpath(folder))
        return fail(failure_line(folder, EACCES));
    // Written whole under a hidden name first, then linked in under a free
    // name: the entry appears complete or not at all, and a name that is
    // taken is never written over.
    QByteArray temp = encode_path(folder + QStringLiteral("/.corvel-command-XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(failure_line(folder, errno));
    const QByteArray bytes = text.toUtf8();
    int write_err = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    if (write_err == 0)
        write_err = write_all(fd, bytes.constData(), size_t(bytes.size()));
    if (write_err == 0 && ::fsync(fd) != 0)
        write_err = errno;
    const bool written = write_err == 0;
    if (::close(fd) != 0 || !written) {
        const int err = written ? errno : write_err;
        ::unlink(temp.constData());
        return fail(failure_line(folder, err));
    }
    QString id;
    QString path;
    int err = EEXIST;
    for (int attempt = 0; attempt < NAME_TRIES && err == EEXIST; ++attempt) {
        id = QStringLiteral("corvel-command-") + id_part(program) + QLatin1Char('-') + QString::fromLatin1(random_letters(6))
            + QStringLiteral(".desktop");
        path = folder + QLatin1Char('/') + id;
        err = ::link(temp.constData(), encode_path(path).constData()) == 0 ? 0 : errno;
    }
    ::unlink(temp.constData());
    if (err != 0)
        return fail(failure_line(path, err));
    std::optional<DesktopEntry> entry = read_desktop_entry(path, id);
    if (!entry) {
        ::unlink(encode_path(path).constData());
        return fail(QStringLiteral("This command cannot be used to open files."));
    }
    return entry;
}

}  // namespace corvel::xdg
