// What the program makes beside the user's files while it writes them (the
// part copy of a file, the hidden folder of a folder export) is noted in a
// list of the user's own while it may exist, so that whatever a killed
// program left is found again at its next start; and it is held while it
// is written, so that a start's removal never takes what a running program
// (this one included) is writing.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <sys/types.h>

namespace amd {

// A list of paths in the user's data folder ("Tarnwick/" + name), one per
// line, each in hex (a path may hold any byte, a line break too). Each
// change reads and writes it whole under one lock: the lists stay short.
class CNotedList {
public:
    explicit CNotedList(const char* name) : m_name(name) {}
    // Adds path (once), or takes it off.
    void Note(const QByteArray& path, bool add);
    QList<QByteArray> Read();

private:
    QString ListPath() const;
    const char* const m_name;
    QMutex m_lock;
};

// Holds what a descriptor is open on (a file or folder being written)
// until released: a lock on it, which goes with the process (a killed one
// too), and a note in this process, as a lock taken again by the same
// process through another descriptor is granted on some file systems.
class CWriteHold {
public:
    CWriteHold() = default;
    ~CWriteHold() { Release(); }
    CWriteHold(const CWriteHold&) = delete;
    CWriteHold& operator=(const CWriteHold&) = delete;

    void Take(int fd);
    // The lock goes with the descriptor's close; the note here.
    void Release();

private:
    bool m_bHeld = false;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

// Whether what fd is open on is held by nobody, this process included;
// when it is not, fd holds it from then on (until closed).
bool TakeUnheld(int fd);

}  // namespace amd
