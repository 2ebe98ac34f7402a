#include "app/CheckIndicatorStyle.h"
#include "app/CrashHandler.h"
#include "app/Fonts.h"
#include "app/KeyReleaseFilter.h"
#include "app/SingleInstance.h"
#include "backup/BackupThread.h"
#include "mainwindow/MainForm.h"

#include <QApplication>
#include <QDebug>
#include <QPixmap>
#include <QSplashScreen>
#include <QTextCodec>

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

    qDebug() << "============================start program==================================";
    if (QTextCodec* codec = QTextCodec::codecForName("System")) QTextCodec::setCodecForLocale(codec);
    tw::RegisterTahoma();
    tw::InstallKeyReleaseFilter(&app);
    tw::InstallCheckIndicatorStyle();
    splash.close();

    int result = 0;
    {
        amd::CMainForm window(nullptr);
        window.show();
        result = app.exec();
    }
    return result;
}
