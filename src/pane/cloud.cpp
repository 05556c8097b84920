#include "pane/cloud.h"

#include "system/services.h"

#include <QElapsedTimer>
#include <QHash>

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
    if (const auto it = flags.constFind(path); it != flags.constEnd() && at - it->asked < CLOUD_TTL)
        return it->answer;
    const bool answer = is_network_path(path) && is_dataless(path);
    if (flags.size() > CLOUD_FLAGS_MAX)
        flags.clear();
    flags.insert(path, Flag{answer, at});
    return answer;
}

void forget_cloud_mark(const QString& path) { _cloud_flags().remove(path); }

void forget_cloud_marks() { _cloud_flags().clear(); }

namespace detail {

int cloud_flags_size() { return static_cast<int>(_cloud_flags().size()); }

void set_cloud_clock(std::function<double()> clock) { clock_hook() = std::move(clock); }

}  // namespace detail

}  // namespace corvel
