#include "app/CrashHandler.h"
#include "app/SingleInstance.h"
#include "app/StartUp.h"
#include "backup/BackupThread.h"
#include "mainwindow/MainForm.h"
#include "workers/ExportFile.h"

#include <QApplication>
#include <QDebug>
#include <QPixmap>
#include <QSplashScreen>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    tw::InstallCrashFilter();

    QPixmap splashPixmap(QStringLiteral(":/Skin/startScreen.png"));
    QSplashScreen splash(splashPixmap);
    splash.show();
    app.processEvents(QEventLoop::AllEvents);

    QApplication::addLibraryPath(QStringLiteral("./plugins"));

    tw::SingleInstanceGuard guard;
    if (!guard.Acquire()) return 0;  // another instance runs
    // Backups made only to be read that a killed run left behind: with no
    // other instance running, none of them is in use.
    tw::RemoveLeftoverReadingBackups();
    // Likewise the hidden folders of exports it was building.
    amd::RemoveLeftoverExportFolders();

    qDebug() << "============================start program==================================";
    tw::SetUpApplication(&app);
    splash.close();

    int result = 0;
    {
        amd::CMainForm window(nullptr);
        window.show();
        result = app.exec();
    }
    return result;
}
