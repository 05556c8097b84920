// What a file is and how it looks in a list, judged from its name alone:
// the kind texts and icons of the folder model's rows, and of rows that are
// not in it.
#pragma once

#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QString>

class QFileInfo;

namespace corvel {

// The ending of a file name that has one dot, not first, with at most 23
// characters after it (".txt" of "notes.txt"); a null view for any other
// name (a view into `file_name`). Every name with such an ending is of the
// ending's kind.
QStringView one_ending(QStringView file_name);

// Icons and kind texts answered from the file name alone, so listing a large
// folder never opens a file to guess what it holds. Safe to call from the
// model's information thread: it keeps no shared state.
class ExtensionIconProvider : public QFileIconProvider {
public:
    ExtensionIconProvider();
    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
    // The kind text and icon of a file (not a folder) named `file_name`: what
    // type() and icon() give for it, without a file to look at.
    QString type_of_name(const QString& file_name) const;
    QIcon icon_of_name(const QString& file_name) const;
    // Any thread: reads at once what judging many names needs (the
    // database's patterns: a fraction of a second, once), so that the names
    // of a large folder are not each looked up in the database, and the
    // reading is not done on the thread that asks for them.
    static void prepare_for_many_names();

private:
    QIcon _folder;
    QIcon _file;
    QIcon _drive;
};

namespace detail {

// Icons by file kind for rows that are not in the file-system model, from
// the name alone: no file is examined.
class IconCache {
public:
    QIcon icon(const QString& path, bool is_dir);
    // "<dir>", "<file>" or the lower-cased extension with its dot.
    static QString key(const QString& path, bool is_dir);
    int size() const { return static_cast<int>(_icons.size()); }

private:
    ExtensionIconProvider _provider;
    QHash<QString, QIcon> _icons;
};

}  // namespace detail

}  // namespace corvel
