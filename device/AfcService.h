// Device file service (AFC): the media file system ("com.apple.afc"), or one
// app's container through the house-arrest service (AppDirService).
//
// Device paths are 8-bit UTF-8 texts, "/" separated, absolute within the
// service's root. PC paths are 8-bit texts in the form QFile::encodeName
// gives (the QString overloads do that conversion).
//
// One object may be shared by several threads: every call on its connection
// is serialised by a lock inside the service, which serves its callers in
// turn. A listing or a file's information holds it as one unit; a file
// transfer holds it for one block at a time, never for the whole copy, so a
// call from the window waits for at most one block of another thread's
// transfer.
//
// Every platform call has a bound: it is made on the caller's thread, and a
// watchdog thread shuts the service socket down under a call that runs past
// kCallBoundMs, which ends the call's wait for the device. A connection
// whose call ran over that bound, or that answers "not connected", is dead:
// the call fails, the connection is dropped and the next call opens a new
// one. So a device that stops answering or drops its file service holds no
// caller, the window included, for much longer than the bound.
//
// A call given up costs only what it asked for: the next call opens a new
// connection, and a run over many files (a walk, an export, a removal, a
// copy) goes on with the rest. It ends early only when the phone has given
// up several calls running, or the run's own bound of calls given up has
// passed (AnswerWatch): a device that stopped answering costs the run a few
// bounds, not one per file. Every file service of one phone counts its
// calls given up together, so a run that opens a service per file sees
// them too.
//
// Copies to the PC write a temporary file in the target's folder and rename
// it into place once complete; a failed copy leaves nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "device/BaseService.h"

namespace amd {

// A lock that serves its callers in the order they asked: a thread that
// gives it up and asks again at once (a copy between two blocks) queues
// behind whoever waited meanwhile, so no caller waits for more than the
// calls queued before it.
class FifoLock {
public:
    void lock()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        const uint64_t ticket = m_nNext++;
        m_turn.wait(guard, [&] { return m_nServing == ticket; });
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_nServing;
        }
        m_turn.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    uint64_t m_nNext = 0;
    uint64_t m_nServing = 0;
};

class AfcLink;

// What the file services of one phone (one appearance of it) have learnt of
// its answers: the calls given up in all, and those given up since the
// phone last brought content (a listing, a file's bytes, a change made).
// Shared by every service bound to that phone.
struct PhoneAnswers {
    std::atomic<unsigned> givenUp{0};
    std::atomic<unsigned> running{0};
};

class AfcService : public BaseService {
public:
    // Longest wait for one platform call (a listing, a file's information,
    // one block of a copy) before its connection is given up. A build with
    // a sanitizer runs every call several times slower: its bound is that
    // many times longer, so that only a silent phone gives a call up, never
    // the checker's own cost on a busy machine.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    static constexpr int kCallBoundMs = 3 * 5000;
#else
    static constexpr int kCallBoundMs = 5000;
#endif
    // One platform call on a connection.
    using Call = std::function<int(afc_connection*)>;

    AfcService();
    ~AfcService() override;

    // Binds and opens "com.apple.afc": 0, 1 for an unknown index, or the
    // platform's code.
    int Init(int nIndex) override;
    // The same with "com.apple.afc2".
    int InitAfc2(int nIndex);

    bool IsOpen() const;
    // True once a call found the device gone (the connection answered "not
    // connected", or a new connection after a call given up was refused),
    // until a new connection is taken: a folder that could not be listed
    // meanwhile may well exist. A call given up alone does not set it: the
    // next call opens a new connection.
    bool IsDeviceLost() const;

    // How many calls were given up since the service was made (a call that
    // ran past the bound: the device stopped answering). A run that sees
    // this grow ends there: each further file would cost another bound.
    unsigned GivenUpCalls() const { return m_nGivenUp.load(); }
    // The phone's record of answers, shared with its other services.
    std::shared_ptr<const PhoneAnswers> Phone() const;

    // Entry names (UTF-8 strings, no "." or "..") in the device's order; a
    // new array owned by the caller, or null when the folder cannot be opened.
    // A name that is not valid UTF-8 cannot be a string: it goes, as the
    // device gave it, to *undecodable when that is given.
    CFMutableArrayRef ListDirectory(const char* path, std::vector<std::string>* undecodable = nullptr);
    // "st_ifmt", "st_size", ... as strings; new, owned by the caller; null
    // when the path does not exist.
    CFMutableDictionaryRef FileInfo(const char* path);
    // Only "st_ifmt" and "st_size" (and, when asked for, "st_mtime") of the
    // same information, as the device gave them ("" for a key it did not
    // give), without a dictionary: what a walk and an export need of every
    // entry. False when the path does not exist.
    bool FileTypeAndSize(const char* path, std::string* ifmt, std::string* size, std::string* mtime = nullptr);

    // One entry of a folder with what a walk needs of it.
    struct ListedEntry {
        std::string name;     // as the device gave it
        bool utf8 = true;     // false: cannot be a string (see ListDirectory)
        bool known = false;   // false: the device gave no information for it
        std::string ifmt;     // "st_ifmt", "" when not given
        std::string size;     // "st_size", "" when not given
        std::string mtime;    // "st_mtime", "" when not given
    };
    // A folder's entries (no "." or "..") in the device's order, each with
    // its type and size: the same as ListDirectory and FileTypeAndSize per
    // entry give, in far fewer calls where the platform's listing carries
    // the information. The information comes in calls of a few entries
    // each, so a device that answers entry by entry is bounded per call, not
    // per folder; goOn (may be empty) is called between them, and ends the
    // listing when it returns false. False when the folder cannot be listed
    // or goOn ended it.
    bool ListDirectoryWithInfo(const char* path, std::vector<ListedEntry>* entries,
                               const std::function<bool()>& goOn = {});

    // Hands the device file's bytes, in order, to sink in blocks; sink
    // returns false to end early. stop (may be null) is looked at before
    // every block, so a stopped copy of a large file ends after at most one
    // more block. 0 when every byte was handed over, kStreamEndedBySink when
    // sink ended it, kStreamStopped when stop did, else the failing call's
    // code.
    using ByteSink = std::function<bool(const unsigned char* data, size_t size)>;
    static constexpr int kStreamEndedBySink = -1;
    static constexpr int kStreamStopped = -2;
    int StreamFile(const char* devicePath, const ByteSink& sink, const std::atomic<bool>* stop = nullptr);

    // 0 when the whole file was copied and it held at least one byte; 1
    // otherwise (also for an empty file, which is still put in place). The
    // PC file is replaced only by a complete copy (a link of that name is
    // replaced, not written through); a failed copy leaves it as it was.
    // A copy ended by stop (see StreamFile) leaves the PC file as it was.
    int CopyToLocal(const char* devicePath, const char* localPath, const std::atomic<bool>* stop = nullptr);
    int CopyToLocal(const QString& devicePath, const QString& localPath, const std::atomic<bool>* stop = nullptr);
    // 0 when the whole file was copied and it held at least one byte; 1
    // otherwise. The PC file is opened first: when it cannot be read the
    // device file is left as it was.
    int CopyToDevice(const char* localPath, const char* devicePath);
    int CopyToDevice(const QString& localPath, const QString& devicePath);

    int RemovePath(const char* path);
    int RenamePath(const char* from, const char* to);
    int MakeDirectory(const char* path);

    // AFC file references: 1 read, 2 write (create or truncate).
    afc_file_ref OpenFile(const char* path, unsigned long long mode);  // 0 on failure
    int CloseFile(afc_file_ref ref);                                    // 1 when ref or connection is empty
    std::vector<unsigned char> ReadFile(const char* path);              // empty when it cannot be opened
    int WriteFile(const char* path, const std::vector<unsigned char>& bytes);

    int TransferApplication(CFStringRef packagePath, am_device_progress_callback callback);

protected:
    int OpenConnection(CFStringRef serviceName, int nIndex);
    // Opens the service and its connection anew, under the lock.
    virtual int OpenLink();
    // Keeps a newly opened connection as the service's; its result code.
    int KeepLink(int rc, afc_connection* connection);
    // Closes the open connection, if any; under the lock.
    void DropLink();
    // One platform call on the open connection (opened anew when the last
    // one died), in turn with the other callers, waited for at most the
    // bound (unbounded: for as long as it takes); code when there is no
    // connection.
    // A call that brings content (a listing, a file's bytes, a change)
    // shows, when answered, that the phone answers; file information and
    // opening or closing a file do not (a phone may answer those and give
    // nothing more).
    enum class Brings { kContent, kMetadata };
    int Bounded(int code, Call call, bool unbounded = false, Brings brings = Brings::kContent);
    // Runs one call on link under the lock; a call given up on, or one that
    // answers "not connected", leaves the link dead.
    int RunOn(AfcLink& link, const Call& call, int boundMs, Brings brings = Brings::kContent);
    // Takes the phone's record of answers for the device just bound.
    void BindPhone();
    // Passes a call's code on, noting a lost device.
    int Noted(int rc);

    // A file opened on one connection: calls with it go to that connection
    // only, and fail once it has died or been replaced.
    struct OpenedFile {
        int rc = kAFCInvalidArgument;
        afc_file_ref ref = 0;
        std::shared_ptr<AfcLink> link;
    };
    OpenedFile Open(const char* path, unsigned long long mode);
    int Close(const OpenedFile& file);
    int Write(const OpenedFile& file, const std::shared_ptr<std::vector<unsigned char>>& block, size_t size);
    int BoundedOn(const std::shared_ptr<AfcLink>& link, Call call, Brings brings = Brings::kContent);
    std::shared_ptr<AfcLink> CurrentLink();
    // Hands each key and value of a path's file information to take, under
    // the lock; false when the path does not exist.
    bool ReadFileInfo(const char* path, const std::function<void(const char* key, const char* value)>& take);

    mutable FifoLock m_lock;  // held for one platform call at a time, never nested
    std::atomic<bool> m_bDeviceLost{false};
    std::atomic<unsigned> m_nGivenUp{0};
    mutable std::mutex m_phoneLock;  // guards m_phone, replaced when the service is bound again
    std::shared_ptr<PhoneAnswers> m_phone = std::make_shared<PhoneAnswers>();
    std::shared_ptr<AfcLink> m_link;  // the open connection, under m_lock
    CFStringRef m_pServiceName = nullptr;  // what OpenLink starts again
};

// The same operations on one app's container, where "/" is the container.
class AppDirService : public AfcService {
public:
    AppDirService();
    ~AppDirService() override;

    // Binds and, in one session, starts the container service for the
    // bundle id and opens the connection on it.
    int Open(int nIndex, CFStringRef bundleId);

protected:
    int OpenLink() override;

private:
    CFStringRef m_pBundleId = nullptr;  // retained
};

// Whether the phone stopped answering, for a run that began at Begin: a
// call given up costs the run only what it asked for, and the run ends
// early only once the phone has given up kGivenUpRunning calls running (one
// of them in this run), or the run's own bound of kGivenUpInRun calls given
// up has passed. Calls given up by any service of the same phone count.
class AnswerWatch {
public:
    static constexpr unsigned kGivenUpRunning = 3;
    static constexpr unsigned kGivenUpInRun = 6;

    AnswerWatch() = default;
    explicit AnswerWatch(const AfcService* service) { Begin(service); }
    void Begin(const AfcService* service)
    {
        m_phone = service ? service->Phone() : nullptr;
        m_nAtBegin = m_phone ? m_phone->givenUp.load() : 0;
    }
    // Calls of the phone given up since Begin.
    unsigned GivenUp() const { return m_phone ? m_phone->givenUp.load() - m_nAtBegin : 0; }
    bool StoppedAnswering() const
    {
        const unsigned given = GivenUp();
        return given >= kGivenUpInRun || (given > 0 && m_phone->running.load() >= kGivenUpRunning);
    }

private:
    std::shared_ptr<const PhoneAnswers> m_phone;
    unsigned m_nAtBegin = 0;
};

}  // namespace amd
