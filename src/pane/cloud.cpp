/*
 * Decides and paints the cloud mark. _needs_cloud keeps each path's answer in one process-wide
 * hash, together with the time it was asked, and reuses it for CLOUD_TTL seconds of now(). now()
 * reads the test clock when one is set, else a timer started at its first use. The forget
 * functions drop entries so the next paint asks again. CloudDelegate paints the standard item and
 * then, on name cells whose resolved path needs it, a cached icon sized and placed by
 * cloud_mark_rect.
 */
#include "pane/cloud.h"

#include "pane/folder_model.h"
#include "pane/icons.h"
#include "system/services.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPainter>

#include <algorithm>

namespace corvel {

namespace {

struct Flag {
    bool answer = false;
    double asked = 0;  // seconds of the monotonic clock
};

// Shared by all panes and windows; only the user-interface thread uses it.
QHash<QString, Flag>& _cloud_flags()
{
    static QHash<QString, Flag> flags;
    return flags;
}

std::function<double()>& clock_hook()
{
    static std::function<double()> hook;
    return hook;
}

double now()
{
    if (clock_hook())
        return clock_hook()();
    static QElapsedTimer since_start = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<double>(since_start.nsecsElapsed()) / 1e9;
}

}  // namespace

bool _needs_cloud(const QString& path)
{
    const double at = now();
    QHash<QString, Flag>& flags = _cloud_flags();
    // An answer stored at 10.0 is reused by a paint at 17.9; at 18.0 the difference is no longer
    // below 8, so the system is asked again.
    if (const auto it = flags.constFind(path); it != flags.constEnd() && at - it->asked < CLOUD_TTL)
        return it->answer;
    const bool answer = is_network_path(path) && is_dataless(path);
    // The whole hash is dropped rather than one entry evicted, which keeps it at most
    // CLOUD_FLAGS_MAX + 1 entries.
    if (flags.size() > CLOUD_FLAGS_MAX)
        flags.clear();
    flags.insert(path, Flag{answer, at});
    return answer;
}

void forget_cloud_mark(const QString& path) { _cloud_flags().remove(path); }

void forget_cloud_marks() { _cloud_flags().clear(); }

QIcon _cloud_icon(int size)
{
    // Held until the program ends: a handful of sizes at most.
    static QHash<int, QIcon> _cloud_cache;
    auto it = _cloud_cache.constFind(size);
    if (it == _cloud_cache.constEnd())
        it = _cloud_cache.insert(size, cloud(CLOUD_COLOUR, size));
    return *it;
}

CloudDelegate::CloudDelegate(Resolver resolver, QObject* parent)
    : QStyledItemDelegate(parent), _resolve(std::move(resolver))
{
}

void CloudDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != COL_NAME || !_resolve)
        return;
    const QString path = _resolve(index);
    if (path.isEmpty() || !_needs_cloud(path))
        return;
    const bool on_top = option.decorationPosition == QStyleOptionViewItem::Top;
    const QRect mark = detail::cloud_mark_rect(option.rect, on_top);
    _cloud_icon(mark.width()).paint(painter, mark);
}

namespace detail {

int cloud_flags_size() { return static_cast<int>(_cloud_flags().size()); }

void set_cloud_clock(std::function<double()> clock) { clock_hook() = std::move(clock); }

QRect cloud_mark_rect(const QRect& item, bool on_top)
{
    // An icon-mode item 60 pixels high gives 20, clamped to 15; a list row 12 pixels high gives
    // 12. For an item at x 0 and width 100, right() is 99, so the mark starts at 100 - 15 - 3 = 82
    // and ends 3 pixels inside the edge.
    const int size = std::clamp(on_top ? item.height() / 3 : item.height(), 11, 15);
    const int x = item.right() + 1 - size - 3;
    const int y = on_top ? item.top() + 3 : item.top() + item.height() / 2 - size / 2;
    return QRect(x, y, size, size);
}

}  // namespace detail

}  // namespace corvel
