// The window's reads of phones' status, on one thread that the window owns.
// The device layer opens one session at a time in the whole program, so the
// reads are served in turn from a queue: a phone attached while another is
// read waits only for that read, which its deadline bounds, not for the
// window to come back to it. Stop() gives the read under way up between
// two requests to the phone and joins the thread; the window calls it
// before anything the reads use goes. A request the phone has not answered
// yet (a session start it holds) is not waited for: nobody needs its answer
// any more, so the thread is let go, and ends by itself once the phone
// answers or the answer bound passes. It then touches only what it owns
// (its read, its phone's record, the queue it shares with no one else), and
// the program, if it ends first, ends without waiting for it.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "device/BaseInfo.h"

namespace amd {

class AfcService;
struct DeviceEntry;

// One read of one phone: filled on the reader's thread, handed to the
// window's thread once it ended.
class CStatusRead {
public:
    explicit CStatusRead(int index) : m_nIndex(index) {}

    const int m_nIndex;
    std::shared_ptr<DeviceEntry> m_spEntry;
    std::shared_ptr<AfcService> m_spAfc;
    // Written on the reader's thread before the read is handed over.
    DeviceStatus m_status;
};

class CPhoneReader {
public:
    using Ended = std::function<void(const std::shared_ptr<CStatusRead>&)>;

    // ended runs on receiver's thread, for each read that ran to its end
    // while the reader was not stopped.
    CPhoneReader(QObject* receiver, Ended ended);
    ~CPhoneReader();
    CPhoneReader(const CPhoneReader&) = delete;
    CPhoneReader& operator=(const CPhoneReader&) = delete;

    // Queues read; each read gets its whole deadline when it starts.
    void Read(std::shared_ptr<CStatusRead> read);
    // Drops the queued reads, gives the read under way up and joins the
    // thread, or lets it go while the phone holds an answer. Nothing is
    // handed over afterwards.
    void Stop();

    // Reader threads of the process that have not yet returned: one let go
    // by Stop() while its phone holds an answer, until that answer comes.
    static int LiveThreads();

private:
    // What the thread uses: it keeps it alive for as long as it runs.
    struct Shared {
        Shared(QObject* receiver, Ended ended) : pReceiver(receiver), ended(std::move(ended)) {}
        QObject* const pReceiver;  // reached only while not stopped: its owner stops the reader first
        const Ended ended;
        std::mutex lock;
        std::condition_variable wake;  // a read came, or the stop
        std::condition_variable left;  // the thread returned
        std::deque<std::shared_ptr<CStatusRead>> queue;
        std::atomic<bool> stop{false};
        bool running = false;
    };
    static void Run(Shared& shared);
    static void ReadOne(CStatusRead& read, const std::atomic<bool>* stop);

    std::shared_ptr<Shared> m_spShared;
    std::thread m_thread;
};

}  // namespace amd
