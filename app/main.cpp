#include "app/CrashHandler.h"
#include "backup/BackupRemover.h"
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
    // An instance that is ending is waited for with the splash on the
    // screen, painted.
    const auto paintSplash = [&app] { app.processEvents(QEventLoop::AllEvents); };
    tw::SingleInstanceGuard::Outcome held = guard.Acquire(tw::SingleInstanceGuard::kEndingWaitMs, paintSplash);
    // The running instance brings its window forward; one that began to end
    // meanwhile no longer answers, and is waited for as above.
    for (int asked = 0; held == tw::SingleInstanceGuard::Outcome::AlreadyRunning; ++asked) {
        if (tw::AskRunningInstanceForward() || asked == 2) {
            std::fputs("Tarnwick is already running.\n", stderr);
            return 0;
        }
        held = guard.Acquire(tw::SingleInstanceGuard::kEndingWaitMs, paintSplash);
    }
    // A second start finds this one and brings its window forward.
    tw::CComeForwardListener comeForward;
    switch (held) {
    case tw::SingleInstanceGuard::Outcome::AlreadyRunning:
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
        comeForward.Listen();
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
        QObject::connect(&comeForward, &tw::CComeForwardListener::comeForward, &window,
                         [&window] { tw::BringForward(&window); });
        window.show();
        result = app.exec();
        // A start from now on waits for this instance to end.
        comeForward.Stop();
        guard.MarkEnding();
    }
    // The window is off the screen; the backups it made only to be read
    // (every contact and message of a phone) go before the program ends.
    tw::ProgramRemover().WaitIdle();
    // A phone's answer that the window gave up (a session start the phone
    // holds) is still awaited on a thread of its own: nobody needs it, and
    // the program ends without it, running nothing more of its own.
    if (amd::CPhoneReader::LiveThreads() > 0) {
        std::fflush(nullptr);
        ::_exit(result);
    }
    return result;
}
