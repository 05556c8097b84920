// The Properties window: what one item is, or what a group of items adds up
// to (name, size, place, kind, dates, permissions). It opens at once; the
// size of folders is counted in the background and filled in when done.
// Closing the window ends the count at its next folder.
#pragma once

#include "fileops/job.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QCloseEvent;
class QLabel;

namespace corvel {

// The size count of a Properties window: each target, and what lies below
// the folders among them (links are not entered). A job without a progress
// window; cancel() ends it at its next folder, and its sums then mean
// nothing.
class SizeWorker : public Job {
    Q_OBJECT
public:
    explicit SizeWorker(const QStringList& targets, QObject* parent = nullptr);
    ~SizeWorker() override;

    // Once ended and not cancelled: bytes, files and folders of all targets.
    qint64 total = 0;
    qint64 files = 0;
    qint64 folders = 0;

protected:
    void run() override;

private:
    const QStringList _targets;
};

class PropertiesDialog : public QDialog {
    Q_OBJECT
public:
    // `targets` is not empty.
    PropertiesDialog(const QStringList& targets, QWidget* parent = nullptr);
    ~PropertiesDialog() override;

    // The size count arrived: "1.5 KB  (1,536 bytes)", and for more than one
    // file or any folder a second line "3 files, 1 folders".
    void _on_measured(qint64 total, qint64 files, qint64 folders);
    // Ends the count at its next folder and forgets it; nothing it found
    // reaches the window.
    void _stop_worker();
    void done(int result) override;

    QLabel* size_label = nullptr;
    // The running count; none once it ended or was stopped.
    QPointer<SizeWorker> _worker;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QStringList _targets;
};

// "05 Mar 2024, 14:07": local time, the month named as the C library's
// time formatting names it in the process's locale.
QString _stamp(qint64 seconds);
// The ten characters of a long listing: type letter, then read, write and
// execute of owner, group and others, with s/S and t/T for set-id and sticky.
QString mode_text(quint32 mode);
// "1.5 KB  (1,536 bytes)", then "\n3 files, 1 folders" when there is more
// than one file or any folder.
QString size_text(qint64 total, qint64 files, qint64 folders);

namespace detail {
// Test hook: runs on the count's thread each time it is about to look at
// its stop flag (before each target and each folder).
void set_size_hook(std::function<void()> hook);
}  // namespace detail

}  // namespace corvel
