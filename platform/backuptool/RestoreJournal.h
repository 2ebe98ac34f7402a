// The restore's journal: what a restore into a device image is about to
// change, written to disk (and synced, with its folder) before the change,
// so that a restore cut short at any point - a failed step, a crash, a
// kill - is finished or undone by whoever comes next: the same run, the
// tool's next start for that device, or the program's start-up
// ("--recover"). The device is then wholly as before or wholly as after,
// and no file set aside (which may hold records the user erased) stays.
//
// A restore moves through three phases, each recorded before it starts:
//   Stage  copies are written beside their targets, folders made;
//          undone by removing the copies and the folders made.
//   Place  the replaced and removed files are set aside and the copies
//          renamed into place, in the recorded order; undone in reverse,
//          each step judged by what is on disk (so an undo cut short can
//          run again), then as Stage.
//   Done   every step succeeded; finished by removing what was set aside.
//
// Journals live in a folder private to the user (0700, files 0600, never
// reached through a link), one per device id, beside a lock that a running
// restore holds: recovery never touches a restore that is still running.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace twbackup {

// The names a restore gives its staged copies and the files it sets aside:
// only such names are ever removed on a journal's word.
QByteArray RestoreScratchName();
bool IsRestoreScratchName(const QByteArray& name);

// Called before each change a restore or a recovery makes to a device image
// (every folder made, copy staged, rename and removal). In the tool built for
// tests, TARNWICK_RESTORE_STOP_AT=n kills it (SIGKILL) just before the n-th,
// so that tests can stop it at every step in turn; the shipping tool does
// nothing here (ChangeStep.cpp).
void RestoreChangeStep();

class RestoreJournal {
public:
    enum class Phase { Stage, Place, Done };

    // One rename of the put-in-place sequence, in a folder below the image
    // root: a file set aside under a scratch name (aside: from = the file,
    // to = its scratch name) or a staged copy put in place (from = the
    // copy, to = the target).
    struct Move {
        QByteArray dir, from, to;
        bool aside = true;
        QString label;  // the file as a failure names it (not recorded)
    };

    struct [[nodiscard]] Result {
        bool ok = true;
        QString reason;  // when not ok
        // The journal folder itself cannot be used (a link, another user's):
        // reason names it and what to do, and no earlier restore is at
        // stake.
        bool folder = false;
        // The text a failed route gives: lead (what could not be done) and
        // the reason, or the folder's problem alone.
        QString Text(const QString& lead) const { return folder ? reason.left(1).toUpper() + reason.mid(1) : lead + reason; }
    };

    // A journal for the restore of deviceId into the image at imageRoot.
    RestoreJournal(const QString& deviceId, const QString& imageRoot);
    ~RestoreJournal();
    RestoreJournal(const RestoreJournal&) = delete;
    RestoreJournal& operator=(const RestoreJournal&) = delete;

    // Takes the device's lock (a restore is running; with wait, after any
    // other restore or recovery of the device has ended) and finishes or
    // undoes an earlier restore of this device left unfinished. Must succeed
    // before anything else is called.
    Result Open(bool wait = true);

    // Stage: the folders about to be made (top-down) and the copies about
    // to be staged (folder, scratch name). Recorded before the first.
    Result BeginStage(const QList<QByteArray>& madeDirs, const QList<QPair<QByteArray, QByteArray>>& staged);
    // Place: records the moves, then makes them in order. A move that fails
    // undoes every one made and the staging (the device is as before).
    Result Place(const QList<Move>& moves);
    // Every move made: records Done, removes what was set aside and the
    // journal. Nothing on the device is undone past this point.
    Result Finish();
    // Gives up (from Stage or Place): the device is put back as it was,
    // copies and folders made removed, and the journal with them.
    Result Abandon();

    // Recovers every journal left in the folder whose restore is not
    // running (the program's start-up); the reasons of those that could not
    // be recovered. A folder that cannot be used is no journal's: its
    // problem goes to *folderProblem, with no reason in the list.
    static QStringList RecoverAll(QString* folderProblem);
    // Recovers the journal of one device, when there is one (the tool's
    // start for that device): with wait, after a restore of it that is
    // running now has ended; without, that restore is left to itself.
    static Result RecoverDevice(const QString& deviceId, bool wait);

private:
    struct State {
        Phase phase = Phase::Stage;
        QByteArray device;     // the id it is filed under
        QByteArray imageRoot;  // what the restore took for the device's image
        QList<QByteArray> made;
        QList<QPair<QByteArray, QByteArray>> staged;
        QList<Move> moves;
    };
    Result Write(const State& state);
    Result Remove();
    Result Recover(State state);
    // What the journal names below the image is still what a restore leaves
    // there: no link, nothing of another kind.
    Result Check(const State& state);
    // A journal that cannot be read or does not fit: named, with what on the
    // device may be incomplete, and set aside so that the device is not held.
    Result Refuse(const QString& why, const State* state);
    // This device's lock file, opened; one that cannot be ours (a folder, a
    // link, a FIFO, another user's file) is set aside first. -1 with *why.
    int OpenLock(QString* why);
    Result UndoMoves(const State& state);
    Result CleanStage(const State& state);
    Result RemoveAside(const State& state);
    int Dir(const QByteArray& rel);
    void CloseDirs();
    Result SyncDirs(const State& state);

    static QByteArray Serialize(const State& state);
    static bool Parse(const QByteArray& data, State* state);

    QByteArray m_id;          // the device id, the journal's file name
    QByteArray m_imageRoot;   // native
    int m_folder = -1;        // the journal folder
    int m_lock = -1;          // this device's lock, held
    int m_root = -1;          // the image root
    QHash<QByteArray, int> m_dirs;
    State m_state;
    bool m_written = false;   // a journal is on disk
    bool m_busy = false;      // another restore of the device holds the lock
};

}  // namespace twbackup
