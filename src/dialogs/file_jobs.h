// Copy, move, compress and extract as a window starts them: the engine's
// checks before a job (fileops/transfer.h) with their one question asked and
// what they found shown, then the job on the shared runner
// (dialogs/job_runner.h) with its progress window and its end box.
#pragma once

#include "fileops/archive.h"
#include "fileops/copy_worker.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace corvel {

// Called with the written targets, the plan rows whose target was written
// (in plan order) and the kind of transfer, on the user-interface thread.
using JobDone = std::function<void(const QStringList& written, const QList<PlanRow>& done_plan,
                                   Transfer transfer)>;

// Called on the user-interface thread with the archive or folder made.
using ArchiveDone = std::function<void(const QString& made)>;

// Starts a copy or move job of `sources` into the folder `dest` and returns
// at once with its worker, or nullptr when the job was refused or planned to
// nothing (then `on_done` is never called). The questions and warnings have
// `window` as parent. `on_done` runs when the job has ended, as long as
// `window` still exists.
FileOpWorker* run_job(QWidget* window, const QStringList& sources, const QString& dest, Transfer transfer,
                      JobDone on_done = {});

// Packs `sources` into one new archive beside the first of them. Returns the
// running worker (a child of `window`), or nullptr when no job was started.
// `on_done` runs only when an archive was made.
ZipWorker* compress(QWidget* window, const QStringList& sources, ArchiveDone on_done = {});

// Unpacks `zip_path` into a new folder beside it. Returns the running worker
// (a child of `window`), or nullptr when no job was started; an archive that
// cannot be read is reported by the job. `on_done` runs only when a folder
// was made.
UnzipWorker* extract(QWidget* window, const QString& zip_path, ArchiveDone on_done = {});

}  // namespace corvel
