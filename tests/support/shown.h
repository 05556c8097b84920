// What a person reads from a widget's text: a menu entry, tab or button reads
// "&" as a mnemonic marker, a tool tip that looks like markup is rich text,
// and a window title drops a lone "[*]".
#pragma once

#include <QKeySequence>
#include <QString>
#include <QTextDocument>
#include <QWidget>
#include <QWindow>

namespace corvel::test {

// The text of a menu entry, tab or button as it is drawn: "&&" shows one
// ampersand, a single "&" marks the next character and is not shown.
inline QString as_drawn(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;  // "&&" is "&"; "&x" is "x", underlined
        } else if (text.at(i) == QLatin1Char('&')) {
            continue;
        }
        out.append(text.at(i));
    }
    return out;
}

// Whether the text gives its widget a keyboard mnemonic.
inline bool has_mnemonic(const QString& text)
{
    return !QKeySequence::mnemonic(text).isEmpty();
}

// A tool tip as it is shown: rich text when it looks like markup.
inline QString as_tip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

// The title the window system shows for a window.
inline QString shown_title(QWidget* window)
{
    window->winId();  // makes the native window, which holds the shown title
    return window->windowHandle() ? window->windowHandle()->title() : QString();
}

}  // namespace corvel::test
