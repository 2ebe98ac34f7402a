#pragma once
// Where an exported file or folder goes on the PC, so that an export can be
// run again into the same place and trusted:
//
// - nothing is ever overwritten;
// - within one run, a second file that would get the same name gets
//   "name_1.ext", "name_2.ext", ... (the run's names are kept in a set);
// - across runs, a file already in place with exactly the same bytes is kept
//   and not copied again (sizes are compared first; only files of the same
//   size are read), and a different one gets the next free "_n" name;
// - a folder export where that folder exists goes whole into a new
//   "name_1", never into the old tree;
// - every copy is written under a temporary name and renamed into place
//   once complete, so a failed copy leaves nothing.

#include "device/AfcService.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>

namespace amd {

namespace walk {
struct EntryInfo;
}

struct ExportOutcome {
    int rc = 1;          // 0 when the file is in place (copied or kept)
    QString path;        // where it is
    bool bKept = false;  // an identical file was there already
};

// Feeds the exported bytes, in order, to a sink; returns 0 when all were
// fed, AfcService::kStreamEndedBySink when the sink ended it, else the
// failing call's code. It may be asked more than once.
using ExportSource = std::function<int(const AfcService::ByteSink& sink)>;

// Places one file at desiredPath or the first of its "_n" names that it may
// have (see above). size gives the byte count, or -1 when unknown (then no
// file is taken as identical); it is asked only when some name is in use.
// names (may be null) holds the paths this run has handed out and receives
// the chosen one. The folder must exist.
ExportOutcome PlaceExportFile(const QString& desiredPath, const std::function<qint64()>& size,
                              QSet<QString>* names, const ExportSource& source);

// The same for a device file; knownInfo (may be null) saves asking the
// device for its size.
ExportOutcome ExportDeviceFile(AfcService* service, const QByteArray& devicePath, const QString& desiredPath,
                               QSet<QString>* names, const walk::EntryInfo* knownInfo = nullptr);

// The same for bytes made by the program (documents).
ExportOutcome ExportBytes(const QByteArray& bytes, const QString& desiredPath, QSet<QString>* names);

// Makes the folder of a folder export: desiredPath, or the first of its
// "_n" names that does not exist yet; its parents are made as needed. Empty
// when no folder could be made.
QString NewExportFolder(const QString& desiredPath);

} // namespace amd
