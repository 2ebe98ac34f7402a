// A folder the program chose or was given (the home, a backup drive, a
// backup folder, a work folder) as it really is: every link on the way to
// it resolved, once, where it is taken. What lies below it is then opened
// with the no-follow rules (SQLite's "no follow" among them, which refuses
// a link anywhere in a path, not only below the backup), and those rules
// cover the backup rather than the way to it: a home reached through a link
// (/home a link to /var/home, a home moved to a larger disk) is the user's
// own setup. Shared by the program and the backup tool.
#pragma once

#include <QFile>
#include <QString>

#include <cstdlib>

namespace twfs {

// "" when the folder is not there or cannot be looked at.
inline QString ResolvedFolder(const QString& folder)
{
    if (folder.isEmpty()) return QString();
    char* real = ::realpath(QFile::encodeName(folder).constData(), nullptr);
    if (!real) return QString();
    const QString resolved = QFile::decodeName(real);
    std::free(real);
    return resolved;
}

}  // namespace twfs
