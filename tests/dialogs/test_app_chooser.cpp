// The application chooser: the installed applications by name and icon
// from desktop entries of a private XDG data folder, the filter box, and a
// custom command made into a desktop entry of the user's own.
#include "dialogs/app_chooser.h"
#include "fake_platform.h"
#include "system/xdg.h"
#include "testkit.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace corvel;

namespace {

// The sandbox's share folder is the only entry in XDG_DATA_DIRS (set in initTestCase), so desktop
// entries written here count as the system-wide installed applications.
QString system_apps() { return test::sandbox_root() + "/share/applications"; }
// The per-user applications folder. Archiver is listed from here, and every custom command the
// chooser accepts is written here as a new desktop entry.
QString user_apps() { return xdg::data_home() + "/applications"; }

// Prepends the group header and Type=Application, so callers give only the keys that differ. A
// failed write ends this helper, not the calling test, which then goes on with one entry fewer.
void entry(const QString& path, const QByteArray& lines)
{
    QVERIFY(test::write_file(path, "[Desktop Entry]\nType=Application\n" + lines));
}

// Keeps the rows' order, so comparing the result checks the sort as well as which applications are
// shown.
QStringList names(const QList<QListWidgetItem*>& rows)
{
    QStringList out;
    for (const QListWidgetItem* row : rows)
        out.append(row->text());
    return out;
}

// Counts only files named like the entries made from custom commands, hidden ones included. The
// installed entries never match, so init can delete these without touching the fixtures.
QStringList files_in(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("corvel-command-*")}, QDir::Files | QDir::Hidden);
}

bool ok_enabled(AppChooser& chooser)
{
    return chooser.buttons->button(QDialogButtonBox::Ok)->isEnabled();
}

}  // namespace

// Shared fixtures built once in initTestCase: five system entries (Editor, Viewer, Zed, a
// NoDisplay one, one without Exec), one user entry, a target document and an executable program.
class TestAppChooser : public QObject {
    Q_OBJECT
private:
    // The kinds of files by name; the applications are read from the
    // desktop entries of the test's own folders.
    FakePlatform fake;
    // A .txt file with a blank in its name. The fake platform maps it to text/plain, the kind that
    // custom entries must carry.
    QString target;
    QString icon_file;
    QString tool;

private Q_SLOTS:
    void initTestCase()
    {
        // Must be set before any entry is read, so that neither the chooser nor the xdg functions
        // see applications outside the sandbox.
        qputenv("XDG_DATA_DIRS", (test::sandbox_root() + "/share").toUtf8());
        fake.types.insert("txt", "text/plain");
        // Installed for the whole test case and removed again in cleanupTestCase by passing
        // nullptr.
        set_platform(&fake);
        icon_file = test::sandbox_root() + "/icons/viewer.png";
        QDir().mkpath(test::sandbox_root() + "/icons");
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // A real image file, so an Icon= given as a path loads to a non-null icon (checked on the
        // Viewer row).
        QVERIFY(picture.save(icon_file));
        // The only entry with a theme icon name and a MimeType. It also has a dotted file name.
        entry(system_apps() + "/org.example.Editor.desktop",
              "Name=Text Editor\nIcon=accessories-text-editor\nExec=editor %U\nMimeType=text/plain;\n");
        // The lower-case first letter checks that sorting ignores case: Archiver, image Viewer,
        // Text Editor, Zed.
        entry(system_apps() + "/viewer.desktop", "Name=image Viewer\nIcon=" + icon_file.toUtf8() + "\nExec=viewer %f\n");
        entry(system_apps() + "/zed.desktop", "Name=Zed\nExec=zed\n");
        // NoDisplay=true and the missing Exec on the next line make the two entries the chooser
        // must leave out.
        entry(system_apps() + "/helper.desktop", "Name=Helper\nExec=helper %f\nNoDisplay=true\n");
        entry(system_apps() + "/broken.desktop", "Name=Broken\n");
        entry(user_apps() + "/archiver.desktop", "Name=Archiver\nExec=archiver %F\n");
        target = test::sandbox_root() + "/docs/a b.txt";
        QVERIFY(test::write_file(target, "text"));
        // A program in a folder with a blank in its name.
        tool = test::sandbox_root() + "/my tools/opener";
        QVERIFY(test::write_file(tool, "#!/bin/sh\n"));
        // Owner read, write and execute, so the command's program resolves as an existing
        // executable. The unknown program in the failure rows does not.
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void cleanupTestCase() { set_platform(nullptr); }
    // Deletes the custom-command entries of earlier tests, so each test starts with none. The
    // final count of two and the empty checks rely on this.
    void init()
    {
        for (const QString& name : files_in(user_apps()))
            QFile::remove(user_apps() + "/" + name);
    }

    void lists_the_applications_by_name_and_icon()
    {
        AppChooser chooser(target);
        QCOMPARE(chooser.windowTitle(), QStringLiteral("Choose an app"));
        // Case is ignored; hidden and broken entries are left out.
        QCOMPARE(names(chooser.shown_rows()), (QStringList{"Archiver", "image Viewer", "Text Editor", "Zed"}));
        // PATH_ROLE holds the full path of the desktop file, here that of the user entry.
        QCOMPARE(chooser.list->item(0)->data(AppChooser::PATH_ROLE).toString(), user_apps() + "/archiver.desktop");
        // ICON_ROLE keeps Icon= as written: a file path for the Viewer, a bare theme name for the
        // Editor on row 2.
        QCOMPARE(chooser.list->item(1)->data(AppChooser::ICON_ROLE).toString(), icon_file);
        QVERIFY(!chooser.list->item(1)->icon().isNull());
        QCOMPARE(chooser.list->item(2)->data(AppChooser::ICON_ROLE).toString(), QStringLiteral("accessories-text-editor"));
        // The first row is ready for OK.
        QCOMPARE(chooser.list->currentRow(), 0);
        QVERIFY(ok_enabled(chooser));
    }

    void filter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        // "ED" matched without case is inside "Text Editor" and "Zed", but not inside "image
        // Viewer" or "Archiver".
        QTest::newRow("part of names, case ignored") << "ED" << QStringList{"Text Editor", "Zed"};
        // Blanks around the typed text are trimmed before matching, so only "view" is looked for.
        QTest::newRow("blanks around") << "  view " << QStringList{"image Viewer"};
        QTest::newRow("nothing matches") << "gimp" << QStringList{};
        QTest::newRow("empty shows all") << "" << QStringList{"Archiver", "image Viewer", "Text Editor", "Zed"};
    }

    void filter()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        AppChooser chooser(target);
        QTest::keyClicks(chooser.filter, typed);
        QCOMPARE(names(chooser.shown_rows()), shown);
        // What OK takes is always one of the rows shown.
        if (shown.isEmpty()) {
            // With no rows shown, OK is disabled and a direct accept() chooses nothing.
            QVERIFY(!ok_enabled(chooser));
            chooser.accept();
            QVERIFY(!chooser.chosen());
        } else {
            QCOMPARE(chooser.list->currentItem()->text(), shown.first());
            QVERIFY(ok_enabled(chooser));
        }
    }

    void keys_in_the_filter_pick_a_row()
    {
        AppChooser chooser(target);
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        QTest::keyClicks(chooser.filter, QStringLiteral("e"));  // image Viewer, Text Editor, Zed
        QTest::keyClick(chooser.filter, Qt::Key_Down);
        QTest::keyClick(chooser.filter, Qt::Key_Down);
        QTest::keyClick(chooser.filter, Qt::Key_Down);  // stays on the last
        QTest::keyClick(chooser.filter, Qt::Key_Up);
        QTest::keyClick(chooser.filter, Qt::Key_Return);
        // Return in the filter box accepts the dialog with the row the arrow keys left current.
        QCOMPARE(chooser.result(), int(QDialog::Accepted));
        QCOMPARE(chooser.chosen(), (AppRow{"Text Editor", system_apps() + "/org.example.Editor.desktop"}));
    }

    // Alt+U turns the custom command on and the keys go on into it.
    void alt_u_types_into_the_command()
    {
        AppChooser chooser(target);
        chooser.show();
        QVERIFY(QTest::qWaitForWindowActive(&chooser));
        // Sent to the dialog rather than to a child, so the Alt+U shortcut itself must check the
        // option and move the focus.
        QTest::keyClick(&chooser, Qt::Key_U, Qt::AltModifier);
        QVERIFY(chooser.custom->isChecked());
        // QTRY because the focus move may arrive through the event loop after the key.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(chooser.command));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("sh -c x"));
        QCOMPARE(chooser.command->text(), QStringLiteral("sh -c x"));
    }

    // The command becomes a desktop entry of the user's own that runs its
    // words as typed, with the file where %f stands, for files of the
    // target's kind, hidden from menus and from the chooser itself.
    void custom_command_makes_a_user_entry()
    {
        // The path is single-quoted because its folder has a blank. The double-quoted argument
        // holds a literal apostrophe and an escaped $, which must reach the program as "it's
        // $HOME", unexpanded.
        const QString typed = "'" + tool + "' --title \"it's \\$HOME\" %f --end";
        QString first_path;
        // The same command is accepted twice. Each accept must write a separate entry and keep the
        // earlier one.
        for (int round = 0; round < 2; ++round) {
            AppChooser chooser(target);
            chooser.custom->setChecked(true);
            // Checking the custom option disables the list, and OK stays off until a command is
            // typed.
            QVERIFY(!chooser.list->isEnabled());
            QVERIFY(!ok_enabled(chooser));
            QTest::keyClicks(chooser.command, typed);
            QVERIFY(ok_enabled(chooser));
            chooser.accept();
            QCOMPARE(chooser.result(), int(QDialog::Accepted));
            const std::optional<AppRow> app = chooser.chosen();
            QVERIFY(app);
            // The shown name is the program's base name, without the folder or the arguments.
            QCOMPARE(app->name, QStringLiteral("opener"));
            QVERIFY(app->path.startsWith(user_apps() + "/corvel-command-opener-"));
            QVERIFY(app->path.endsWith(".desktop"));
            // The entry's id is its file name relative to the applications folder.
            const QString id = app->path.mid(user_apps().size() + 1);
            const std::optional<xdg::DesktopEntry> made = xdg::read_desktop_entry(app->path, id);
            QVERIFY(made);
            QVERIFY(made->no_display);
            QCOMPARE(made->mime_types, QStringList{"text/plain"});
            // A path with a blank and a $ must reach the program as one argument, in the place of
            // %f.
            const QString file = test::sandbox_root() + "/other folder/x $y.txt";
            QCOMPARE(xdg::command_for(*made, file),
                     std::optional(QStringList{tool, "--title", "it's $HOME", file, "--end"}));
            // Offered for the kind from now on, never listed to pick.
            bool offered = false;
            for (const xdg::DesktopEntry& e : xdg::entries_for(QStringLiteral("text/plain")))
                offered = offered || e.path == app->path;
            QVERIFY(offered);
            // A fresh chooser reads the new entry, but NoDisplay keeps it out of the list.
            QVERIFY(!names(AppChooser(target).shown_rows()).contains("opener"));
            if (round == 0)
                first_path = app->path;
            else
                QVERIFY(app->path != first_path);  // a second entry, the first one kept
        }
        // Two rounds give exactly two files, because init removed any earlier ones.
        QCOMPARE(files_in(user_apps()).size(), 2);
    }

    void custom_command_that_cannot_be_used_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("said");
        QTest::newRow("no such program") << "no-such-program-here --x" << "no-such-program-here was not found.";
        QTest::newRow("quotation not closed") << "/bin/sh -c 'echo x"
                                              << "The command has a quotation mark that is not closed.";
        // Blanks alone are refused without any message, so the problem label stays hidden.
        QTest::newRow("only blanks") << "   " << QString();
    }

    void custom_command_that_cannot_be_used()
    {
        QFETCH(QString, typed);
        QFETCH(QString, said);
        AppChooser chooser(target);
        chooser.custom->setChecked(true);
        QTest::keyClicks(chooser.command, typed);
        chooser.accept();
        QVERIFY(!chooser.chosen());
        QVERIFY(chooser.result() != int(QDialog::Accepted));
        // isVisibleTo is measured against the dialog, because the dialog itself is never shown
        // here.
        QCOMPARE(chooser.problem->isVisibleTo(&chooser), !said.isEmpty());
        if (!said.isEmpty())
            QCOMPARE(chooser.problem->text(), said);
        // A refused command writes no entry.
        QVERIFY(files_in(user_apps()).isEmpty());
        // Typing again takes the message away.
        QTest::keyClicks(chooser.command, QStringLiteral(" "));
        QVERIFY(!chooser.problem->isVisibleTo(&chooser));
    }
};

CORVEL_TEST_MAIN(TestAppChooser)
#include "test_app_chooser.moc"
