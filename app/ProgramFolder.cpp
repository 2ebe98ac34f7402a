/*
 * Names the folder of the program's own files, taken from the environment or else the executable's
 * folder.
 */
#include "app/ProgramFolder.h"

#include <QCoreApplication>

namespace tw {

QString ProgramFolder()
{
    const QString folder = qEnvironmentVariable("TARNWICK_CONFIG_DIR");
    // A variable that is set but empty counts as unset, so the executable's folder is used.
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

}  // namespace tw
