// The status bar: the item count, the selection's size and the free space.
#include "app/mainwindow.h"

#include "pane/views.h"
#include "system/services.h"
#include "system/texts.h"

#include <QLabel>
#include <QStatusBar>

namespace corvel {

void MainWindow::_build_status_bar()
{
    status_left = new QLabel(this);
    status_right = new QLabel(this);
    // Plain text whatever a search needle or a name in them looks like.
    status_left->setTextFormat(Qt::PlainText);
    status_right->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(status_left, 1);
    statusBar()->addPermanentWidget(status_right);
}

void MainWindow::_update_status()
{
    FilePane* p = pane();
    if (!p || !status_left)
        return;
    if (p->in_results)
        return;
    int count = 0;
    const QModelIndex root = p->proxy->mapFromSource(p->proxy->root_source());
    if (root.isValid())
        count = p->proxy->rowCount(root);
    QString text = QStringLiteral("%1 item(s)").arg(count);
    // Kept up to date by the pane from each change of the selection.
    if (const int selected = p->selection_count(); selected > 0)
        text += QStringLiteral("   |   %1 selected (%2)").arg(selected).arg(human_size(p->selection_size()));
    status_left->setText(text);
    const QString folder = p->current_path();
    const auto [free, total] = free_space(folder.isEmpty() ? QStringLiteral("/") : folder);
    if (total != 0)
        status_right->setText(QStringLiteral("%1 free").arg(human_size(free)));
}

}  // namespace corvel
