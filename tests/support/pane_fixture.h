// A shared model set up as the window sets up its own, and one pane over
// it, for the tests of the folder pane.
#pragma once

#include "pane/folder_model.h"
#include "pane/views.h"

#include <QDir>
#include <QStringList>

#include <memory>

namespace corvel::test {

struct PaneFixture {
    std::unique_ptr<FolderModel> model;
    std::unique_ptr<FilePane> pane;

    PaneFixture()
    {
        model.reset(make_folder_model());
        pane = std::make_unique<FilePane>(model.get());
        pane->resize(800, 600);
    }
    ~PaneFixture()
    {
        pane.reset();
        model.reset();
    }

    QModelIndex root() const { return pane->proxy->mapFromSource(pane->proxy->root_source()); }
    // Rows the pane shows in its folder; -1 before the folder is mapped.
    int rows() const { return root().isValid() ? pane->proxy->rowCount(root()) : -1; }
    // Names in the order the pane shows them.
    QStringList names() const
    {
        QStringList out;
        const QModelIndex r = root();
        for (int i = 0; i < pane->proxy->rowCount(r); ++i)
            out << pane->proxy->index(i, COL_NAME, r).data(FolderModel::FileNameRole).toString();
        return out;
    }
};

}  // namespace corvel::test
