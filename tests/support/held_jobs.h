// Holds background jobs mid-way: every job's progress reports are counted,
// and the job that makes report number `hold_at` (1 is the first) waits
// there until it is cancelled or `release` is set.
#pragma once

#include "fileops/job.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>

namespace corvel::test {

struct HeldJobs {
    std::atomic<int> reports{0};
    std::atomic<int> hold_at{-1};
    std::atomic<bool> waiting{false};
    std::atomic<bool> release{false};

    HeldJobs()
    {
        detail::set_report_hook([this](Job* job, qint64, const QString&) {
            if (++reports != hold_at)
                return;
            waiting = true;
            while (!release && !job->cancelled())
                QThread::msleep(1);
        });
    }
    ~HeldJobs() { detail::set_report_hook({}); }
    HeldJobs(const HeldJobs&) = delete;
    HeldJobs& operator=(const HeldJobs&) = delete;

    // Waits for the held job without running the event loop, so nothing the
    // job sent is delivered meanwhile.
    bool wait_until_held() const
    {
        QElapsedTimer clock;
        clock.start();
        while (!waiting && clock.elapsed() < 10000)
            QThread::msleep(1);
        return waiting;
    }
};

}  // namespace corvel::test
