/*
 * Starts a Qt console application and returns twbackup::Run's result, given every argument after
 * the program name.
 */
#include "platform/backuptool/BackupTool.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return twbackup::Run(args);
}
