// Support shared by every test executable.
//
// CORVEL_TEST_MAIN(TestClass) replaces QTEST_MAIN. Before the application
// object exists it gives the process a private, empty HOME inside a temporary
// folder (and drops the XDG_*_HOME variables so that they default below it),
// makes the temporary folder the working folder, and points the settings store
// at an INI file in there. A message handler turns Qt's fatal messages and
// broken signal connections into a clear failure.
#pragma once

#include <QApplication>
#include <QString>
#include <QTest>

namespace corvel::test {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Call once the application object exists.
    void after_app();
};

// The temporary folder of this run and the HOME inside it.
QString sandbox_root();
QString home();

// Writes `data` to `path`, creating parent folders; true on success.
bool write_file(const QString& path, const QByteArray& data = {});

// The folder `name` in the sandbox, made anew (empty).
QString make_dir(const QString& name);

// Creates the file `name` (raw bytes, which need not be UTF-8) in `dir`
// holding `data`; false when the name is taken or the write fails.
bool make_raw_file(const QString& dir, const QByteArray& name, const QByteArray& data);

}  // namespace corvel::test

#define CORVEL_TEST_MAIN(TestObject)                 \
    int main(int argc, char** argv)                  \
    {                                                \
        corvel::test::Sandbox corvel_sandbox;        \
        QApplication app(argc, argv);                \
        corvel_sandbox.after_app();                  \
        TestObject tc;                               \
        return QTest::qExec(&tc, argc, argv);        \
    }
