#include "app/CrashHandler.h"
#include "app/SingleInstance.h"
#include "app/StartUp.h"
#include "backup/BackupThread.h"
#include "app/Prompt.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/PhoneReader.h"
#include "mainwindow/RestoreRecoveryNotice.h"

#include <QApplication>
#include <QDebug>
#include <QPixmap>
#include <QSplashScreen>

#include <cstdio>

#include <unistd.h>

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
    case tw::SingleInstanceGuard::Outcome::StillEnding:
        // Started from a desktop, a line on standard error is seen by nobody.
        std::fputs("Tarnwick is already running.\n", stderr);
        splash.close();
        amd::Prompt()->Warn(nullptr, QStringLiteral("Tarnwick"),
                            QCoreApplication::translate("main", "Tarnwick is still closing. Start it again once it "
                                                                "has closed."));
        return 0;
    case tw::SingleInstanceGuard::Outcome::Unguarded:
        // Better a second window than none: nothing private to guard with.
        qWarning() << "No private folder for the single-instance lock; starting unguarded";
        break;
    case tw::SingleInstanceGuard::Outcome::Acquired:
        break;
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
        // What an earlier run left (killed, or closed before its removals
        // had ended): the backups made only to be read and the hidden
        // folders of its exports. With no other instance running none of
        // them is in use; they go beside the window, which opens at once
        // however large they are.
        if (held == tw::SingleInstanceGuard::Outcome::Acquired)
            window.RemoveLeftovers();
        amd::ShowRestoreRecovery(&window, &recovery);
        window.show();
        result = app.exec();
        // A start from now on waits for this instance to end.
        guard.MarkEnding();
    }
    // A phone's answer that the window gave up (a session start the phone
    // holds) is still awaited on a thread of its own: nobody needs it, and
    // the program ends without it, running nothing more of its own.
    if (amd::CPhoneReader::LiveThreads() > 0) {
        std::fflush(nullptr);
        ::_exit(result);
    }
    return result;
}
