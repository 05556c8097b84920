// The cloud mark: a small blue cloud at the right end of the name of a file
// whose contents are kept online only (a cloud folder, a network disk).
// Whether a file gets it is asked of the system and the answer remembered
// for a few seconds, since the views ask for every painted row; the window
// forgets it for a file it has just opened (the system fetches the file
// then), and Refresh forgets them all. The pane repaints its shown view
// every CLOUD_REPAINT_MS while it shows a network folder, so a mark goes
// once its file is here. User-interface thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>

namespace corvel {

// The colour of every mark.
inline const QColor CLOUD_COLOUR{0x4a, 0x90, 0xd9};
// How often a pane showing a network folder repaints its marks (ms).
inline constexpr int CLOUD_REPAINT_MS = 4000;
// How long a remembered answer is reused, in seconds.
inline constexpr double CLOUD_TTL = 8.0;
// More remembered answers than this, when one more is stored: all are dropped.
inline constexpr int CLOUD_FLAGS_MAX = 20000;

// Whether the file at `path` gets the mark: on a network or cloud location
// and dataless there. A path elsewhere is never examined.
bool _needs_cloud(const QString& path);
// Drops the remembered answer for `path`: the next paint asks again.
void forget_cloud_mark(const QString& path);
// Drops every remembered answer.
void forget_cloud_marks();

// The cloud of that many pixels, drawn once and then kept.
QIcon _cloud_icon(int size);

// Paints items as the standard delegate does, then the mark on the name
// cells of files that need it: 11 to 15 pixels, vertically centred at the
// right end of a row, or in the top-right corner of an item whose icon
// stands above its text (the icon modes).
class CloudDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The path of an index, or an empty text for none.
    using Resolver = std::function<QString(const QModelIndex&)>;

    CloudDelegate(Resolver resolver, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    Resolver _resolve;
};

namespace detail {
// How many answers are remembered.
int cloud_flags_size();
// Where the mark of an item drawn in `item` goes; `on_top` when the icon
// stands above the text.
QRect cloud_mark_rect(const QRect& item, bool on_top);
// Test hook: the monotonic clock in seconds (empty: the real one).
void set_cloud_clock(std::function<double()> clock);
}  // namespace detail

}  // namespace corvel
