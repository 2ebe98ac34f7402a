#pragma once

#include <functional>

class QApplication;
class QCoreApplication;

namespace tw {

// Everything the program sets up on the application before its first
// window: the locale's text codec, the fonts, the key-release filter and the
// check-indicator style. The program and the tests' window fixture both call
// it, so the tests see the window as a user does. Calling it again changes
// nothing.
void SetUpApplication(QApplication* app);

// Installs the handler of SIGTERM, SIGHUP and SIGINT, before anything of
// the program is made: from then on such a signal is noted (EndedBySignal)
// instead of ending the process where it stands, and the event loop hears
// of it once EndOnTerminationSignals has been called. Installed once.
void NoteTerminationSignals();

// SIGTERM, SIGHUP and SIGINT (a system stop, a logout, Ctrl+C in the
// terminal that started it) are a close the user agreed to. The handler
// only notes the signal and wakes the event loop through a pipe; there,
// also inside a loop that a slot runs and that handles events itself, end
// runs at once (the window stops every job as OK on its close question
// does, and leaves the screen), then app's loops are left, and the window's
// own end runs. Installed once (after NoteTerminationSignals, or with it);
// a later call replaces end (null: the loops are only left).
void EndOnTerminationSignals(QCoreApplication* app, std::function<void()> end = nullptr);

// A termination signal has come: the program ends within seconds. Any
// thread, also once the event loop has ended.
bool EndedBySignal();
// One has come that the event loop has not handled yet: a loop that
// handles the events itself now and then handles them at once.
bool TerminationSignalWaiting();

}  // namespace tw
