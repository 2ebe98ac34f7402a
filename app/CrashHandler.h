// Writes a text report to "log/crash.dmp" beside the executable when the
// process dies of a fatal signal, then lets the signal end the process.
#pragma once

#include <QString>

namespace tw {

// Prepares the report path (applicationDir + "/log" + "/crash.dmp") and
// installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. The
// handler runs on an alternate signal stack of the calling thread, so that a
// stack overflow on it is reported too. Must be called after the application
// object exists.
void InstallCrashFilter();

// The report path prepared by InstallCrashFilter (empty before).
QString CrashDumpPath();

}  // namespace tw
