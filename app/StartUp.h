#pragma once

class QApplication;

namespace tw {

// Everything the program sets up on the application before its first
// window: the locale's text codec, the fonts, the key-release filter and the
// check-indicator style. The program and the tests' window fixture both call
// it, so the tests see the window as a user does. Calling it again changes
// nothing.
void SetUpApplication(QApplication* app);

}  // namespace tw
