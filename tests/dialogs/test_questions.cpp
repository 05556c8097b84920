// The real question boxes: their texts, buttons and default answers. The
// only tests that look for modal widgets; everything else answers through
// a fake (tests/support/fake_questions.h).
#include "dialogs/questions.h"
#include "testkit.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

using namespace corvel;

// Registers the optional policy type so it can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(std::optional<corvel::ConflictPolicy>)

namespace {

// Runs `act` on the first modal widget that comes up while `ask` runs.
template <typename Ask>
auto answer_with(const std::function<void(QWidget*)>& act, Ask ask)
{
    // Each question blocks in its own modal event loop. This timer fires inside that loop every 10
    // ms until a modal widget is active. It stops itself before calling act, so act runs only once
    // even if act processes events.
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            look.stop();
            act(modal);
        }
    });
    look.start();
    // Whatever ask returns is passed straight through. The timer and act, captured by reference,
    // outlive it because ask returns first.
    return ask();
}

// A key on the box (Return, Escape), or a click on the button with `text`.
std::function<void(QWidget*)> press(const QString& what)
{
    return [what](QWidget* box) {
        // "Return" and "Escape" are sent as keys. Any other text is matched against the button
        // labels with their '&' mnemonic markers removed, so "&Skip" matches "Skip". The first
        // match is clicked; with no match nothing is pressed.
        if (what == QLatin1String("Return"))
            QTest::keyClick(box, Qt::Key_Return);
        else if (what == QLatin1String("Escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
                if (b->text().remove(QLatin1Char('&')) == what) {
                    b->click();
                    return;
                }
    };
}

QStringList button_texts(QMessageBox* box)
{
    QStringList out;
    for (QAbstractButton* b : box->buttons())
        out << b->text().remove(QLatin1Char('&'));
    // Sorted so the comparison does not depend on the order in which the style lays the buttons
    // out.
    out.sort();
    return out;
}

}  // namespace

class TestQuestions : public QObject {
    Q_OBJECT

private:
    // The real question boxes under test, shared by every test in this class.
    BoxQuestions boxes;

private Q_SLOTS:
    void conflict_box_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<std::optional<ConflictPolicy>>("answer");
        // Return never means Replace: the default button keeps both.
        QTest::newRow("Return") << "Return" << std::optional(ConflictPolicy::keep_both);
        // Escape and Cancel both give an empty optional, meaning no policy was chosen.
        QTest::newRow("Escape") << "Escape" << std::optional<ConflictPolicy>();
        QTest::newRow("Replace") << "Replace" << std::optional(ConflictPolicy::replace);
        QTest::newRow("Keep both") << "Keep both" << std::optional(ConflictPolicy::keep_both);
        QTest::newRow("Skip") << "Skip" << std::optional(ConflictPolicy::skip);
        QTest::newRow("Cancel") << "Cancel" << std::optional<ConflictPolicy>();
    }
    void conflict_box()
    {
        // This fetched string is named press and hides the helper of the same name, so the call
        // inside the lambda spells the helper as ::press.
        QFETCH(QString, press);
        QFETCH(std::optional<ConflictPolicy>, answer);
        QStringList seen;
        QString default_button;
        const auto got = answer_with(
            [&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                QVERIFY(box);
                seen << box->windowTitle() << box->text() << box->informativeText();
                seen << button_texts(box);
                QCOMPARE(box->icon(), QMessageBox::Warning);
                // The default button's text is recorded without removing '&', so it must match
                // "Keep both" exactly.
                default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
                ::press(press)(box);
            },
            [&] {
                return boxes.ask_conflict(nullptr, 5, QStringLiteral("The destination already has 5 item(s) with the same name."),
                                          QStringLiteral("a.txt, b.txt, c.txt, and 2 more"));
            });
        // "Replace or Skip Files" is the box's own title and is not passed in. The last four
        // entries are the sorted button texts.
        QCOMPARE(seen, (QStringList{"Replace or Skip Files", "The destination already has 5 item(s) with the same name.",
                                    "a.txt, b.txt, c.txt, and 2 more", "Cancel", "Keep both", "Replace", "Skip"}));
        QCOMPARE(default_button, QStringLiteral("Keep both"));
        QCOMPARE(got, answer);
    }

    void confirmations_default_to_the_harmless_answer_data()
    {
        QTest::addColumn<QString>("accept");
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("buttons");
        // An empty accept text gives plain Yes and No. Otherwise the accept text comes with
        // Cancel.
        const QStringList yes_no{"No", "Yes"};
        const QStringList delete_cancel{"Cancel", "Delete"};
        QTest::newRow("Empty Trash, Return") << "" << "Return" << false << yes_no;
        QTest::newRow("Empty Trash, Escape") << "" << "Escape" << false << yes_no;
        QTest::newRow("Empty Trash, Yes") << "" << "Yes" << true << yes_no;
        // Return gives false in both cases, because the default button is always the one that does
        // nothing.
        QTest::newRow("Delete permanently, Return") << "Delete" << "Return" << false << delete_cancel;
        QTest::newRow("Delete permanently, Escape") << "Delete" << "Escape" << false << delete_cancel;
        QTest::newRow("Delete permanently, Delete") << "Delete" << "Delete" << true << delete_cancel;
    }
    void confirmations_default_to_the_harmless_answer()
    {
        QFETCH(QString, accept);
        QFETCH(QString, press);
        QFETCH(bool, yes);
        QFETCH(QStringList, buttons);
        QStringList seen;
        // The 16 × 16 red picture goes only with the Delete rows. Its size is what shows it became
        // the box's icon.
        QPixmap picture(16, 16);
        picture.fill(Qt::red);
        Confirmation question{QStringLiteral("Delete permanently"), QStringLiteral("Permanently delete a.txt?"),
                              QStringLiteral("This cannot be undone."), accept,
                              accept.isEmpty() ? QPixmap() : picture};
        bool shows_picture = false;
        const bool got = answer_with(
            [&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                QVERIFY(box);
                seen << box->windowTitle() << box->text() << box->informativeText() << button_texts(box);
                shows_picture = box->iconPixmap().size() == QSize(16, 16);
                ::press(press)(box);
            },
            [&] { return boxes.confirm(nullptr, question); });
        QCOMPARE(seen, QStringList({"Delete permanently", "Permanently delete a.txt?", "This cannot be undone."})
                           + buttons);
        // An empty accept text passes an empty pixmap, so no custom picture is expected.
        QCOMPARE(shows_picture, !accept.isEmpty());
        QCOMPARE(got, yes);
    }

    void warnings_and_information_data()
    {
        QTest::addColumn<bool>("warning");
        QTest::newRow("warning") << true;
        QTest::newRow("information") << false;
    }
    void warnings_and_information()
    {
        QFETCH(bool, warning);
        QStringList seen;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        answer_with(
            [&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                QVERIFY(box);
                seen << box->windowTitle() << box->text();
                icon = box->icon();
                box->accept();
            },
            [&] {
                if (warning)
                    boxes.warn(nullptr, QStringLiteral("Extract"), QStringLiteral("Pick a .zip file to extract."));
                else
                    boxes.inform(nullptr, QStringLiteral("Extract"), QStringLiteral("One zip at a time."));
                return 0;
            });
        // Only the title and the icon are checked here. The icon tells a warning from information.
        QCOMPARE(seen.first(), QStringLiteral("Extract"));
        QCOMPARE(icon, warning ? QMessageBox::Warning : QMessageBox::Information);
    }

    // Texts of every box hold file names: markup in a name stays text.
    void names_in_boxes_are_plain_text_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("warning") << "warn";
        QTest::newRow("information") << "inform";
        QTest::newRow("confirmation") << "confirm";
        QTest::newRow("conflict") << "conflict";
    }
    void names_in_boxes_are_plain_text()
    {
        QFETCH(QString, kind);
        // If a box rendered this as rich text, it would try to load an image and show bold text.
        const QString name = QStringLiteral("<img src=/etc/x.png><b>x</b>");
        QList<Qt::TextFormat> formats;
        answer_with(
            [&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                QVERIFY(box);
                formats << box->textFormat();
                // QMessageBox's informative text sits in a label with this internal object name.
                // Its format is checked too, since file names appear there as well.
                if (auto* details = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
                    formats << details->textFormat();
                box->reject();
                box->close();
            },
            [&] {
                if (kind == QLatin1String("warn"))
                    boxes.warn(nullptr, QStringLiteral("Restore"), name);
                else if (kind == QLatin1String("inform"))
                    boxes.inform(nullptr, QStringLiteral("Restore"), name);
                else if (kind == QLatin1String("confirm"))
                    boxes.confirm(nullptr, {QStringLiteral("Delete permanently"), name, name, QStringLiteral("Delete"), {}});
                else
                    boxes.ask_conflict(nullptr, 1, name, name);
                return 0;
            });
        // Empty formats would mean act never ran, so the checks below would prove nothing.
        QVERIFY(!formats.isEmpty());
        for (Qt::TextFormat f : std::as_const(formats))
            QCOMPARE(f, Qt::PlainText);
        if (kind == QLatin1String("confirm") || kind == QLatin1String("conflict"))
            QCOMPARE(formats.size(), 2);
    }

    void text_input()
    {
        QString label;
        const auto renamed = answer_with(
            [&](QWidget* w) {
                auto* dialog = qobject_cast<QInputDialog*>(w);
                QVERIFY(dialog);
                label = dialog->labelText();
                // The third argument is the text the field starts with.
                QCOMPARE(dialog->textValue(), QStringLiteral("report.txt"));
                dialog->setTextValue(QStringLiteral("notes.txt"));
                dialog->accept();
            },
            [&] { return boxes.ask_text(nullptr, QStringLiteral("Rename"), QStringLiteral("New name:"),
                                        QStringLiteral("report.txt")); });
        QCOMPARE(label, QStringLiteral("New name:"));
        // Accepting returns the edited text. Rejecting returns std::nullopt, as checked below.
        QCOMPARE(renamed, std::optional<QString>(QStringLiteral("notes.txt")));
        const auto cancelled = answer_with([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); },
                                           [&] { return boxes.ask_text(nullptr, QStringLiteral("New Folder"),
                                                                       QStringLiteral("Folder name:"),
                                                                       QStringLiteral("New folder")); });
        QCOMPARE(cancelled, std::nullopt);
    }

    void folder_choice()
    {
        const QString start = test::home();
        QString title;
        const auto chosen = answer_with(
            [&](QWidget* w) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                QVERIFY(dialog);
                title = dialog->windowTitle();
                // The folder is turned into an absolute path so it can be compared with start in
                // the same form.
                QCOMPARE(QDir(dialog->directory()).absolutePath(), start);
                // QFileDialog's accept is not public, so it is called through QDialog. Virtual
                // dispatch still runs the file dialog's own accept.
                static_cast<QDialog*>(dialog)->accept();
            },
            [&] { return boxes.ask_folder(nullptr, QStringLiteral("Restore to"), start); });
        QCOMPARE(title, QStringLiteral("Restore to"));
        // Accepting without picking anything returns the folder the dialog opened in.
        QCOMPARE(chosen, std::optional<QString>(start));
        const auto cancelled = answer_with([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); },
                                           [&] { return boxes.ask_folder(nullptr, QStringLiteral("Restore to"), start); });
        QCOMPARE(cancelled, std::nullopt);
    }
};

CORVEL_TEST_MAIN(TestQuestions)
#include "test_questions.moc"
