// Helpers shared by the archive tests: running the standard tools, building
// archives (also damaged and hostile ones) with Python's zipfile, and waiting
// for a worker's result on this thread.
#pragma once

#include "fileops/archive.h"
#include "testkit.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

namespace corvel::test {

struct ToolRun {
    int code = -1;
    QString out;
};

inline ToolRun run_tool(const QString& program, const QStringList& args, const QString& cwd = {})
{
    QProcess p;
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// A new empty folder in the test's sandbox.
inline QString fresh_dir(const QString& name)
{
    const QString dir = sandbox_root() + QLatin1Char('/') + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// An entry for build_zip, and the same with one more key.
inline QJsonObject entry(const QString& name, const QString& data = {})
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("data"), data}};
}

inline QJsonObject with(QJsonObject o, const QString& key, const QJsonValue& value)
{
    o.insert(key, value);
    return o;
}

// Runs a small Python script with arguments; true when it succeeded.
inline bool python(const char* script, const QStringList& args)
{
    const ToolRun r = run_tool(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
    if (r.code != 0)
        qWarning("python: %s", qPrintable(r.out));
    return r.code == 0;
}

// Builds a zip from a list of entries with Python's zipfile, then damages it
// as each entry asks. Entry keys: name, data (text), size (that many bytes of
// text-like data), method ("stored", "deflate", "bzip2"), link (a Unix link
// entry), raw (the stored name as hex bytes, without the UTF-8 flag),
// mode (the Unix mode, type bits included, as a Unix tool stores it),
// encrypt, badcrc, baddeflate, short (records more bytes than there are),
// truncate (the entry runs past the end of the file).
inline const char* ZIP_BUILDER = R"PY(
import io, json, struct, sys, zipfile
out, members = sys.argv[1], json.loads(sys.argv[2])
methods = {'stored': zipfile.ZIP_STORED, 'deflate': zipfile.ZIP_DEFLATED, 'bzip2': zipfile.ZIP_BZIP2}
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w') as z:
    for i, e in enumerate(members):
        name = e.get('name', '')
        if 'raw' in e:
            name = chr(ord('A') + i % 26) * len(bytes.fromhex(e['raw']))
        zi = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
        zi.compress_type = methods[e.get('method', 'deflate')]
        if e.get('link'):
            zi.create_system = 3
            zi.external_attr = 0o120777 << 16
        if 'mode' in e:
            zi.create_system = 3
            zi.external_attr = e['mode'] << 16 | (0x10 if name.endswith('/') else 0)
        data = e.get('data', '').encode()
        if 'size' in e:
            data = b''.join(b'line %08d of the file\n' % k for k in range(e['size'] // 22 + 1))[:e['size']]
        z.writestr(zi, data)
b = bytearray(buf.getvalue())
eocd = b.rfind(b'PK\x05\x06')
p = struct.unpack_from('<I', b, eocd + 16)[0]
for e in members:
    assert b[p:p + 4] == b'PK\x01\x02'
    nlen, elen, clen = struct.unpack_from('<HHH', b, p + 28)
    loc = struct.unpack_from('<I', b, p + 42)[0]
    lnlen, lelen = struct.unpack_from('<HH', b, loc + 26)
    data_off = loc + 30 + lnlen + lelen
    def patch(fmt, coff, loff, val):
        struct.pack_into(fmt, b, p + coff, val)
        struct.pack_into(fmt, b, loc + loff, val)
    def get(fmt, coff):
        return struct.unpack_from(fmt, b, p + coff)[0]
    if 'raw' in e:
        raw = bytes.fromhex(e['raw'])
        b[p + 46:p + 46 + nlen] = raw
        b[loc + 30:loc + 30 + lnlen] = raw
        patch('<H', 8, 6, get('<H', 8) & ~0x800)
    if e.get('encrypt'):
        patch('<H', 8, 6, get('<H', 8) | 1)
    if e.get('badcrc'):
        patch('<I', 16, 14, get('<I', 16) ^ 0x5A5A5A5A)
    if e.get('baddeflate'):
        b[data_off] = 0xFF
    if e.get('short'):
        patch('<I', 24, 22, get('<I', 24) + 1000)
    if e.get('truncate'):
        patch('<I', 20, 18, get('<I', 20) + 1000000)
        patch('<I', 24, 22, get('<I', 24) + 1000000)
    p += 46 + nlen + elen + clen
open(out, 'wb').write(b)
)PY";

inline bool build_zip(const QString& out, const QJsonArray& members)
{
    const ToolRun r = run_tool(QStringLiteral("python3"),
                               {QStringLiteral("-c"), QString::fromUtf8(ZIP_BUILDER), out,
                                QString::fromUtf8(QJsonDocument(members).toJson(QJsonDocument::Compact))});
    if (r.code != 0)
        qWarning("zip builder: %s", qPrintable(r.out));
    return r.code == 0;
}

inline QByteArray random_bytes(qsizetype size, quint32 seed = 7)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

// Every file below `root` by relative path, with its contents.
inline QMap<QString, QByteArray> tree_of(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        out.insert(QDir(root).relativeFilePath(path), f.readAll());
    }
    return out;
}

struct JobResult {
    bool done = false;
    QString made;
    QStringList errors;
};

// Runs a worker to its end, receiving its finished signal on this thread.
template <typename Worker, typename Signal>
JobResult run_worker(Worker& worker, Signal finished)
{
    JobResult result;
    QObject context;
    QObject::connect(&worker, finished, &context, [&result](const QString& made, const QStringList& errors) {
        result = {true, made, errors};
    });
    worker.start();
    if (!QTest::qWaitFor([&result] { return result.done; }, 120000))
        qWarning("the worker did not finish in time");
    worker.wait();
    return result;
}

inline JobResult run_zip(const QList<ArchiveEntry>& entries, const QString& zip_path, qint64 total = 1)
{
    ZipWorker worker(entries, zip_path, total);
    return run_worker(worker, &ZipWorker::finished_zip);
}

inline JobResult run_unzip(const QString& zip_path, const QString& target, qint64 total = 1)
{
    UnzipWorker worker(zip_path, target, total);
    return run_worker(worker, &UnzipWorker::finished_unzip);
}

}  // namespace corvel::test
