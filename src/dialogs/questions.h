// Everything the program asks the user, and every box that tells the user
// something, goes through one interface. The program uses message boxes,
// input dialogs, folder dialogs and its application chooser (BoxQuestions);
// tests install answers of their own with set_questions and never look for
// modal widgets. A new question adds a method here and to BoxQuestions.
#pragma once

#include "fileops/transfer.h"
#include "system/records.h"

#include <QPixmap>
#include <QString>

#include <optional>

class QWidget;

namespace corvel {

// A question whose "yes" destroys data or changes a system default
// ("Delete permanently", "Empty Trash", "Always open with"). The harmless
// answer is the default button, so Return and Escape never say yes.
struct Confirmation {
    QString title;
    QString text;
    QString details;  // informative text under the text; may be empty
    // The accepting button ("Delete", destructive) beside a Cancel button;
    // empty for a question box with Yes and No.
    QString accept;
    // Shown in place of the box's icon when not null (a preview of the item).
    QPixmap picture;
};

// What to do with the jobs still running when the program is to quit.
enum class QuitChoice {
    wait,       // let them end, then quit (the harmless answer)
    stop_jobs,  // cancel them, let them clean up, then quit
};

class Questions {
public:
    virtual ~Questions() = default;

    // "Replace or Skip Files": `text` and `details` are the box's text and
    // informative text, `count` the number of names taken. No value means
    // the user abandoned the job.
    virtual std::optional<ConflictPolicy> ask_conflict(QWidget* parent, int count, const QString& text,
                                                       const QString& details) = 0;
    // True only when the user chose the accepting answer.
    virtual bool confirm(QWidget* parent, const Confirmation& question) = 0;
    // A warning box, and an information box.
    virtual void warn(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void inform(QWidget* parent, const QString& title, const QString& text) = 0;
    // A line of text ("Rename" with "New name:"), prefilled with `proposed`.
    // No value when the user cancels.
    virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                            const QString& proposed) = 0;
    // A folder ("Restore to"), the dialog starting in `start`. No value when
    // the user cancels.
    virtual std::optional<QString> ask_folder(QWidget* parent, const QString& title, const QString& start) = 0;
    // An application to open `target` with ("Choose an app"): one of the
    // installed applications, or one made of a command the user types. No
    // value when the user cancels.
    virtual std::optional<AppRow> ask_app(QWidget* parent, const QString& title, const QString& target) = 0;
    // "Quit": "{running} job(s) still running. Quit anyway?" with "Wait"
    // (the default, also for Escape) and "Stop jobs and quit".
    virtual QuitChoice ask_quit(QWidget* parent, int running) = 0;
};

// The text of that question.
QString quit_question_text(int running);

// The real boxes.
class BoxQuestions : public Questions {
public:
    std::optional<ConflictPolicy> ask_conflict(QWidget* parent, int count, const QString& text,
                                               const QString& details) override;
    bool confirm(QWidget* parent, const Confirmation& question) override;
    void warn(QWidget* parent, const QString& title, const QString& text) override;
    void inform(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                    const QString& proposed) override;
    std::optional<QString> ask_folder(QWidget* parent, const QString& title, const QString& start) override;
    std::optional<AppRow> ask_app(QWidget* parent, const QString& title, const QString& target) override;
    QuitChoice ask_quit(QWidget* parent, int running) override;
};

// The questions in use: those installed with set_questions, else the boxes.
Questions& questions();
// Installs `answers` (not owned) for everything asked from now on; nullptr
// brings the boxes back.
void set_questions(Questions* answers);

}  // namespace corvel
