// Answers to the program's questions for tests: installed for the lifetime
// of the object, it records every question and box in order and gives the
// answers set on it. No modal widget is ever shown.
#pragma once

#include "dialogs/questions.h"

#include <QList>
#include <QString>

namespace corvel::test {

struct Asked {
    QString kind;  // "conflict", "confirm", "warn", "inform", "text", "folder", "app", "quit"
    QString title;
    QString text;
    QString details;
    friend bool operator==(const Asked&, const Asked&) = default;
};

class FakeQuestions : public Questions {
public:
    FakeQuestions() { set_questions(this); }
    ~FakeQuestions() override { set_questions(nullptr); }
    FakeQuestions(const FakeQuestions&) = delete;
    FakeQuestions& operator=(const FakeQuestions&) = delete;

    std::optional<ConflictPolicy> ask_conflict(QWidget*, int count, const QString& text,
                                               const QString& details) override
    {
        asked.append({QStringLiteral("conflict"), QStringLiteral("Replace or Skip Files"), text, details});
        last_count = count;
        return conflict;
    }
    bool confirm(QWidget*, const Confirmation& question) override
    {
        asked.append({QStringLiteral("confirm"), question.title, question.text, question.details});
        confirmation = question;
        return yes;
    }
    void warn(QWidget*, const QString& title, const QString& text) override
    {
        asked.append({QStringLiteral("warn"), title, text, {}});
    }
    void inform(QWidget*, const QString& title, const QString& text) override
    {
        asked.append({QStringLiteral("inform"), title, text, {}});
    }
    std::optional<QString> ask_text(QWidget*, const QString& title, const QString& label,
                                    const QString& proposed) override
    {
        asked.append({QStringLiteral("text"), title, label, proposed});
        return text;
    }
    std::optional<QString> ask_folder(QWidget*, const QString& title, const QString& start) override
    {
        asked.append({QStringLiteral("folder"), title, start, {}});
        return folder;
    }
    std::optional<AppRow> ask_app(QWidget*, const QString& title, const QString& target) override
    {
        asked.append({QStringLiteral("app"), title, target, {}});
        return app;
    }

    QuitChoice ask_quit(QWidget*, int running) override
    {
        asked.append({QStringLiteral("quit"), QStringLiteral("Quit"), quit_question_text(running), {}});
        return quit;
    }

    // The questions and boxes of one kind, in order.
    QList<Asked> of(const QString& kind) const
    {
        QList<Asked> out;
        for (const Asked& a : asked)
            if (a.kind == kind)
                out.append(a);
        return out;
    }
    // No questions asked yet, and the default answers.
    void reset()
    {
        asked.clear();
        last_count = 0;
        conflict = ConflictPolicy::keep_both;
        yes = false;
        text.reset();
        folder.reset();
        app.reset();
        quit = QuitChoice::wait;
    }

    // The answers.
    std::optional<ConflictPolicy> conflict = ConflictPolicy::keep_both;
    bool yes = false;
    std::optional<QString> text;
    std::optional<QString> folder;
    std::optional<AppRow> app;
    QuitChoice quit = QuitChoice::wait;

    QList<Asked> asked;
    int last_count = 0;
    Confirmation confirmation;  // the last one asked, whole
};

}  // namespace corvel::test
