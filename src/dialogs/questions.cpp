/*
 * Implements the real boxes behind the Questions interface, each a modal Qt dialog run with exec
 * on the caller's thread, and the lookup that chooses between these boxes and answers installed
 * with set_questions. Message boxes go through plain_texts or show_box, so file names in them stay
 * plain text. Questions that can be abandoned turn a cancel into no value, and confirm and
 * ask_quit put the harmless answer on the default button. questions() returns the installed
 * answers while g_answers is set, else one BoxQuestions made on first use.
 */
#include "dialogs/questions.h"

#include "dialogs/app_chooser.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace corvel {
namespace {

// Set only by set_questions and not owned here; while it is null, questions() falls back to the
// boxes.
Questions* g_answers = nullptr;

// Texts of the boxes hold file names: they are shown as plain text, never
// read as markup (a name such as "<img src=...>" stays a name).
void plain_texts(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    // The informative text sits in a label of its own, found by its object name; when no such
    // child exists, only the main text is switched.
    if (auto* details = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        details->setTextFormat(Qt::PlainText);
}

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    // One OK button, and no answer is read: the call returns however the box is dismissed.
    QMessageBox box(icon, title, QString(), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
}

}  // namespace

std::optional<ConflictPolicy> BoxQuestions::ask_conflict(QWidget* parent, int count, const QString& text,
                                                         const QString& details)
{
    Q_UNUSED(count);
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Replace or Skip Files"));
    box.setText(text);
    box.setInformativeText(details);
    plain_texts(box);
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QStringLiteral("Keep both"), QMessageBox::AcceptRole);
    QPushButton* skip = box.addButton(QStringLiteral("Skip"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    // Return keeps both: replacing is never the answer a stray key gives.
    box.setDefaultButton(keep);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == replace)
        return ConflictPolicy::replace;
    if (clicked == keep)
        return ConflictPolicy::keep_both;
    if (clicked == skip)
        return ConflictPolicy::skip;
    // Cancel, or closing the box in any other way, clicks none of the three buttons and gives no
    // value.
    return std::nullopt;
}

bool BoxQuestions::confirm(QWidget* parent, const Confirmation& question)
{
    QMessageBox box(parent);
    box.setWindowTitle(question.title);
    box.setText(question.text);
    if (!question.details.isEmpty())
        box.setInformativeText(question.details);
    plain_texts(box);
    QAbstractButton* yes = nullptr;
    if (question.accept.isEmpty()) {
        box.setIcon(QMessageBox::Question);
        yes = box.addButton(QMessageBox::Yes);
        box.setDefaultButton(box.addButton(QMessageBox::No));
    } else {
        box.setIcon(QMessageBox::Warning);
        // The caller's label is the only button that counts as yes; Cancel is the default, so
        // Return does not accept.
        yes = box.addButton(question.accept, QMessageBox::DestructiveRole);
        box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    }
    if (!question.picture.isNull())
        box.setIconPixmap(question.picture);
    box.exec();
    // Any other button, or closing the box, is not yes, so the answer is false.
    return box.clickedButton() == yes;
}

void BoxQuestions::warn(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, QMessageBox::Warning, title, text);
}

void BoxQuestions::inform(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, QMessageBox::Information, title, text);
}

std::optional<QString> BoxQuestions::ask_text(QWidget* parent, const QString& title, const QString& label,
                                              const QString& proposed)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, proposed, &ok);
    // ok is false on Cancel; OK on an empty line still gives a value, the empty string.
    if (!ok)
        return std::nullopt;
    return answer;
}

std::optional<QString> BoxQuestions::ask_folder(QWidget* parent, const QString& title, const QString& start)
{
    const QString folder = QFileDialog::getExistingDirectory(parent, title, start);
    // The dialog gives an empty path when cancelled, so an empty result is taken as a cancel.
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

std::optional<AppRow> BoxQuestions::ask_app(QWidget* parent, const QString& title, const QString& target)
{
    AppChooser chooser(target, parent);
    chooser.setWindowTitle(title);
    if (chooser.exec() != QDialog::Accepted)
        return std::nullopt;
    return chooser.chosen();
}

QString quit_question_text(int running)
{
    // With running 2 this gives "2 job(s) still running. Quit anyway?".
    return QString::number(running) + QStringLiteral(" job(s) still running. Quit anyway?");
}

QuitChoice BoxQuestions::ask_quit(QWidget* parent, int running)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Quit"));
    box.setText(quit_question_text(running));
    plain_texts(box);
    QPushButton* wait = box.addButton(QStringLiteral("Wait"), QMessageBox::RejectRole);
    QPushButton* stop = box.addButton(QStringLiteral("Stop jobs and quit"), QMessageBox::DestructiveRole);
    box.setDefaultButton(wait);
    // Escape is bound to Wait as well, so only a click on "Stop jobs and quit" stops jobs; every
    // other way out waits.
    box.setEscapeButton(wait);
    box.exec();
    return box.clickedButton() == stop ? QuitChoice::stop_jobs : QuitChoice::wait;
}

Questions& questions()
{
    // Made on the first call and kept from then on; installed answers take over only while
    // g_answers is set.
    static BoxQuestions boxes;
    return g_answers ? *g_answers : boxes;
}

void set_questions(Questions* answers) { g_answers = answers; }

}  // namespace corvel
