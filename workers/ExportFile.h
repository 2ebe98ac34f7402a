#pragma once
// Where an exported file or folder goes on the PC, so that an export can be
// run again into the same place and trusted:
//
// - nothing is ever overwritten;
// - within one run, a second file that would get the same name gets
//   "name_1.ext", "name_2.ext", ... (the run remembers the names it handed
//   out and the next number of each name, so N files of one name cost N
//   steps, not N^2);
// - across runs, a file already in place with exactly the same bytes, under
//   its name or any numbered name of it, is kept and not copied again
//   (sizes are compared first; only files of the same size are read), and
//   a different one gets the next free "_n" name;
// - a folder export where a folder with exactly the phone's files exists
//   (under its name or a numbered one) is kept; where that folder differs,
//   the export goes whole into a new "name_1", never into the old tree;
// - every copy is written under a temporary name and renamed into place
//   once complete, so a failed copy leaves nothing, and it carries the
//   phone's modification time;
// - a file the disk has no room for is not begun, and the run goes on with
//   the next, which may fit.

#include "device/AfcService.h"
#include "device/Leftovers.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <ctime>
#include <functional>

namespace amd {

namespace walk {
struct EntryInfo;
}

struct ExportOutcome {
    int rc = 1;          // 0 when the file is in place (copied or kept)
    QString path;        // where it is
    bool bKept = false;  // an identical file was there already
    // The PC disk has no room for the file (less room than its size, or
    // full part-way); nothing of it was left. size is the file's byte
    // count, -1 when not known.
    bool bDiskFull = false;
    qint64 size = -1;
    // The PC folder the file could not be written into, and why (the
    // system's error code): empty when the PC side was not at fault.
    QString strPcFolder;
    int nPcError = 0;
    // The PC's file system refused the file's name (path): the system's
    // error code (a name or a path too long for it, a character it does not
    // take), 0 when it did not.
    int nNameError = 0;
    // The file is in place, but without the phone's modification time: the
    // phone gave one that is no time, or the PC's file system would not
    // keep it (a FAT disk holds no time before 1980).
    bool bTimeNotKept = false;
    // The PC side was at fault: its disk, its folder or its file system.
    bool PcAtFault() const { return bDiskFull || !strPcFolder.isEmpty() || nNameError != 0; }
};

// The names one export run has handed out, and what it learnt of its
// folders: the next number to try for each name, and each folder's
// names as they were when the run first looked (read once per folder).
class ExportNames {
public:
    bool contains(const QString& path) const { return m_handed.contains(path); }
    void insert(const QString& path) { m_handed.insert(path); }
    int size() const { return m_handed.size(); }
    void clear();

    // The names of path's series ("name.ext", "name_1.ext", ...) that were
    // in its folder when the run first looked, by number.
    QVector<QPair<quint64, QString>> Existing(const QString& path);
    // Those of them that are regular files of size bytes and not handed out
    // in this run. The one the run's next file of this name most likely
    // matches (the same number as in an earlier run over the same files)
    // comes alone first, when there is one: the others are listed only if
    // it is no match (likelyOnly false).
    QStringList SameSize(const QString& path, qint64 size, bool likelyOnly);
    // Whether a name of the folder was there when the run first looked.
    bool WasThere(const QString& path);
    // The first number of path's series this run has not tried yet.
    quint64 Next(const QString& path) const { return m_next.value(path, 0); }
    void SetNext(const QString& path, quint64 n) { m_next.insert(path, n); }
    // A file of path's series was placed or kept: the next one of this
    // name comes next in the series' order.
    void Count(const QString& path) { ++m_series[path].placed; }

private:
    struct Folder {
        QSet<QString> names;
        // "prefix/ext" of a numbered name ("IMG/.JPG" for "IMG_2.JPG") to
        // the names of that form.
        QHash<QString, QVector<QPair<quint64, QString>>> numbered;
    };
    struct Series {
        bool listed = false;
        QVector<QPair<quint64, QString>> members;
        bool sized = false;
        QHash<qint64, QVector<int>> bySize;  // indexes into members
        QHash<quint64, int> byNumber;        // index into members of each number
        quint64 placed = 0;                  // files of this name the run has placed or kept
    };
    Folder& FolderOf(const QString& folder);
    Series& SeriesOf(const QString& path);

    QSet<QString> m_handed;
    QHash<QString, quint64> m_next;
    QHash<QString, Folder> m_folders;
    QHash<QString, Series> m_series;
};

// The line that names a PC folder an export could not write into and why
// ("it no longer exists", ...).
QString PcFolderProblemText(const QString& folder, int error);
// The line that names a file name the PC's file system refused and why: a
// path too long for it is told as such, a name too long as a name.
QString PcNameProblemText(const QString& path, int error);
// Why the PC could not take a file, in a few words for a list of files
// ("not enough room", "its path is too long for the PC's file system");
// empty when the PC side was not at fault.
QString PcFailureReason(const ExportOutcome& outcome);
// The line that says how many files and folders were written without the
// phone's modification time, and why that can be.
QString TimesNotKeptText(int count);
// The line that says a disk had no room for what was left: where, how
// much those files need (-1: not known) and how much is free.
QString NoRoomText(const QString& folder, qint64 needed);

// Feeds the exported bytes, in order, to a sink; returns 0 when all were
// fed, AfcService::kStreamEndedBySink when the sink ended it, else the
// failing call's code. It may be asked more than once.
using ExportSource = std::function<int(const AfcService::ByteSink& sink)>;

// Places one file at desiredPath or the first of its "_n" names that it may
// have (see above). size is the byte count, -1 when not known (then no file
// is taken as identical, and the room is checked as the bytes come). names
// (may be null) holds what the run has handed out and learnt, and receives
// the chosen name. The folder must exist. mtime (may be null) is the time
// the file gets.
ExportOutcome PlaceExportFile(const QString& desiredPath, qint64 size, ExportNames* names,
                              const ExportSource& source, const struct timespec* mtime = nullptr);

// The same for a device file, with the size and modification time the
// device gives (knownInfo, may be null: the device is asked). stop (may be
// null) ends the copy between two blocks (rc AfcService::kStreamStopped),
// leaving nothing.
ExportOutcome ExportDeviceFile(AfcService* service, const QByteArray& devicePath, const QString& desiredPath,
                               ExportNames* names, const walk::EntryInfo* knownInfo = nullptr,
                               const std::atomic<bool>* stop = nullptr);

// The same for bytes made by the program (documents).
ExportOutcome ExportBytes(const QByteArray& bytes, const QString& desiredPath, ExportNames* names);

// Whether the PC folder localFolder holds exactly what the device folder
// holds, below it too: the same names (as an export makes them) and the
// same bytes, nothing more. Sizes are compared over the whole tree before
// any file is read. False when anything could not be read, or stop (may be
// null) was seen set.
bool FolderHoldsDeviceFolder(AfcService* service, const QByteArray& deviceFolder, const QString& localFolder,
                             const std::atomic<bool>* stop = nullptr);

// The folders of desiredPath's series ("name", "name_1", ...) that exist,
// in order of their numbers.
QStringList ExistingFolderSeries(const QString& desiredPath);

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
// and held while it is built, so that one a killed program left behind is
// found again: RemoveLeftoverExportFolders removes each noted folder that is
// still there and that nobody holds (a real folder of ours by the hidden
// name, never through a link).
class ExportFolderBuild {
public:
    ExportFolderBuild() = default;
    ~ExportFolderBuild() { Discard(); }
    ExportFolderBuild(const ExportFolderBuild&) = delete;
    ExportFolderBuild& operator=(const ExportFolderBuild&) = delete;

    // Makes the hidden folder (and the parents of desiredPath); false when
    // it cannot be made (errno says why).
    bool Create(const QString& desiredPath);
    // Where the files go meanwhile.
    QString WorkPath() const { return m_strWork; }
    bool IsEmpty() const;
    // The modification time the folder takes when it is placed (after
    // everything in it is written, which would change it).
    void SetModified(const struct timespec& mtime) { m_mtime = mtime; m_bTimed = true; }
    // After Place: false when the folder was to take a time and its file
    // system did not keep it.
    bool TimeKept() const { return m_bTimeKept; }
    // Gives the folder its name; the path it now has, empty when it could
    // not be placed (then it is discarded, and errno says why: ENOENT when
    // the folder it was made in was moved or removed meanwhile).
    QString Place();
    // Removes the hidden folder and all in it, wherever its folder is now.
    void Discard();

private:
    bool ParentInPlace() const;
    void LetGo();

    QString m_strDesired;
    QString m_strWork;
    QByteArray m_parent;   // the folder it is made in, by path
    QByteArray m_leaf;     // its hidden name there
    int m_parentFd = -1;   // that folder itself, while the hidden one exists
    int m_holdFd = -1;     // the hidden folder, held while it is built
    CWriteHold m_hold;
    struct timespec m_mtime {};
    bool m_bTimed = false;
    bool m_bTimeKept = true;
};

// The folders one run writes into, each as it was when the run first made
// or found it: a folder the user moved or removed while the run goes on is
// never made again at its old path (nor are folders below it), and the run
// learns that it went. Not shared between threads.
class RunFolders {
public:
    // The run's root, a folder that exists now (the caller made it); false
    // when it is no folder.
    bool SetRoot(const QString& root);
    QString Root() const { return m_strRoot; }
    void Clear();
    // The root, or a folder of the run made below it, is no longer the one
    // the run had at that path.
    bool Gone(const QString& folder) const;
    // root/relative: levels the run had are checked, the others made (never
    // through a link) and taken. Empty when a level the run had has gone
    // (*gone, *failedAt the level) or a level cannot be made (*error,
    // *failedAt, as MakeFolders says).
    QString Make(const QString& relative, int* error, QString* failedAt, bool* gone);

private:
    struct Identity {
        quint64 dev = 0;
        quint64 ino = 0;
    };
    bool Take(const QString& folder);

    QString m_strRoot;
    QHash<QString, Identity> m_known;
};

// See ExportFolderBuild. False when something noted could not be removed.
// A left folder holds what its export had copied (a folder of the phone's,
// thousands of files): the removal runs off the window's thread, beside
// exports that note folders of their own meanwhile, and once *stop turns
// true it ends before its next entry; what is left stays noted.
bool RemoveLeftoverExportFolders(const std::atomic<bool>* stop = nullptr);

// The mode a folder the user makes now gets: 0777 less the process umask.
unsigned NewFolderMode();

} // namespace amd
