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
#include <QPointer>
#include <QSplashScreen>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

using Outcome = tw::SingleInstanceGuard::Outcome;

// Takes the guard, waiting up to waitMs for an instance that is ending. The
// running instance brings its window forward and this start ends; one that
// began to end meanwhile no longer answers, and is waited for as above.
// False when this start is to end.
bool TakeGuard(tw::SingleInstanceGuard& guard, int waitMs, const std::function<void()>& whileWaiting,
               Outcome* held)
{
    *held = guard.Acquire(waitMs, whileWaiting);
    for (int asked = 0; *held == Outcome::AlreadyRunning; ++asked) {
        if (tw::AskRunningInstanceForward() || asked == 2) {
            std::fputs("Tarnwick is already running.\n", stderr);
            return false;
        }
        *held = guard.Acquire(waitMs, whileWaiting);
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    // A logout or Ctrl+C from here on ends the program as a close does:
    // before anything of it is made, so that whatever it makes (the socket
    // a second start asks through among them) goes with it.
    tw::NoteTerminationSignals();
    // The running instance is asked before anything is made or shown: a
    // second start ends in a few milliseconds, with nothing on the screen.
    tw::SingleInstanceGuard guard;
    Outcome held = Outcome::Unguarded;
    if (!TakeGuard(guard, 0, nullptr, &held) || tw::EndedBySignal())
        return 0;

    QApplication app(argc, argv);
    tw::InstallCrashFilter();
    tw::EndOnTerminationSignals(&app);

    QPixmap splashPixmap(QStringLiteral(":/Skin/startScreen.png"));
    QSplashScreen splash(splashPixmap);
    splash.show();
    app.processEvents(QEventLoop::AllEvents);

    // Qt's plugins come from the system's Qt: none is looked for in the
    // folder the program was started from, where anyone may have put one.

    // An instance that is ending is waited for with the splash on the
    // screen, painted.
    if (held == Outcome::StillEnding &&
        !TakeGuard(guard, tw::SingleInstanceGuard::kEndingWaitMs, [&app] { app.processEvents(QEventLoop::AllEvents); },
                   &held))
        return 0;
    // A second start finds this one and brings its window forward.
    tw::CComeForwardListener comeForward;
    switch (held) {
    case Outcome::AlreadyRunning:
        return 0;
    case Outcome::StillEnding:
        // Started from a desktop, a line on standard error is seen by nobody.
        std::fputs("Tarnwick is already running.\n", stderr);
        splash.close();
        amd::Prompt()->Warn(nullptr, QStringLiteral("Tarnwick"),
                            QCoreApplication::translate("main", "Tarnwick is still closing. Start it again once it "
                                                                "has closed."));
        return 0;
    case Outcome::Unguarded:
        // Better a second window than none: nothing private to guard with.
        qWarning() << "No private folder for the single-instance lock; starting unguarded";
        break;
    case Outcome::Acquired:
        comeForward.Listen();
        break;
    }
    // A restore to a device that was cut short is made whole beside the
    // window, which tells what it could not finish.
    tw::CRestoreRecovery recovery;
    if (held == Outcome::Acquired)
        recovery.Start();

    qDebug() << "============================start program==================================";
    tw::SetUpApplication(&app);
    splash.close();

    int result = 0;
    {
        amd::CMainForm window(nullptr, amd::CMainForm::Pages::AfterFirstPaint);
        // What an earlier run left (killed, or closed before its removals
        // had ended): the backups made only to be read, the hidden folders
        // of its exports and the part copies of its files. With no other
        // instance running none of them is in use; they go beside the
        // window, which opens at once however large they are.
        if (held == Outcome::Acquired && !tw::EndedBySignal())
            window.RemoveLeftovers();
        amd::ShowRestoreRecovery(&window, &recovery);
        QObject::connect(&comeForward, &tw::CComeForwardListener::comeForward, &window,
                         [&window] { tw::BringForward(&window); });
        // A signal is the close the user agreed to: what runs stops as OK
        // on the close question stops it, wherever the window is.
        QPointer<amd::CMainForm> ending(&window);
        tw::EndOnTerminationSignals(&app, [ending] {
            if (ending)
                ending->EndNow();
        });
        // One that came before finds no loop to leave: the window is not
        // shown.
        if (tw::EndedBySignal()) {
            window.EndNow();
        } else {
            window.show();
            result = app.exec();
        }
        tw::EndOnTerminationSignals(&app);
        // A start from now on waits for this instance to end.
        comeForward.Stop();
        guard.MarkEnding();
    }
    // The window is off the screen; the backups it made only to be read
    // (every contact and message of a phone) go before the program ends,
    // within seconds once a termination signal has come.
    tw::ProgramRemover().End(tw::EndedBySignal);
    // A phone's answer that the window gave up (a session start the phone
    // holds) is still awaited on a thread of its own: nobody needs it, and
    // the program ends without it, running nothing more of its own.
    if (amd::CPhoneReader::LiveThreads() > 0) {
        std::fflush(nullptr);
        ::_exit(result);
    }
    return result;
}
