#pragma once

class QApplication;
class QCoreApplication;

namespace tw {

// Everything the program sets up on the application before its first
// window: the locale's text codec, the fonts, the key-release filter and the
// check-indicator style. The program and the tests' window fixture both call
// it, so the tests see the window as a user does. Calling it again changes
// nothing.
void SetUpApplication(QApplication* app);

// SIGTERM, SIGHUP and SIGINT (a system stop, a logout, Ctrl+C in the
// terminal that started it) end the program as a close does: the handler
// only wakes the event loop, which leaves app's loops, so that the window's
// own end runs (workers stopped, the backup tool ended, a restore under way
// ended for its journal to finish or undo, backups made only to be read
// removed). Installed once.
void EndOnTerminationSignals(QCoreApplication* app);

}  // namespace tw
