// Writes a text report to "log/crash.dmp" in the program's folder (beside
// the executable, see ProgramFolder.h) when the process dies of a fatal signal, then lets the signal end the process.
#pragma once

#include <QString>

namespace tw {

// Prepares the report path (ProgramFolder() + "/log/crash.dmp": the log
// folder is made 0700 when missing, and is used only when it is a real
// folder of the user's own that others cannot write; the report is created
// 0600 and never through a link) and installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. The
// handler runs on an alternate signal stack, which the calling thread and
// every thread started in the process have, so that a stack overflow on any
// of them is reported too. Must be called after the application
// object exists.
void InstallCrashFilter();

// The report path prepared by InstallCrashFilter (empty before).
QString CrashDumpPath();

}  // namespace tw
