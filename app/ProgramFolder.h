#pragma once
#include <QString>

namespace tw {

// The folder of the program's own files: "config.ini" and the crash report
// folder "log". They live beside the executable; the environment variable
// TARNWICK_CONFIG_DIR names another folder (every test runs with one of its
// own, so that no test reads or changes the user's settings).
QString ProgramFolder();

}  // namespace tw
