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
    // The PC disk cannot hold the file (less room than its size, or full
    // part-way); size is the file's byte count, -1 when not known.
    bool bDiskFull = false;
    qint64 size = -1;
    // The PC folder the file could not be written into, and why (the
    // system's error code): empty when the PC side was not at fault.
    QString strPcFolder;
    int nPcError = 0;
    // The PC's file system refused the file's name (path): the system's
    // error code (a name too long for it, a character it does not take),
    // 0 when it did not.
    int nNameError = 0;
    // The PC side was at fault: its disk, its folder or its file system.
    bool PcAtFault() const { return bDiskFull || !strPcFolder.isEmpty() || nNameError != 0; }
};

// The line that names a PC folder an export could not write into and why
// ("it no longer exists", ...).
QString PcFolderProblemText(const QString& folder, int error);
// The line that names a file name the PC's file system refused and why.
QString PcNameProblemText(const QString& path, int error);
// Why the PC could not take a file, in a few words for a list of files
// ("the disk is full", "its name is too long for the PC's file system");
// empty when the PC side was not at fault.
QString PcFailureReason(const ExportOutcome& outcome);

// Feeds the exported bytes, in order, to a sink; returns 0 when all were
// fed, AfcService::kStreamEndedBySink when the sink ended it, else the
// failing call's code. It may be asked more than once.
using ExportSource = std::function<int(const AfcService::ByteSink& sink)>;

// Places one file at desiredPath or the first of its "_n" names that it may
// have (see above). A file of the same bytes already in place is found
// before any name the file system refuses ends the search. size gives the byte count, or -1 when unknown (then no
// file is taken as identical); it is asked only when some name is in use.
// names (may be null) holds the paths this run has handed out and receives
// the chosen one. The folder must exist. knownSize, when not -2, is the
// byte count known already (-1: unknown), checked against the disk's room
// before anything is written.
ExportOutcome PlaceExportFile(const QString& desiredPath, const std::function<qint64()>& size,
                              QSet<QString>* names, const ExportSource& source, qint64 knownSize = -2);

// The same for a device file; knownInfo (may be null) saves asking the
// device for its size. stop (may be null) ends the copy between two blocks
// (rc AfcService::kStreamStopped), leaving nothing.
ExportOutcome ExportDeviceFile(AfcService* service, const QByteArray& devicePath, const QString& desiredPath,
                               QSet<QString>* names, const walk::EntryInfo* knownInfo = nullptr,
                               const std::atomic<bool>* stop = nullptr);

// The same for bytes made by the program (documents).
ExportOutcome ExportBytes(const QByteArray& bytes, const QString& desiredPath, QSet<QString>* names);

// Makes the folder of a folder export: desiredPath, or the first of its
// "_n" names that does not exist yet; its parents are made as needed. Empty
// when no folder could be made.
QString NewExportFolder(const QString& desiredPath);

// A folder export while it is made: its files go into a new hidden folder
// beside the place it is for, and only the finished folder takes a name
// there (desiredPath or its first free "_n" name), so an export that breaks
// off leaves no folder that looks like an export. Unless placed, the hidden
// folder and all in it go when the object does. A placed folder gets the
// mode any new folder of the user's gets (0777 less the umask), not the
// private mode it was built under.
//
// Every hidden folder is noted in a list of the user's own while it exists,
// so that one a killed program left behind is found again:
// RemoveLeftoverExportFolders removes each noted folder that is still there
// (a real folder of ours by the hidden name, never through a link). Call it
// only while no other instance runs.
class ExportFolderBuild {
public:
    ExportFolderBuild() = default;
    ~ExportFolderBuild() { Discard(); }
    ExportFolderBuild(const ExportFolderBuild&) = delete;
    ExportFolderBuild& operator=(const ExportFolderBuild&) = delete;

    // Makes the hidden folder (and the parents of desiredPath); false when
    // it cannot be made.
    bool Create(const QString& desiredPath);
    // Where the files go meanwhile.
    QString WorkPath() const { return m_strWork; }
    bool IsEmpty() const;
    // Gives the folder its name; the path it now has, empty when it could
    // not be placed (then it is discarded).
    QString Place();
    void Discard();

private:
    QString m_strDesired;
    QString m_strWork;
};

// See ExportFolderBuild. False when something noted could not be removed.
bool RemoveLeftoverExportFolders();

// The mode a folder the user makes now gets: 0777 less the process umask.
unsigned NewFolderMode();

} // namespace amd
