#include "system/texts.h"

#include "system/paths.h"

namespace corvel {

QString kind_text(const QString& name, bool folder)
{
    if (folder)
        return QStringLiteral("Folder");
    const QString ext = split_name(name).ext;
    if (ext.size() <= 1)
        return QStringLiteral("File");
    return ext.mid(1).toUpper() + QStringLiteral(" file");
}

QString human_size(qint64 bytes)
{
    // Whole-number arithmetic throughout: the text is the same in every
    // locale (no decimal comma), and the rounding of the tenths is exact.
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    const bool negative = bytes < 0;
    const unsigned __int128 n = negative ? -static_cast<__int128>(bytes) : static_cast<__int128>(bytes);
    int unit = 0;
    unsigned __int128 scale = 1;
    while (unit < 4 && n >= scale * 1024) {
        scale *= 1024;
        ++unit;
    }
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (unit == 0)
        return sign + QString::number(static_cast<quint64>(n)) + QStringLiteral(" bytes");
    // Tenths of the unit, rounded to the nearest, an exact half to even.
    unsigned __int128 tenths = n * 10 / scale;
    const unsigned __int128 rest = n * 10 % scale;
    if (rest * 2 > scale || (rest * 2 == scale && tenths % 2 == 1))
        ++tenths;
    return sign + QString::number(static_cast<quint64>(tenths / 10)) + QLatin1Char('.')
        + QString::number(static_cast<quint64>(tenths % 10)) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString grouped_count(qint64 count)
{
    QString digits = QString::number(count < 0 ? -static_cast<quint64>(count) : static_cast<quint64>(count));
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return count < 0 ? QLatin1Char('-') + digits : digits;
}

QString errno_text(int err)
{
    // Thread-safe, and the same words as strerror.
    return qt_error_string(err);
}

QString failure_line(const QString& path, int err)
{
    return failure_line(path, errno_text(err));
}

QString failure_line(const QString& path, const QString& reason)
{
    return shown_name(path) + QStringLiteral(": ") + reason;
}

}  // namespace corvel
