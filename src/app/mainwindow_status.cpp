// The status bar: the item count, the selection's size and the free space.
#include "app/mainwindow.h"

#include "pane/views.h"
#include "system/paths.h"

#include <QFile>
#include <QLabel>
#include <QStatusBar>

#include <sys/stat.h>

namespace corvel {

namespace {

// The size of the entry itself, without following a link; 0 when unreadable.
qint64 entry_size(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return static_cast<qint64>(st.st_size);
}

}  // namespace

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
    const QStringList selected = p->selected_paths();
    if (!selected.isEmpty()) {
        qint64 total = 0;
        for (const QString& item : selected)
            total += entry_size(item);
        text += QStringLiteral("   |   %1 selected (%2)").arg(selected.size()).arg(human_size(total));
    }
    status_left->setText(text);
    const QString folder = p->current_path();
    const auto [free, total] = free_space(folder.isEmpty() ? QStringLiteral("/") : folder);
    if (total != 0)
        status_right->setText(QStringLiteral("%1 free").arg(human_size(free)));
}

}  // namespace corvel
