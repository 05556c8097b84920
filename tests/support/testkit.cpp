/*
 * Sets up the sandbox that every test executable runs in: a temporary folder holding a private
 * HOME, a runtime folder and the settings files, all removed again at the end. The Sandbox
 * constructor changes the environment and the working folder, so it must run before the
 * application object reads them. after_app() then points the settings store inside the folder once
 * the application exists. sandbox_root(), home() and make_dir() build on the file-level paths the
 * constructor fills. The message handler ends the run on fatal messages and broken connections and
 * passes every other message on.
 */
#include "testkit.h"

#include "fileops/remove.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace corvel::test {
namespace {

std::unique_ptr<QTemporaryDir> g_dir;
QString g_root;
QString g_home;
QtMessageHandler g_previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    // To Qt a failed QObject::connect is only a warning, and the test would carry on with a signal
    // that never arrives, so such warnings end the run like fatal messages.
    const bool broken_connect = type == QtWarningMsg && msg.startsWith(QLatin1String("QObject::connect"));
    if (type == QtFatalMsg || broken_connect) {
        std::fprintf(stderr, "FAIL! Qt %s: %s\n", type == QtFatalMsg ? "fatal" : "warning",
                     qPrintable(msg));
        std::fflush(stderr);
        // _Exit ends the process at once with status 3, without running destructors or exit
        // handlers.
        std::_Exit(3);
    }
    if (g_previous)
        g_previous(type, ctx, msg);
}

}  // namespace

Sandbox::Sandbox()
{
    g_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/corvel-test-XXXXXX"));
    if (!g_dir->isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        std::exit(2);
    }
    // Links in the temporary path are resolved, so paths built from the root compare equal to
    // canonical paths.
    g_root = QFileInfo(g_dir->path()).canonicalFilePath();
    g_home = g_root + QStringLiteral("/home");
    QDir().mkpath(g_home);
    QDir().mkpath(g_root + QStringLiteral("/runtime"));
    // Owner-only access, as the XDG base directory rules ask of a runtime folder.
    QFile::setPermissions(g_root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", g_home.toUtf8());
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_STATE_HOME");
    qputenv("XDG_RUNTIME_DIR", (g_root + QStringLiteral("/runtime")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QDir::setCurrent(g_root);
    g_previous = qInstallMessageHandler(handler);
}

Sandbox::~Sandbox()
{
    QDir::setCurrent(QDir::tempPath());
    // QDir cannot name entries whose bytes are not UTF-8; the program's own
    // delete works on the raw names, so it takes those along too.
    if (!g_root.isEmpty())
        corvel::_remove(g_root);
    g_dir.reset();
}

void Sandbox::after_app()
{
    QCoreApplication::setOrganizationName(QStringLiteral("corvel"));
    QCoreApplication::setApplicationName(QStringLiteral("corvel-explorer"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, g_root + QStringLiteral("/settings"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_root + QStringLiteral("/settings"));
}

QString sandbox_root() { return g_root; }
QString home() { return g_home; }

bool write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure.
    return f.write(data) == data.size() && f.flush();
}

QString make_dir(const QString& name)
{
    const QString dir = sandbox_root() + QStringLiteral("/") + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

bool make_raw_file(const QString& dir, const QByteArray& name, const QByteArray& data)
{
    const QByteArray path = QFile::encodeName(dir) + '/' + name;
    // O_EXCL makes the call fail when the name already exists, so a taken name returns false and
    // is never overwritten.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    ::close(fd);
    return ok;
}

}  // namespace corvel::test
