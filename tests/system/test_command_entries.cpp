// Desktop entries made of a typed command: the words of the command come
// back from the written entry exactly as typed, whatever characters they
// hold, and the file only ever goes where its field code stands.
#include "system/xdg.h"
#include "testkit.h"

#include <QDir>
#include <QFile>

using namespace corvel;

// Checks xdg::split_command, which splits typed text into words the way a shell does but expands
// nothing, and write_command_entry with command_for, which write a desktop entry and rebuild the
// command for a file from it.
class TestCommandEntries : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void words_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("words");
        // Runs of blanks and tabs separate words, and blanks at either end make no empty words.
        QTest::newRow("blanks") << "  a   b\tc " << QStringList{"a", "b", "c"};
        QTest::newRow("single quotes") << "a 'b c' 'd\"e'" << QStringList{"a", "b c", "d\"e"};
        // Inside double quotes a backslash drops out only before a double quote, a dollar sign or
        // another backslash; before x it stays.
        QTest::newRow("double quotes") << "a \"b \\\"c\\\" \\$d \\\\e \\x\"" << QStringList{"a", "b \"c\" $d \\e \\x"};
        // Outside quotes a backslash makes the next character part of the word, whether it is a
        // blank or a quote.
        QTest::newRow("backslash outside quotes") << "a b\\ c \\'d" << QStringList{"a", "b c", "'d"};
        QTest::newRow("joined parts") << "a'b'\"c\"d" << QStringList{"abcd"};
        // Quotes with nothing between them still make a word, an empty one.
        QTest::newRow("empty quoted word") << "a '' b" << QStringList{"a", "", "b"};
        QTest::newRow("nothing expanded") << "a $HOME ~ * `x`" << QStringList{"a", "$HOME", "~", "*", "`x`"};
    }

    void words()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, words);
        QCOMPARE(xdg::split_command(typed), std::optional(words));
    }

    void no_words_data()
    {
        QTest::addColumn<QString>("typed");
        // Rows where split_command gives no value: nothing typed, a quote left open, or an empty
        // first word, which can name no program.
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << " \t ";
        QTest::newRow("single quote open") << "a 'b";
        QTest::newRow("double quote open") << "a \"b";
        QTest::newRow("empty program") << "'' a";
    }

    void no_words()
    {
        QFETCH(QString, typed);
        QVERIFY(!xdg::split_command(typed));
    }

    // Written, read back through the strict reader and expanded for a file:
    // the program's words as typed, the file where the code stands (else
    // last).
    void round_trip_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("run");  // FILE and URL stand for the file
        // With no field code typed, the file goes after the last word.
        QTest::newRow("plain") << "/bin/echo hello" << QStringList{"/bin/echo", "hello", "FILE"};
        QTest::newRow("file code first") << "/bin/echo %f --after" << QStringList{"/bin/echo", "FILE", "--after"};
        QTest::newRow("url code") << "/bin/echo %U" << QStringList{"/bin/echo", "URL"};
        QTest::newRow("shell characters stay text")
            << "/bin/echo '$HOME' '`id`' 'a;b|c&d' '*?' '~' '#x' '(y)' '<z>'"
            << QStringList{"/bin/echo", "$HOME", "`id`", "a;b|c&d", "*?", "~", "#x", "(y)", "<z>", "FILE"};
        // Only a field code that stands alone as a word counts: "%%f" and "a%fb" stay as typed, so
        // the file is still appended at the end.
        QTest::newRow("percent signs") << "/bin/echo 100% %%f a%fb" << QStringList{"/bin/echo", "100%", "%%f", "a%fb", "FILE"};
        QTest::newRow("quotes and backslashes")
            << "/bin/echo 'say \"hi\"' \"it's\" 'a\\b' \"c\\\\d\""
            << QStringList{"/bin/echo", "say \"hi\"", "it's", "a\\b", "c\\d", "FILE"};
        QTest::newRow("blanks and tabs inside") << "/bin/echo 'a  b' \"c\td\"" << QStringList{"/bin/echo", "a  b", "c\td", "FILE"};
        QTest::newRow("empty word") << "/bin/echo '' x" << QStringList{"/bin/echo", "", "x", "FILE"};
        QTest::newRow("not ascii") << QString::fromUtf8("/bin/echo été") << QStringList{"/bin/echo", QString::fromUtf8("été"), "FILE"};
        // A bare program name is accepted when it is found on the search path.
        QTest::newRow("on PATH") << "sh -c 'echo \"$1\"' sh" << QStringList{"sh", "-c", "echo \"$1\"", "sh", "FILE"};
    }

    void round_trip()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, run);
        QString error;
        const std::optional<xdg::DesktopEntry> made = xdg::write_command_entry(typed, QStringLiteral("text/plain"), &error);
        QVERIFY2(made, qPrintable(error));
        // Entries go to the applications folder below the data home, which the sandbox places
        // under its private HOME.
        QVERIFY(made->path.startsWith(xdg::data_home() + "/applications/corvel-command-"));
        // The file name holds blanks, quotes, a dollar sign and a field code, so any escaping or
        // expansion applied to it would change the word.
        const QString file = test::sandbox_root() + "/a dir/it's a \"file\" $1 %f.txt";
        const QString url = QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded());
        for (QString& word : run) {
            if (word == QLatin1String("FILE"))
                word = file;
            else if (word == QLatin1String("URL"))
                word = url;
        }
        QCOMPARE(xdg::command_for(*made, file), std::optional(run));
        // The entry is removed so that the folder stays empty, which refused() checks.
        QVERIFY(QFile::remove(made->path));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("said");
        QTest::newRow("empty") << " " << "Type the command that opens the file.";
        QTest::newRow("quote open") << "/bin/echo 'a" << "The command has a quotation mark that is not closed.";
        QTest::newRow("missing program") << "/no/such/program %f" << "/no/such/program was not found.";
        // A folder named as the program is refused with the same message as a missing program.
        QTest::newRow("folder as program") << "/bin %f" << "/bin was not found.";
    }

    void refused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, said);
        QString error;
        // No mime type is given; the refusal comes from the command alone, and the check below
        // shows that nothing was written.
        QVERIFY(!xdg::write_command_entry(typed, QString(), &error));
        QCOMPARE(error, said);
        // Nothing is left behind, not even a half-made file.
        QVERIFY(QDir(xdg::data_home() + "/applications").entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void entry_reads_as_other_file_managers_write_it()
    {
        QString error;
        const auto made = xdg::write_command_entry(QStringLiteral("/bin/echo x"), QStringLiteral("image/png"), &error);
        QVERIFY(made);
        QFile file(made->path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.startsWith("[Desktop Entry]\nType=Application\nName=echo\n"));
        // No field code was typed, so %f is appended to the Exec line.
        QVERIFY(text.contains("\nExec=/bin/echo x %f\n"));
        QVERIFY(text.contains("\nNoDisplay=true\n"));
        QVERIFY(text.contains("\nMimeType=image/png;\n"));
        // Others may read the entry but not write it.
        QCOMPARE(int(file.permissions() & (QFile::ReadOther | QFile::WriteOther)), int(QFile::ReadOther));
        QVERIFY(QFile::remove(made->path));
    }
};

CORVEL_TEST_MAIN(TestCommandEntries)
#include "test_command_entries.moc"
