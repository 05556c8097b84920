// Dropping files on the folder views: the move-or-copy rule, the destination
// under the drop point, which drags are taken, and that a drop never does file
// work itself.
#include "pane/dnd.h"
#include "pane/folder_model.h"
#include "pane/views.h"
#include "system/services.h"
#include "testkit.h"

#include <QDir>
#include <QDirIterator>
#include <QFileSystemModel>
#include <QListView>
#include <QMimeData>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QUrl>

#include <memory>

using namespace corvel;

namespace {

// The two kinds of folder view, as the pane builds them: the shared drop
// behaviour over a view of a sorting proxy of the file-system model.
template <class Base>
class FolderView : public DropMixin<Base> {
public:
    // Returned by pane_folder(); two tests later set it to a removed path or clear it to check
    // that such a view refuses drops.
    QString folder;
    QFileSystemModel* model = nullptr;
    // emit_files_dropped() forwards each reported drop here; make_view always sets it before a
    // drag, since calling an empty std::function throws std::bad_function_call.
    std::function<void(const QStringList&, const QString&, Transfer)> report;

    // The flags this leaves on the view (drags out, drops in, drop indicator, DragDrop mode, Move
    // as default action) are what setup_allows_drags_out_and_drops checks.
    FolderView() { setup_dnd(this); }
    // NoState means no drag or edit state lingers after a drag; drop() checks this after every
    // row.
    bool idle() const { return this->state() == QAbstractItemView::NoState; }
    QString pane_folder() const override { return folder; }
    QFileSystemModel* source_model() const override { return model; }
    // Hands the request to report unchanged, so a test sees exactly the sources, destination and
    // Transfer that DropMixin chose.
    void emit_files_dropped(const QStringList& sources, const QString& destination,
                            Transfer action) override
    {
        report(sources, destination, action);
    }
};

// A drop as another program sends it: without keys held, it proposes "move".
class ProposedDrop : public QDropEvent {
public:
    // QDropEvent picks its own default action from the modifiers; m_defaultAction and m_dropAction
    // are its protected members, which a subclass may overwrite.
    ProposedDrop(const QPointF& at, Qt::DropActions actions, const QMimeData* data, Qt::KeyboardModifiers mods)
        : QDropEvent(at, actions, data, Qt::LeftButton, mods)
    {
        // Only without keys is the proposal forced to Move, so drop() compares Outcome::proposed
        // with Move only when no modifiers were sent.
        if (mods == Qt::NoModifier)
            m_defaultAction = m_dropAction = Qt::MoveAction;
    }
};

// A path on a disk other than the sandbox's, or empty when there is none.
QString other_disk()
{
    // Returns the first candidate that exists as a directory and that same_disk() places on
    // another disk than the sandbox; candidates are tried in list order.
    for (const char* candidate : {"/dev/shm", "/proc", "/sys", "/dev", "/run"}) {
        const QString path = QString::fromLatin1(candidate);
        if (QFileInfo(path).isDir() && !same_disk(path, test::sandbox_root()))
            return path;
    }
    // Tests that need a second disk call QSKIP when this is empty.
    return {};
}

// Lists every entry below root, recursively, so a listing taken before a drop and one taken after
// compare equal exactly when no file was created, moved or removed.
QStringList tree_listing(const QString& root)
{
    QStringList entries;
    // Hidden and System make dot-files and special entries count; QDirIterator::FollowSymlinks is
    // not given, so linkdir is listed but not walked into twice.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next());
    // Sorting makes the comparison independent of the order the directory iterator yields entries
    // in.
    entries.sort();
    return entries;
}

// The caller owns the returned QMimeData. An item containing "://" becomes a URL as written, e.g.
// a web link; any other item becomes a file URL through QUrl::fromLocalFile.
QMimeData* url_data(const QStringList& items)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& item : items)
        urls.append(item.contains(QLatin1String("://")) ? QUrl(item) : QUrl::fromLocalFile(item));
    data->setUrls(urls);
    return data;
}

}  // namespace

class TestDnd : public QObject {
    Q_OBJECT

    QString _root;     // the sandbox
    QString _folder;   // the folder the views show
    QString _outside;  // a folder beside it on the same disk
    QString _other;    // a folder on another disk, if any

    // Members are destroyed in reverse order, so the view goes first, then the proxy it shows,
    // then the model under the proxy.
    struct Setup {
        std::unique_ptr<QFileSystemModel> model;
        std::unique_ptr<QSortFilterProxyModel> proxy;
        std::unique_ptr<QAbstractItemView> view;
        // Appended to by the view's report callback, one DropRequest per reported drop.
        QList<DropRequest> dropped;
        std::function<bool()> idle;  // no drag state left behind
    };

    // A shown view of `_folder` of the given kind, "details" or "icons".
    std::unique_ptr<Setup> make_view(const QString& kind)
    {
        auto s = std::make_unique<Setup>();
        s->model.reset(make_folder_model());
        const QModelIndex root = s->model->setRootPath(_folder);
        s->proxy = std::make_unique<QSortFilterProxyModel>();
        s->proxy->setSourceModel(s->model.get());
        // The lambdas below capture this raw pointer rather than s, because s is moved out on
        // return while the heap Setup it owns stays where it is.
        Setup* raw = s.get();
        // A generic lambda, so the same wiring serves both FolderView<QTreeView> and
        // FolderView<QListView>.
        auto configure = [&](auto* view) {
            view->folder = _folder;
            view->model = s->model.get();
            s->idle = [view] { return view->idle(); };
            view->report = [raw](const QStringList& sources, const QString& destination,
                                 Transfer action) {
                raw->dropped.append({sources, destination, action});
            };
        };
        if (kind == QLatin1String("details")) {
            auto* view = new FolderView<QTreeView>;
            configure(view);
            s->view.reset(view);
        } else {
            auto* view = new FolderView<QListView>;
            configure(view);
            s->view.reset(view);
        }
        // The view shows the sorting proxy; the root index from the file-system model must be
        // mapped into the proxy before it can be the view's root.
        s->view->setModel(s->proxy.get());
        s->view->setRootIndex(s->proxy->mapFromSource(root));
        s->view->resize(420, 480);
        s->view->show();
        // A null result makes each caller's QVERIFY(s) fail the test.
        if (!QTest::qWaitForWindowExposed(s->view.get()))
            return nullptr;
        // QFileSystemModel fills in rows asynchronously; this waits up to 5000 ms for the three
        // entries a.txt, sub and linkdir that initTestCase creates.
        const bool listed = QTest::qWaitFor(
            [&] { return s->proxy->rowCount(s->view->rootIndex()) == 3; }, 5000);
        return listed ? std::move(s) : nullptr;
    }

    // Maps a row name to the centre of its visual rectangle; the empty name stands for a spot 8
    // pixels in from the viewport's bottom-right corner, outside any row.
    QPoint point_of(const Setup& s, const QString& target) const
    {
        if (target.isEmpty())  // empty space below and beside the rows
            return s.view->viewport()->rect().bottomRight() - QPoint(8, 8);
        const QModelIndex index =
            s.proxy->mapFromSource(s.model->index(_folder + QLatin1Char('/') + target));
        return s.view->visualRect(index).center();
    }

    // Sends a whole drag (enter, move, drop) to the view's viewport. Returns
    // whether enter and move were accepted, and whether the drop was.
    struct Outcome {
        bool enter = false;
        bool move = false;
        bool drop = false;
        // Read before the drop is sent, since handling the drop may change the event's drop
        // action.
        Qt::DropAction proposed = Qt::IgnoreAction;  // what the drag offered on the drop
        // Read after handling: the action the view set on the event.
        Qt::DropAction told = Qt::IgnoreAction;      // what the program it came from hears
    };
    // Enter, move and drop are sent in the order a real drag delivers them, all at the same point
    // with both copy and move offered; each event's acceptance is recorded separately.
    static Outcome drag(QWidget* viewport, const QPoint& at, const QMimeData* data,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        Outcome out;
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, actions, data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(viewport, &enter);
        out.enter = enter.isAccepted();
        QDragMoveEvent move(at, actions, data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(viewport, &move);
        out.move = move.isAccepted();
        ProposedDrop drop(at, actions, data, modifiers);
        out.proposed = drop.proposedAction();
        QApplication::sendEvent(viewport, &drop);
        out.drop = drop.isAccepted();
        out.told = drop.dropAction();
        return out;
    }

private Q_SLOTS:
    // Builds pane/ with exactly three entries (a.txt, sub, linkdir) and outside/ with x.txt and
    // y.txt beside it on the same disk.
    void initTestCase()
    {
        _root = test::sandbox_root();
        _folder = _root + QStringLiteral("/pane");
        _outside = _root + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(_folder + QStringLiteral("/sub")));
        QVERIFY(test::write_file(_folder + QStringLiteral("/a.txt"), "a"));
        // The symbolic link lets the drop rows check that a link to a folder is taken as a drop
        // destination.
        QVERIFY(QFile::link(_folder + QStringLiteral("/sub"), _folder + QStringLiteral("/linkdir")));
        QVERIFY(test::write_file(_outside + QStringLiteral("/x.txt"), "x"));
        QVERIFY(test::write_file(_outside + QStringLiteral("/y.txt"), "y"));
        _other = other_disk();
    }

    // Expected rule: without keys, a source on the destination's disk moves, and one on another
    // disk or missing copies; ControlModifier forces copy, MetaModifier forces move, both together
    // copy, and Alt or Shift change nothing. The row names use macOS key names, where Qt reports
    // Command as Control and Control as Meta.
    void drop_action_rule_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("source");  // "same", "other" or "missing"
        QTest::addColumn<Transfer>("action");
        const int ctrl = Qt::ControlModifier, meta = Qt::MetaModifier;
        QTest::newRow("same disk moves") << 0 << "same" << Transfer::Move;
        QTest::newRow("other disk copies") << 0 << "other" << Transfer::Copy;
        QTest::newRow("missing source copies") << 0 << "missing" << Transfer::Copy;
        QTest::newRow("Command copies on one disk") << ctrl << "same" << Transfer::Copy;
        QTest::newRow("Control moves across disks") << meta << "other" << Transfer::Move;
        QTest::newRow("Control moves a missing source") << meta << "missing" << Transfer::Move;
        QTest::newRow("Command+Control copies") << (ctrl | meta) << "same" << Transfer::Copy;
        QTest::newRow("Option plays no part") << int(Qt::AltModifier) << "same" << Transfer::Move;
        QTest::newRow("Shift plays no part") << int(Qt::ShiftModifier) << "other" << Transfer::Copy;
    }
    // For "other" the source is the second-disk directory itself, and "missing" names a file that
    // is never created.
    void drop_action_rule()
    {
        QFETCH(int, modifiers);
        QFETCH(QString, source);
        QFETCH(Transfer, action);
        QString path = _outside + QStringLiteral("/x.txt");
        if (source == QLatin1String("other")) {
            if (_other.isEmpty())
                QSKIP("no second disk on this machine");
            path = _other;
        } else if (source == QLatin1String("missing")) {
            path = _outside + QStringLiteral("/gone.txt");
        }
        // drop_action takes the modifiers, one source path and the destination folder.
        QCOMPARE(corvel::drop_action(Qt::KeyboardModifiers(modifiers), path, _folder), action);
    }

    void setup_allows_drags_out_and_drops()
    {
        const auto s = make_view(QStringLiteral("details"));
        QVERIFY(s);
        QVERIFY(s->view->dragEnabled());
        QVERIFY(s->view->acceptDrops());
        QVERIFY(s->view->viewport()->acceptDrops());
        QVERIFY(s->view->showDropIndicator());
        QCOMPARE(s->view->dragDropMode(), QAbstractItemView::DragDrop);
        QCOMPARE(s->view->defaultDropAction(), Qt::MoveAction);

        // A drag out carries the selected files as file URLs, one per item
        // even where whole rows of four columns are selected.
        const QModelIndex a = s->proxy->mapFromSource(s->model->index(_folder + "/a.txt"));
        const QModelIndex sub = s->proxy->mapFromSource(s->model->index(_folder + "/sub"));
        QModelIndexList indexes;
        // Every column of each row is added, as a details view selecting whole rows would do; the
        // expected URL list still has just two entries.
        for (const QModelIndex& row : {a, sub})
            for (int column = 0; column < s->proxy->columnCount(row.parent()); ++column)
                indexes.append(row.siblingAtColumn(column));
        // mimeData returns a new object, which the unique_ptr here owns.
        std::unique_ptr<QMimeData> data(s->proxy->mimeData(indexes));
        QVERIFY(data);
        QCOMPARE(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(_folder + "/a.txt"),
                                            QUrl::fromLocalFile(_folder + "/sub")}));
    }

    // "@out" and "@pane" in items and sources are replaced by the outside folder and the shown
    // folder in drop(); each case runs once for the details view and once for the icons view.
    void drop_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("target");  // a row of the folder, or "" for empty space
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("sources");  // expected; empty: nothing is sent
        QTest::addColumn<QString>("destination");  // relative to the folder shown
        QTest::addColumn<Transfer>("action");

        // Two files beside the shown folder, used as ordinary same-disk sources.
        const QString x = QStringLiteral("@out/x.txt"), y = QStringLiteral("@out/y.txt");
        const QString web = QStringLiteral("https://example.com/a.txt");
        for (const QString& view : {QStringLiteral("details"), QStringLiteral("icons")}) {
            // Row names carry the view kind, so the same case in both views gets two distinct
            // names.
            auto row = [&](const char* name) {
                return &QTest::newRow(qPrintable(view + QStringLiteral(": ") + QLatin1String(name)));
            };
            *row("empty space moves into the folder")
                << view << "" << QStringList{x} << 0 << QStringList{x} << "" << Transfer::Move;
            *row("folder row is the destination")
                << view << "sub" << QStringList{x} << 0 << QStringList{x} << "/sub" << Transfer::Move;
            *row("file row leaves the folder")
                << view << "a.txt" << QStringList{x} << 0 << QStringList{x} << "" << Transfer::Move;
            *row("link to a folder is a folder")
                << view << "linkdir" << QStringList{x} << 0 << QStringList{x} << "/linkdir" << Transfer::Move;
            *row("Command copies")
                << view << "" << QStringList{x} << int(Qt::ControlModifier) << QStringList{x} << ""
                << Transfer::Copy;
            *row("missing source copies")
                << view << "sub" << QStringList{"@out/gone.txt"} << 0
                << QStringList{"@out/gone.txt"} << "/sub" << Transfer::Copy;
            *row("mixed drag passes only local files")
                << view << "" << QStringList{web, x, y} << 0 << QStringList{x, y} << "" << Transfer::Move;
            *row("web links only are refused")
                << view << "sub" << QStringList{web} << 0 << QStringList{} << "" << Transfer::Copy;
            *row("items of the folder itself pass unchanged")
                << view << "" << QStringList{"@pane/a.txt"} << 0 << QStringList{"@pane/a.txt"} << ""
                << Transfer::Move;
        }
    }
    void drop()
    {
        QFETCH(QString, view);
        QFETCH(QString, target);
        QFETCH(QStringList, items);
        QFETCH(int, modifiers);
        QFETCH(QStringList, sources);
        QFETCH(QString, destination);
        QFETCH(Transfer, action);
        // Takes its list by value and returns the expanded copy, so items and sources are each
        // replaced by their own expansion.
        const auto expand = [&](QStringList paths) {
            for (QString& p : paths) {
                p.replace(QStringLiteral("@out"), _outside);
                p.replace(QStringLiteral("@pane"), _folder);
            }
            return paths;
        };
        items = expand(items);
        sources = expand(sources);

        const auto s = make_view(view);
        QVERIFY(s);
        // Taken after make_view and before the drag, so any file work done by the drop shows up as
        // a difference.
        const QStringList before = tree_listing(_root);
        std::unique_ptr<QMimeData> data(url_data(items));
        const Outcome out = drag(s->view->viewport(), point_of(*s, target), data.get(),
                                 Qt::KeyboardModifiers(modifiers));

        // Any URL drag is taken while it moves over the view.
        QVERIFY(out.enter);
        QVERIFY(out.move);
        // An empty expected list means the drop is refused and nothing reported, as when only web
        // links are dragged.
        if (sources.isEmpty()) {
            QVERIFY(!out.drop);
            QVERIFY(s->dropped.isEmpty());
        } else {
            QVERIFY(out.drop);
            QCOMPARE(s->dropped.size(), 1);
            // destination holds a path relative to the folder: "" for the folder itself, "/sub"
            // for the sub row.
            QCOMPARE(s->dropped.first(), (DropRequest{sources, _folder + destination, action}));
            // Whatever the drag proposed (a move, without keys), the program
            // it came from hears "copy": only our own job removes sources.
            if (modifiers == 0)
                QCOMPARE(out.proposed, Qt::MoveAction);
            QCOMPARE(out.told, Qt::CopyAction);
        }
        // The drop is only reported: no file was copied or moved by the model.
        QCOMPARE(tree_listing(_root), before);
        // Every accepted or refused drop must leave the view without drag state.
        QVERIFY(s->idle());
    }

    // The same two sources are dropped in both orders; the action follows whichever comes first
    // (second disk first gives Copy, same disk first gives Move) and both sources are always
    // passed on.
    void first_source_decides_for_all()
    {
        if (_other.isEmpty())
            QSKIP("no second disk on this machine");
        const auto s = make_view(QStringLiteral("icons"));
        QVERIFY(s);
        for (const QStringList& items : {QStringList{_outside + "/x.txt", _other},
                                         QStringList{_other, _outside + "/x.txt"}}) {
            s->dropped.clear();
            std::unique_ptr<QMimeData> data(url_data(items));
            QVERIFY(drag(s->view->viewport(), point_of(*s, QString()), data.get()).drop);
            QCOMPARE(s->dropped.size(), 1);
            QCOMPARE(s->dropped.first().sources, items);
            QCOMPARE(s->dropped.first().action,
                     items.first() == _other ? Transfer::Copy : Transfer::Move);
        }
    }

    // Plain text naming a path is still not a URL drag, so it is refused from the enter event on.
    void drags_without_urls_are_refused()
    {
        const auto s = make_view(QStringLiteral("details"));
        QVERIFY(s);
        QMimeData text;
        text.setText(_outside + QStringLiteral("/x.txt"));
        const Outcome out = drag(s->view->viewport(), point_of(*s, QStringLiteral("sub")), &text);
        QVERIFY(!out.enter);
        QVERIFY(!out.move);
        QVERIFY(!out.drop);
        QVERIFY(s->dropped.isEmpty());
    }

    // The pane's own folder views, in every mode, report drops through the pane.
    void pane_views_report_drops_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("details") << "details";
        QTest::newRow("extra large icons") << "xlarge";
        QTest::newRow("list") << "list";
    }
    // Unlike the FolderView tests, this goes through the pane's own views and its files_dropped
    // signal.
    void pane_views_report_drops()
    {
        QFETCH(QString, mode);
        const std::unique_ptr<FolderModel> model(make_folder_model());
        FilePane pane(model.get());
        pane.set_path(_folder);
        // The pane is put in another mode first, so each row's mode is reached by a change of
        // mode.
        pane.set_view_mode(QStringLiteral("large"));
        pane.set_view_mode(mode);
        pane.resize(500, 500);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QAbstractItemView* view = pane.focus_view();
        // QTRY_COMPARE waits for the asynchronously loaded rows, the same three entries as in
        // make_view.
        QTRY_COMPARE(pane.proxy->rowCount(view->rootIndex()), 3);
        QVERIFY(view->dragEnabled());
        QVERIFY(view->viewport()->acceptDrops());

        QSignalSpy dropped(&pane, &FilePane::files_dropped);
        const QStringList before = tree_listing(_root);
        const QString x = _outside + QStringLiteral("/x.txt");
        std::unique_ptr<QMimeData> data(url_data({x}));
        const QModelIndex sub = pane.proxy->mapFromSource(model->index(_folder + "/sub"));
        // No keys over the sub row: a same-disk Move into sub.
        QVERIFY(drag(view->viewport(), view->visualRect(sub).center(), data.get()).drop);
        // ControlModifier over empty space: a Copy into the shown folder itself.
        QVERIFY(drag(view->viewport(), view->viewport()->rect().bottomRight() - QPoint(8, 8),
                     data.get(), Qt::ControlModifier)
                    .drop);
        QCOMPARE(dropped.size(), 2);
        QCOMPARE(dropped.at(0), (QList<QVariant>{QStringList{x}, _folder + "/sub", QVariant::fromValue(Transfer::Move)}));
        QCOMPARE(dropped.at(1), (QList<QVariant>{QStringList{x}, _folder, QVariant::fromValue(Transfer::Copy)}));
        QCOMPARE(tree_listing(_root), before);
    }

    // The folder a view shows was removed by another program: nothing can be
    // dropped there, on its rows or on empty space.
    void view_of_a_vanished_folder_takes_no_drop()
    {
        const auto s = make_view(QStringLiteral("details"));
        QVERIFY(s);
        // The cast holds because a "details" view is built as FolderView<QTreeView>.
        static_cast<FolderView<QTreeView>*>(s->view.get())->folder = _root + QStringLiteral("/gone");
        std::unique_ptr<QMimeData> data(url_data({_outside + QStringLiteral("/x.txt")}));
        // Both empty space and an existing row of the stale view are refused once its folder is
        // gone.
        QVERIFY(!drag(s->view->viewport(), point_of(*s, QString()), data.get()).drop);
        QVERIFY(!drag(s->view->viewport(), point_of(*s, QStringLiteral("sub")), data.get()).drop);
        // A view that fell back to the model's top level offers "/" as a row:
        // it is no place to drop into.
        static_cast<FolderView<QTreeView>*>(s->view.get())->folder = _folder;
        // An invalid root index makes the view list the model's top level, whose first row the
        // next line picks.
        s->view->setRootIndex(QModelIndex());
        const QModelIndex top = s->view->model()->index(0, 0);
        QVERIFY(top.isValid());
        QVERIFY(!drag(s->view->viewport(), s->view->visualRect(top).center(), data.get()).drop);
        QVERIFY(s->dropped.isEmpty());
    }

    void view_without_folder_takes_no_drop_on_empty_space()
    {
        const auto s = make_view(QStringLiteral("details"));
        QVERIFY(s);
        // With no folder, empty space has no destination to drop into.
        static_cast<FolderView<QTreeView>*>(s->view.get())->folder.clear();
        std::unique_ptr<QMimeData> data(url_data({_outside + QStringLiteral("/x.txt")}));
        QVERIFY(!drag(s->view->viewport(), point_of(*s, QString()), data.get()).drop);
        QVERIFY(s->dropped.isEmpty());
    }
};

CORVEL_TEST_MAIN(TestDnd)
#include "test_dnd.moc"
