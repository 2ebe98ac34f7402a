// The window's reads of phones' status, on one thread that the window owns.
// The device layer opens one session at a time in the whole program, so the
// reads are served in turn from a queue: a phone attached while another is
// read waits only for that read, which its deadline bounds, not for the
// window to come back to it. Stop() gives the read under way up between
// two requests to the phone and joins the thread; the window calls it
// before anything the reads use goes.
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
    // thread. Nothing is handed over afterwards.
    void Stop();

    // Reader threads of the process that have not yet returned (a test's
    // view of whether a reader's owner joined it).
    static int LiveThreads();

private:
    void Run();
    void ReadOne(CStatusRead& read);

    QObject* const m_pReceiver;  // outlives the reader: its owner stops it first
    Ended m_ended;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<CStatusRead>> m_queue;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

}  // namespace amd
