// Whether a file gets the cloud mark: its contents are kept online only.
// The answer of the system is remembered for a few seconds, since the views
// ask for every painted row; the window forgets it for a file it has just
// opened (the system fetches the file then), and Refresh forgets them all.
// User-interface thread only.
#pragma once

#include <QString>

#include <functional>

namespace corvel {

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

namespace detail {
// How many answers are remembered.
int cloud_flags_size();
// Test hook: the monotonic clock in seconds (empty: the real one).
void set_cloud_clock(std::function<double()> clock);
}  // namespace detail

}  // namespace corvel
