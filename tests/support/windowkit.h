// The window fixture shared by the tests of a window's commands: a fresh
// folder with two files to act on and an empty destination, the rows a pane
// shows, and a selection made the way a user makes it (open the folder, wait
// for its names, select).
#pragma once

#include "app/mainwindow.h"
#include "jobkit.h"
#include "pane/filter_proxy.h"
#include "pane/folder_model.h"
#include "pane/views.h"
#include "testkit.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>
#include <QTest>

namespace corvel::test {

// Rows the pane shows in its folder; -1 before the folder is mapped.
inline int shown_rows(FilePane* pane)
{
    const QModelIndex root = pane->proxy->mapFromSource(pane->proxy->root_source());
    return root.isValid() ? pane->proxy->rowCount(root) : -1;
}

// The row of `path` in the window's pane (invalid while it is not shown).
inline QModelIndex row_of(MainWindow& w, const QString& path)
{
    return w.pane()->proxy->mapFromSource(w.model->index(path));
}

// Opens `folder` in `w` and selects `names` there once they are listed; true
// when the window's selection is then exactly those items.
inline bool select_in(MainWindow& w, const QString& folder, const QStringList& names)
{
    w.navigate(folder);
    if (!QTest::qWaitFor([&] { return shown_rows(w.pane()) >= names.size(); }, 10000))
        return false;
    QStringList paths;
    for (const QString& n : names)
        paths << folder + QLatin1Char('/') + n;
    w.pane()->select_paths(paths);
    return w.selection() == paths;
}

// A test class of window commands derives from it and calls begin_test() in
// init(): a fresh folder holding src/a.txt ("a"), src/b.txt ("b") and an
// empty dst, fresh answers, and an empty clipboard.
class WindowTestCase : public FolderTestCase {
protected:
    void begin_test()
    {
        begin_folder();
        QVERIFY(write_file(at("src/a.txt"), "a"));
        QVERIFY(write_file(at("src/b.txt"), "b"));
        QVERIFY(QDir().mkpath(at("dst")));
        QGuiApplication::clipboard()->clear();
    }
};

}  // namespace corvel::test
