// The user's own folders (Desktop, Documents, ...) as xdg-user-dirs records
// them in user-dirs.dirs, a file the shell sources.
#include "system/xdg.h"

#include "system/paths.h"
#include "system/safe_read.h"

namespace corvel::xdg {

namespace {

constexpr qint64 MAX_FILE = 64 * 1024;

// The text between the double quotes of a shell value, or no value when the
// shell would read something else (an unclosed quote, text after it, or a
// variable or command it would expand).
std::optional<QString> quoted(const QString& value)
{
    if (!value.startsWith(QLatin1Char('"')))
        return std::nullopt;
    QString out;
    qsizetype i = 1;
    for (; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('"'))
            break;
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar n = value.at(i + 1);
            if (n == QLatin1Char('"') || n == QLatin1Char('\\') || n == QLatin1Char('$') || n == QLatin1Char('`')) {
                out.append(n);
                ++i;
                continue;
            }
        }
        if (c == QLatin1Char('$') || c == QLatin1Char('`'))
            out.append(QChar(0));  // marks an expansion; judged by the caller
        else
            out.append(c);
    }
    if (i >= value.size())
        return std::nullopt;
    const QString rest = value.mid(i + 1).trimmed();
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('#')))
        return std::nullopt;
    return out;
}

}  // namespace

QHash<QString, QString> user_dirs(const QString& home)
{
    QHash<QString, QString> dirs;
    // Dotfile managers keep it as a link into their own folder.
    const auto bytes = read_small_file(config_home() + QStringLiteral("/user-dirs.dirs"), MAX_FILE, Links::follow);
    if (!bytes)
        return dirs;
    const QString text = QString::fromUtf8(*bytes);
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("XDG_")))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq);
        if (!key.endsWith(QLatin1String("_DIR")) || key.size() <= 8)
            continue;
        const QString name = key.mid(4, key.size() - 8);
        bool plain_name = true;
        for (QChar c : name)
            plain_name = plain_name && ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_'));
        if (!plain_name)
            continue;
        std::optional<QString> value = quoted(line.mid(eq + 1));
        if (!value)
            continue;
        QString path;
        // The marked "$" of "$HOME" is the one expansion the file may hold.
        const QString home_word = QChar(0) + QStringLiteral("HOME");
        if (value->startsWith(home_word) && (value->size() == home_word.size() || value->at(home_word.size()) == QLatin1Char('/')))
            path = home + value->mid(home_word.size());
        else if (value->startsWith(QLatin1Char('/')))
            path = *value;
        else
            continue;
        if (path.contains(QChar(0)))
            continue;
        dirs.insert(name, absolute_path(path));
    }
    return dirs;
}

}  // namespace corvel::xdg
