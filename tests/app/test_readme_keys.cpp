// The README's table of keyboard shortcuts against the window's real ones:
// every command of the menus that has keys is in the table with exactly
// those keys, and the table names no command or key the window lacks.
// (The Control-key variants for the Mac, Meta here, are told in a sentence
// above the table.)
#include "app/mainwindow.h"
#include "testkit.h"

#include <QAction>
#include <QFile>
#include <QMap>
#include <QRegularExpression>

using namespace corvel;

namespace {

using KeyTable = QMap<QString, QStringList>;

// Command -> keys, from the README's "Keyboard shortcuts" table.
KeyTable readme_table(const QString& text)
{
    KeyTable table;
    const qsizetype start = text.indexOf(QStringLiteral("\n## Keyboard shortcuts\n"));
    if (start < 0)
        return table;
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    const QStringList lines = text.mid(start, end < 0 ? -1 : end - start).split(QLatin1Char('\n'));
    const QRegularExpression row(QStringLiteral(R"(^\| *(File|Edit|View|Go|Help) *\| *([^|]+?) *\| *(.+?) *\|$)"));
    const QRegularExpression key(QStringLiteral("`([^`]+)`"));
    for (const QString& line : lines) {
        const auto m = row.match(line);
        if (!m.hasMatch())
            continue;
        QStringList keys;
        for (auto it = key.globalMatch(m.captured(3)); it.hasNext();)
            keys.append(it.next().captured(1));
        table.insert(m.captured(2), keys);
    }
    return table;
}

// Command -> keys of the window's actions, the Mac's Control variants left out.
KeyTable window_table(MainWindow& w)
{
    KeyTable table;
    for (QAction* a : w.findChildren<QAction*>()) {
        QStringList keys;
        for (const QKeySequence& k : a->shortcuts()) {
            const QString text = k.toString(QKeySequence::PortableText);
            if (!text.startsWith(QLatin1String("Meta+")))
                keys.append(text);
        }
        // Refresh: F5, and the platform's own Refresh key where that is another.
        if (a == w.act_refresh)
            keys = {QStringLiteral("F5")};
        if (!keys.isEmpty())
            table.insert(QString(a->text()).remove(QLatin1Char('&')), keys);
    }
    return table;
}

}  // namespace

class TestReadmeKeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_table_lists_the_windows_shortcuts()
    {
        QFile readme(QStringLiteral(CORVEL_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const KeyTable documented = readme_table(QString::fromUtf8(readme.readAll()));
        QVERIFY(documented.size() > 20);
        MainWindow w(test::home());
        const KeyTable real = window_table(w);
        for (auto it = real.cbegin(); it != real.cend(); ++it)
            QVERIFY2(documented.value(it.key()) == it.value(),
                     qPrintable(it.key() + ": the window has " + it.value().join(", ") + ", the README "
                                + documented.value(it.key()).join(", ")));
        for (auto it = documented.cbegin(); it != documented.cend(); ++it)
            QVERIFY2(real.contains(it.key()), qPrintable("the README lists " + it.key() + ", which has no keys"));
    }
};

CORVEL_TEST_MAIN(TestReadmeKeys)
#include "test_readme_keys.moc"
