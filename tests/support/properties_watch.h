// Waits for the modal Properties window, notes its title and closes it:
// for commands that open it and return only once it is closed.
#pragma once

#include "dialogs/properties.h"

#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QTimer>

namespace corvel::test {

// From now on, the next Properties window to come up has its title appended
// to `seen` and is closed.
inline void close_next_properties(QStringList& seen)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen] {
        auto* d = qobject_cast<PropertiesDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        seen.append(d->findChild<QLabel*>("title")->text());
        d->reject();
        poll->deleteLater();
    });
    poll->start(10);
}

}  // namespace corvel::test
