#pragma once
// What an export or a copy left in a folder: every file below it (hidden
// ones too, so a left-over part is seen), relative to it, sorted.

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

inline QStringList FilesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}
