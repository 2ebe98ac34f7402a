#include "app/CrashHandler.h"
#include "app/SingleInstance.h"
#include "app/StartUp.h"
#include "backup/BackupThread.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/RestoreRecoveryNotice.h"
#include "workers/ExportFile.h"

#include <QApplication>
#include <QDebug>
#include <QPixmap>
#include <QSplashScreen>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    tw::InstallCrashFilter();

    QPixmap splashPixmap(QStringLiteral(":/Skin/startScreen.png"));
    QSplashScreen splash(splashPixmap);
    splash.show();
    app.processEvents(QEventLoop::AllEvents);

    // Qt's plugins come from the system's Qt: none is looked for in the
    // folder the program was started from, where anyone may have put one.

    tw::SingleInstanceGuard guard;
    const tw::SingleInstanceGuard::Outcome held = guard.Acquire();
    switch (held) {
    case tw::SingleInstanceGuard::Outcome::AlreadyRunning:
        std::fputs("Tarnwick is already running.\n", stderr);
        return 0;
    case tw::SingleInstanceGuard::Outcome::Unguarded:
        // Better a second window than none: nothing private to guard with.
        qWarning() << "No private folder for the single-instance lock; starting unguarded";
        break;
    case tw::SingleInstanceGuard::Outcome::Acquired:
        break;
    }
    // Backups made only to be read that a killed run left behind: with no
    // other instance running, none of them is in use.
    if (held == tw::SingleInstanceGuard::Outcome::Acquired) {
        tw::RemoveLeftoverReadingBackups();
        // Likewise the hidden folders of exports it was building.
        amd::RemoveLeftoverExportFolders();
    }
    // A restore to a device that was cut short is made whole beside the
    // window, which tells what it could not finish.
    tw::CRestoreRecovery recovery;
    if (held == tw::SingleInstanceGuard::Outcome::Acquired)
        recovery.Start();

    qDebug() << "============================start program==================================";
    tw::SetUpApplication(&app);
    // A logout ends the program as a close does (what the window removes at
    // its end goes then too).
    tw::EndOnTerminationSignals(&app);
    splash.close();

    int result = 0;
    {
        amd::CMainForm window(nullptr, amd::CMainForm::Pages::AfterFirstPaint);
        amd::ShowRestoreRecovery(&window, &recovery);
        window.show();
        result = app.exec();
    }
    return result;
}
