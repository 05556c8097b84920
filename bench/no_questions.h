// Nothing is asked in a benchmark: a question or a box ends the run as a
// failure, and what it said goes to the error stream.
#pragma once

#include "dialogs/questions.h"

#include <cstdio>

namespace corvel::bench {

// Installs itself as the program's questions handler for its lifetime and turns every prompt into
// a failure: what was asked goes to stderr and failed is set.
class NoQuestions : public Questions {
public:
    // Copying is deleted because a copy's destructor would clear the handler that this object set.
    NoQuestions() { set_questions(this); }
    ~NoQuestions() override { set_questions(nullptr); }
    NoQuestions(const NoQuestions&) = delete;
    NoQuestions& operator=(const NoQuestions&) = delete;

    std::optional<ConflictPolicy> ask_conflict(QWidget*, int, const QString& text, const QString&) override
    {
        return refuse(text);
    }
    bool confirm(QWidget*, const Confirmation& question) override
    {
        refuse(question.text);
        // The confirmation is always declined, so the asked action does not go ahead.
        return false;
    }
    void warn(QWidget*, const QString& title, const QString& text) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        failed = true;
    }
    // An information box counts as a failure, just as a warning does.
    void inform(QWidget*, const QString& title, const QString& text) override { warn(nullptr, title, text); }
    std::optional<QString> ask_text(QWidget*, const QString& title, const QString&, const QString&) override
    {
        return refuse(title);
    }
    std::optional<QString> ask_folder(QWidget*, const QString& title, const QString&) override
    {
        return refuse(title);
    }
    std::optional<AppRow> ask_app(QWidget*, const QString& title, const QString&) override
    {
        return refuse(title);
    }
    QuitChoice ask_quit(QWidget*, int running) override
    {
        refuse(quit_question_text(running));
        // Answers wait, after the question is recorded as a failure.
        return QuitChoice::wait;
    }

    // Read by the benchmark after its run to choose a failing exit status.
    bool failed = false;

private:
    // Returns nullopt_t so that each override returning an optional can hand it back directly as
    // an empty answer.
    std::nullopt_t refuse(const QString& what)
    {
        std::fprintf(stderr, "asked: %s\n", qPrintable(what));
        failed = true;
        return std::nullopt;
    }
};

}  // namespace corvel::bench
