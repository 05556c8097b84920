// Drag and drop of the folder views.
//
// Both folder views let files be dragged out (the file-system model's own drag
// data: file URLs) and take drops of file URLs from anywhere. A drop never
// reaches the model's own drop handling, which would copy or move on the
// user-interface thread; it is turned into a request (sources, destination,
// move or copy) that the view reports upward, and the window runs the job.
#pragma once

#include "fileops/transfer.h"

#include <QAbstractItemView>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QString>
#include <QStringList>

#include <optional>

class QFileSystemModel;
class QMimeData;

namespace corvel {

// What a drop asks for: local source paths in drag order, the destination
// folder and the action, a move or a copy.
struct DropRequest {
    QStringList sources;
    QString destination;
    Transfer action = Transfer::Copy;
    friend bool operator==(const DropRequest&, const DropRequest&) = default;
};

// A copy or a move for a drop of `source` (the first one dragged) into `dest`.
// Command (Qt::ControlModifier on macOS) copies, Control (Qt::MetaModifier)
// moves, Command+Control copies; without either the disks decide: move on the
// same disk, copy across disks or when either path cannot be examined.
Transfer drop_action(Qt::KeyboardModifiers modifiers, const QString& source, const QString& dest);

// Drags out enabled, drops accepted, drop indicator shown, drag-and-drop mode
// DragDrop, default drop action move.
void setup_dnd(QAbstractItemView* view);

bool drag_has_urls(const QMimeData* data);

// The local-file paths of the drag data's URLs, in their order; URLs that are
// not local files are left out.
QStringList local_sources(const QMimeData* data);

// The test of drag enter and drag move: accepts the proposed action when the
// data holds URLs, else refuses. Returns whether it accepted.
bool accept_url_drag(QDragMoveEvent* event);

// Takes a drop that our own job carries out, telling the program it came
// from that the items were copied, whichever action it proposed. A source
// told "moved" may delete its originals at once, before our job has copied
// them (or when it fails or is cancelled); our move job removes each source
// itself, and only once it is safely copied.
void accept_as_copy(QDropEvent* event);

// Turns a drop on a folder view into a request, or no value when the drop is
// refused (no URLs, no local files, no folder to drop into). The destination
// is the folder row under the drop point, else `pane_folder` (also over a file
// row of the open folder). Refused too when the view shows no folder or the
// pane's folder is gone. Accepts the event as a copy (accept_as_copy) when it
// gives a request and ignores it otherwise. Never touches the model's own
// drop handling.
std::optional<DropRequest> drop_request(QDropEvent* event, const QAbstractItemView* view,
                                        const QString& pane_folder,
                                        const QFileSystemModel* source_model);

// The drop behaviour of a folder view, shared by the Details table and the
// icon view. A view derives from DropMixin<QTreeView> or DropMixin<QListView>,
// calls setup_dnd(this) in its constructor and supplies the folder it shows,
// the shared file-system model and the report of a drop (its files_dropped
// signal).
template <class View>
class DropMixin : public View {
public:
    using View::View;

    virtual QString pane_folder() const = 0;
    virtual QFileSystemModel* source_model() const = 0;
    virtual void emit_files_dropped(const QStringList& sources, const QString& destination,
                                    Transfer action) = 0;

protected:
    // The view's own handling runs first for the drop indicator and scrolling
    // near the edges; whether the drag is taken is decided here, anywhere in
    // the view (folders, files and empty space alike).
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        View::dragEnterEvent(event);
        accept_url_drag(event);
    }

    void dragMoveEvent(QDragMoveEvent* event) override
    {
        View::dragMoveEvent(event);
        accept_url_drag(event);
    }

    // The view's own drop handling would hand the data to the model, which
    // copies or moves by itself: it is never called.
    void dropEvent(QDropEvent* event) override
    {
        const std::optional<DropRequest> request =
            drop_request(event, this, pane_folder(), source_model());
        // End the drag state (indicator, scrolling) as a drag that left would.
        QDragLeaveEvent leave;
        View::dragLeaveEvent(&leave);
        if (request)
            emit_files_dropped(request->sources, request->destination, request->action);
    }
};

}  // namespace corvel
