#pragma once
// The program's side of each measurement. Each work runs in a process of
// its own (so that its peak memory is its own), sets up what it needs
// without the clock, then times only the work and prints
//   TIME <seconds>
//   ITEMS <what it produced>
// on stdout. The exit code is 0 when the work did what was asked.

#include <QString>
#include <QStringList>

namespace bench {

struct Layout;

// Runs the named work ("cleaner-walk", "large-walk", "export-big",
// "export-small", "disk-scan", "privacy-scan", "cleanup", "startup"); args
// are what follows the folder ("disk-scan": device image and its name;
// "cleanup": backup folder, tool, conversations, device image "backup" or
// "small"; "kind-again", "row-click" and "privacy-press": the count of
// photos or contacts the phone lists). The readers and the carver run in bench_read.
int RunWork(const QString& work, const Layout& layout, int argc, char** argv, const QStringList& args);

}  // namespace bench
