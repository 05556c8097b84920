#include "fileops/items.h"

#include "fileops/copy_engine.h"
#include "system/paths.h"
#include "system/texts.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvel {
namespace {

// "name (2)" up to "name (MAX_NUMBER)" are tried for a new item.
constexpr int MAX_NUMBER = 100000;

// The n-th name for a new item: the name itself, then "stem (n)ext" as
// unique_name numbers them.
QString nth_name(const QString& name, int n)
{
    if (n <= 1)
        return name;
    const NameParts parts = split_name(name);
    return parts.stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + parts.ext;
}

// Makes the item with `make` (0 or an errno value) at the first free name of
// "name", "name (2)", "name (3)"... in `parent`: the names unique_name
// gives, each claimed by the call that makes it, so that a name another
// program takes meanwhile (or a broken link holds) moves on to the next.
template <typename Make>
ItemResult make_numbered(const QString& parent, const QString& name, Make make)
{
    if (auto problem = name_problem(name))
        return {{}, *problem};
    const QString folder = absolute_path(parent);
    for (int n = 1; n <= MAX_NUMBER; ++n) {
        const QString path = join_path(folder, nth_name(name, n));
        const int e = make(encode_path(path));
        if (e == 0)
            return {path, {}};
        if (e != EEXIST)
            return {{}, errno_text(e)};
    }
    return {{}, errno_text(EEXIST)};
}

}  // namespace

std::optional<QString> name_problem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("A name cannot be empty.");
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("A name cannot contain \"/\".");
    if (name.contains(QChar(0)))
        return QStringLiteral("A name cannot contain a NUL character.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\".\" and \"..\" cannot be used as names.");
    return std::nullopt;
}

QString name_taken_text(const QString& shown)
{
    return QStringLiteral("An item named \u201C") + shown
        + QStringLiteral("\u201D is already in this folder. Choose another name.");
}

ItemResult rename_item(const QString& path, const QString& new_name)
{
    if (auto problem = name_problem(new_name))
        return {{}, *problem};
    const QString from = absolute_path(path);
    const QString to = join_path(parent_of(from), new_name);
    if (to == from)
        return {to, {}};
    const QByteArray f = encode_path(from);
    const QByteArray t = encode_path(to);
    int e = rename_noreplace(f, t);
    if (e == EEXIST && from.compare(to, Qt::CaseInsensitive) == 0)
        e = rename_letter_case(f, t);  // only the letter case changes
    if (e == 0)
        return {to, {}};
    if (e == EEXIST || e == ENOTEMPTY)
        return {{}, name_taken_text(new_name), true};
    return {{}, errno_text(e)};
}

ItemResult make_folder(const QString& parent, const QString& name)
{
    return make_numbered(parent, name, [](const QByteArray& path) {
        return ::mkdir(path.constData(), 0777) == 0 ? 0 : errno;
    });
}

ItemResult make_file(const QString& parent, const QString& name)
{
    return make_numbered(parent, name, [](const QByteArray& path) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno;
        return ::close(fd) == 0 ? 0 : errno;
    });
}

}  // namespace corvel
