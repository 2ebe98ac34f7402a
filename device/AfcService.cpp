#include "device/AfcService.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <QFile>

#include "device/CFConvert.h"
#include "device/DeviceHandle.h"
#include "device/LocalFile.h"
#include "device/PlatformLibraries.h"

namespace amd {

namespace {

constexpr int kUnbound = kAFCNotConnected;
// Bytes moved per platform call of a copy.
constexpr unsigned int kBlock = 256u << 10;

CFStringRef Utf8String(const char* text)
{
    return CF_CALL(nullptr, CFStringCreateWithCString, DefaultAllocator(), text, kCFStringEncodingUTF8);
}

// Whether a device text can be a string; plain ASCII, what file information
// holds, needs no conversion to tell.
bool IsUtf8(const char* text)
{
    for (const char* p = text; *p; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            CFStringRef string = Utf8String(text);
            CFSafeRelease(string);
            return string != nullptr;
        }
    }
    return true;
}

// Opens a PC file for reading only when it is a regular file: a folder
// would open but fail at the first read.
FILE* OpenLocalForReading(const char* localPath)
{
    FILE* file = std::fopen(localPath, "rb");
    if (!file) return nullptr;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}


// Entries whose information one call asks for at most, and how long it
// goes on asking: a device that answers each entry on its own gives a few
// per call, well inside the bound of a call, and the service is free again
// for its other callers (and the caller free to stop) within a moment.
constexpr size_t kInfoPerCall = 64;
constexpr std::chrono::milliseconds kInfoCallSpan(2);

void TakeTypeAndSize(const char* key, const char* value, std::string* ifmt, std::string* size,
                     std::string* mtime = nullptr)
{
    // As FileInfo has them: the first of a repeated key, and nothing for a
    // value that is not UTF-8.
    std::string* into = std::strcmp(key, "st_ifmt") == 0   ? ifmt
                        : std::strcmp(key, "st_size") == 0  ? size
                        : std::strcmp(key, "st_mtime") == 0 ? mtime
                                                            : nullptr;
    if (into && into->empty() && IsUtf8(value)) *into = value;
}

// The record of answers of each phone appearance, shared by its services.
// Device records are never freed while the process runs, nor are these.
std::shared_ptr<PhoneAnswers> AnswersOf(const am_device* device)
{
    static std::mutex lock;
    static auto* records = new std::unordered_map<const am_device*, std::shared_ptr<PhoneAnswers>>;
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<PhoneAnswers>& record = (*records)[device];
    if (!record) record = std::make_shared<PhoneAnswers>();
    return record;
}

}  // namespace

// One opened connection. Its platform calls are made on the caller's thread,
// one at a time (the service's lock); a bounded call tells the watchdog when
// it must end by. A call still running at that time is given up: the
// watchdog shuts the service socket down, which ends a call that waits on
// the device, and the link is dead from then on.
class AfcLink {
public:
    AfcLink(afc_connection* connection, int socket) : m_pConnection(connection), m_nSocket(socket) {}
    ~AfcLink();

    static std::shared_ptr<AfcLink> Start(afc_connection* connection, int socket);

    // False when the call ran past boundMs (negative: no bound) and was
    // given up; the link is then dead.
    bool Run(const AfcService::Call& call, int boundMs, int* rc)
    {
        if (boundMs >= 0) m_nDeadline.store(Now() + static_cast<int64_t>(boundMs) * 1000000);
        *rc = call(m_pConnection);
        if (m_nDeadline.exchange(0) == kGivenUp) {
            m_bDead.store(true);
            return false;
        }
        return true;
    }

    bool IsDead() const { return m_bDead.load(); }
    void SetDead() { m_bDead.store(true); }

    // No more calls: closes the connection. Once this returns the watchdog
    // no longer touches the socket, which may then be closed.
    void Retire();

    // Called by the watchdog: gives the running call up when it is past its
    // time. The socket stays open until Retire, which waits for this.
    void GiveUpIfLate(int64_t now)
    {
        int64_t deadline = m_nDeadline.load();
        if (deadline <= 0 || deadline == kGivenUp || now < deadline) return;
        if (m_nDeadline.compare_exchange_strong(deadline, kGivenUp)) ::shutdown(m_nSocket, SHUT_RDWR);
    }

    static int64_t Now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    static constexpr int64_t kGivenUp = -1;

    afc_connection* const m_pConnection;
    const int m_nSocket;
    // When the running call must end by (steady clock, ns); 0 when no
    // bounded call runs; kGivenUp once the watchdog gave it up.
    std::atomic<int64_t> m_nDeadline{0};
    std::atomic<bool> m_bDead{false};
    bool m_bRetired = false;
};

namespace {

// One thread for the whole program that looks at the open links' running
// calls a few times a second; it sleeps while no link is open.
class LinkWatchdog {
public:
    static LinkWatchdog& Instance()
    {
        static auto* watchdog = new LinkWatchdog;  // never destroyed: its thread outlives main
        return *watchdog;
    }

    void Add(AfcLink* link)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_links.push_back(link);
        if (!m_bStarted) {
            m_bStarted = true;
            std::thread([this] { Loop(); }).detach();
        }
        // Only a watchdog with nothing to look at sleeps until told: the
        // others look again within kLookEveryMs anyway.
        if (m_links.size() == 1) m_wake.notify_all();
    }

    void Remove(AfcLink* link)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        for (;;) {
            m_wake.wait(guard, [&] { return !m_links.empty(); });
            const int64_t now = AfcLink::Now();
            for (AfcLink* link : m_links) link->GiveUpIfLate(now);
            m_wake.wait_for(guard, std::chrono::milliseconds(kLookEveryMs));
        }
    }

    static constexpr int kLookEveryMs = 100;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<AfcLink*> m_links;
    bool m_bStarted = false;
};

}  // namespace

std::shared_ptr<AfcLink> AfcLink::Start(afc_connection* connection, int socket)
{
    auto link = std::make_shared<AfcLink>(connection, socket);
    LinkWatchdog::Instance().Add(link.get());
    return link;
}

AfcLink::~AfcLink()
{
    LinkWatchdog::Instance().Remove(this);
}

void AfcLink::Retire()
{
    if (m_bRetired) return;
    m_bRetired = true;
    LinkWatchdog::Instance().Remove(this);
    MD_CALL(kUnbound, AFCConnectionClose, m_pConnection);
}

AfcService::AfcService() = default;

AfcService::~AfcService()
{
    std::lock_guard<FifoLock> guard(m_lock);
    DropLink();
}

void AfcService::DropLink()
{
    if (m_link) m_link->Retire();
    m_link.reset();
}

bool AfcService::IsOpen() const
{
    std::lock_guard<FifoLock> guard(m_lock);
    return m_link != nullptr;
}

int AfcService::OpenConnection(CFStringRef serviceName, int nIndex)
{
    std::lock_guard<FifoLock> guard(m_lock);
    m_pServiceName = serviceName;
    DropLink();
    int rc = BaseService::Init(nIndex);
    BindPhone();
    if (rc != 0) return rc;
    return OpenLink();
}

void AfcService::BindPhone()
{
    std::shared_ptr<PhoneAnswers> record =
        m_pHandle && m_pHandle->Device() ? AnswersOf(m_pHandle->Device()) : std::make_shared<PhoneAnswers>();
    std::lock_guard<std::mutex> guard(m_phoneLock);
    m_phone = std::move(record);
}

std::shared_ptr<const PhoneAnswers> AfcService::Phone() const
{
    std::lock_guard<std::mutex> guard(m_phoneLock);
    return m_phone;
}

int AfcService::OpenLink()
{
    if (!m_pServiceName) return kUnbound;
    const int rc = StartService(m_pServiceName);
    if (rc != 0) return rc;
    afc_connection* connection = nullptr;
    const int opened = MD_CALL(kUnbound, AFCConnectionOpen, m_nSocket, 0u, &connection);
    return KeepLink(opened, connection);
}

int AfcService::KeepLink(int rc, afc_connection* connection)
{
    DropLink();
    if (rc == 0 && connection) m_link = AfcLink::Start(connection, m_nSocket);
    return rc;
}

int AfcService::Init(int nIndex)
{
    return OpenConnection(ConstString("com.apple.afc"), nIndex);
}

int AfcService::InitAfc2(int nIndex)
{
    return OpenConnection(ConstString("com.apple.afc2"), nIndex);
}

int AfcService::Bounded(int code, Call call, bool unbounded, Brings brings)
{
    std::lock_guard<FifoLock> guard(m_lock);
    if (m_link && m_link->IsDead()) {
        // The connection broke or stopped answering: a new one for this
        // call. A device that is gone refuses it, and is lost until a
        // new connection is taken.
        DropLink();
        if (OpenLink() != 0) {
            Noted(kAFCNotConnected);
            return code;
        }
        // The device took a new connection: it is there, and a folder it
        // cannot list from now on may again be one it does not have.
        m_bDeviceLost.store(false);
    }
    if (!m_link) return code;
    return RunOn(*m_link, call, unbounded ? -1 : kCallBoundMs, brings);
}

int AfcService::RunOn(AfcLink& link, const Call& call, int boundMs, Brings brings)
{
    int rc = kAFCNotConnected;
    const std::shared_ptr<PhoneAnswers> phone = std::const_pointer_cast<PhoneAnswers>(Phone());
    if (!link.Run(call, boundMs, &rc)) {
        // Only this call is lost: the link is dead, and the next call takes
        // a new connection.
        m_nGivenUp.fetch_add(1);
        phone->givenUp.fetch_add(1);
        phone->running.fetch_add(1);
        std::printf("* Device file service did not answer\n");
        std::fflush(stdout);
        return kAFCNotConnected;
    }
    if (rc == kAFCNotConnected)
        link.SetDead();
    else if (brings == Brings::kContent)
        phone->running.store(0);
    return Noted(rc);
}

int AfcService::Noted(int rc)
{
    if (rc == kAFCNotConnected) m_bDeviceLost.store(true);
    return rc;
}

bool AfcService::IsDeviceLost() const
{
    return m_bDeviceLost.load();
}

// A listing and a file's information are short exchanges that the platform
// answers whole: each is one call. Only file transfers give the connection
// up between their blocks.
CFMutableArrayRef AfcService::ListDirectory(const char* path, std::vector<std::string>* undecodable)
{
    if (!path) return nullptr;
    std::vector<std::string> found;
    std::vector<std::string>* names = &found;
    if (Bounded(kUnbound, [names, path](afc_connection* c) {
            afc_directory* dir = nullptr;
            const int rc = MD_CALL(kUnbound, AFCDirectoryOpen, c, path, &dir);
            if (rc != 0) return rc;
            for (;;) {
                char* name = nullptr;
                if (MD_CALL(kUnbound, AFCDirectoryRead, c, dir, &name) != 0 || !name || !*name) break;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names->emplace_back(name);
            }
            MD_CALL(kUnbound, AFCDirectoryClose, c, dir);
            return 0;
        }) != 0)
        return nullptr;
    CFMutableArrayRef array = CF_CALL(nullptr, CFArrayCreateMutable, DefaultAllocator(), 0, ArrayCallBacks());
    if (!array) return nullptr;
    for (const std::string& name : found) {
        CFStringRef entry = Utf8String(name.c_str());
        if (!entry) {
            if (undecodable) undecodable->push_back(name);
            continue;
        }
        CF_CALL_VOID(CFArrayAppendValue, array, entry);
        CFSafeRelease(entry);
    }
    return array;
}

bool AfcService::ReadFileInfo(const char* path, const std::function<void(const char* key, const char* value)>& take)
{
    if (!path) return false;
    // The call runs on this thread: it hands the pairs over as it reads them.
    return Bounded(
               kUnbound,
               [path, &take](afc_connection* c) {
               afc_dictionary* info = nullptr;
               const int rc = MD_CALL(kUnbound, AFCFileInfoOpen, c, path, &info);
               if (rc != 0) return rc;
               for (;;) {
                   char* key = nullptr;
                   char* value = nullptr;
                   if (MD_CALL(kUnbound, AFCKeyValueRead, info, &key, &value) != 0 || !key || !value || !*key ||
                       !*value)
                       break;
                   take(key, value);
               }
               MD_CALL(kUnbound, AFCKeyValueClose, info);
               return 0;
               },
               false, Brings::kMetadata) == 0;
}

CFMutableDictionaryRef AfcService::FileInfo(const char* path)
{
    if (!path) return nullptr;
    CFMutableDictionaryRef dict = CF_CALL(nullptr, CFDictionaryCreateMutable, DefaultAllocator(), 0,
                                          DictionaryKeyCallBacks(), DictionaryValueCallBacks());
    const bool found = ReadFileInfo(path, [&](const char* key, const char* value) {
        if (!dict) return;
        CFStringRef k = Utf8String(key);
        CFStringRef v = Utf8String(value);
        if (k && v) CF_CALL_VOID(CFDictionaryAddValue, dict, k, v);
        CFSafeRelease(k);
        CFSafeRelease(v);
    });
    if (!found) {
        CFSafeRelease(dict);
        return nullptr;
    }
    return dict;
}

bool AfcService::FileTypeAndSize(const char* path, std::string* ifmt, std::string* size, std::string* mtime)
{
    ifmt->clear();
    size->clear();
    if (mtime) mtime->clear();
    return ReadFileInfo(path,
                        [&](const char* key, const char* value) { TakeTypeAndSize(key, value, ifmt, size, mtime); });
}


bool AfcService::ListDirectoryWithInfo(const char* path, std::vector<ListedEntry>* entries,
                                       const std::function<bool()>& goOn)
{
    entries->clear();
    if (!path) return false;
    auto stopped = [&goOn] { return goOn && !goOn(); };
    if (TW_MD(AFCDirectoryReadWithInfo)) {
        auto dir = std::make_shared<afc_directory*>(nullptr);
        auto opened = std::make_shared<afc_connection*>(nullptr);
        if (Bounded(kUnbound, [dir, opened, path](afc_connection* c) {
                *opened = c;
                return MD_CALL(kUnbound, AFCDirectoryOpen, c, path, dir.get());
            }) != 0 || !*dir)
            return false;
        const std::shared_ptr<AfcLink> link = CurrentLink();
        auto batch = std::make_shared<std::vector<ListedEntry>>();
        auto done = std::make_shared<bool>(false);
        int rc = 0;
        while (!*done && rc == 0 && !stopped()) {
            batch->clear();
            rc = BoundedOn(link, [dir, batch, done](afc_connection* c) {
                const auto until = std::chrono::steady_clock::now() + kInfoCallSpan;
                while (batch->size() < kInfoPerCall && (batch->empty() || std::chrono::steady_clock::now() < until)) {
                    char* name = nullptr;
                    afc_dictionary* info = nullptr;
                    const int read = MD_CALL(kUnbound, AFCDirectoryReadWithInfo, c, *dir, &name, &info);
                    if (read != 0) {
                        // The entry whose information did not come, when
                        // the platform named it: it is known to be there,
                        // unread, and is not asked for again.
                        if (name && *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                            ListedEntry entry;
                            entry.name = name;
                            entry.utf8 = IsUtf8(name);
                            batch->push_back(std::move(entry));
                        }
                        if (info) MD_CALL(kUnbound, AFCKeyValueClose, info);
                        return read;
                    }
                    if (!name || !*name) {
                        *done = true;
                        break;
                    }
                    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                        if (info) MD_CALL(kUnbound, AFCKeyValueClose, info);
                        continue;
                    }
                    ListedEntry entry;
                    entry.name = name;
                    entry.utf8 = IsUtf8(name);
                    if (info) {
                        entry.known = true;
                        for (;;) {
                            char* key = nullptr;
                            char* value = nullptr;
                            if (MD_CALL(kUnbound, AFCKeyValueRead, info, &key, &value) != 0 || !key || !value ||
                                !*key || !*value)
                                break;
                            TakeTypeAndSize(key, value, &entry.ifmt, &entry.size, &entry.mtime);
                        }
                        MD_CALL(kUnbound, AFCKeyValueClose, info);
                    }
                    batch->push_back(std::move(entry));
                }
                return 0;
            });
            for (ListedEntry& entry : *batch) entries->push_back(std::move(entry));
        }
        // A listing is the library's memory only: it is let go of even
        // when its connection is gone (a connection is never freed).
        MD_CALL(kUnbound, AFCDirectoryClose, *opened, *dir);
        if (stopped()) return false;
        if (rc == 0) return true;
        // The connection broke part-way, or a call was given up: the rest
        // is asked for entry by entry on a new connection, as a device
        // without such listings is.
    }
    std::vector<std::string> undecodable;
    CFMutableArrayRef array = ListDirectory(path, &undecodable);
    if (!array) return false;
    std::vector<ListedEntry> rest;
    for (const std::string& raw : undecodable) {
        ListedEntry entry;
        entry.name = raw;
        entry.utf8 = false;
        rest.push_back(std::move(entry));
    }
    const CFIndex count = CFArrayCount(array);
    for (CFIndex i = 0; i < count; ++i) {
        ListedEntry entry;
        entry.name = CFToStdString(CFArrayAt(array, i));
        rest.push_back(std::move(entry));
    }
    CFSafeRelease(array);
    std::string folder(path);
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::unordered_set<std::string> had;
    for (const ListedEntry& entry : *entries) had.insert(entry.name);
    size_t asked = 0;
    for (ListedEntry& entry : rest) {
        if (++asked % kInfoPerCall == 0 && stopped()) return false;
        if (had.count(entry.name)) continue;
        entry.known = FileTypeAndSize((folder + entry.name).c_str(), &entry.ifmt, &entry.size, &entry.mtime);
        const bool known = entry.known;
        entries->push_back(std::move(entry));
        // An entry without information may have been a call given up: the
        // caller may end the listing now.
        if (!known && stopped()) return false;
    }
    return true;
}

std::shared_ptr<AfcLink> AfcService::CurrentLink()
{
    std::lock_guard<FifoLock> guard(m_lock);
    return m_link;
}

int AfcService::BoundedOn(const std::shared_ptr<AfcLink>& link, Call call, Brings brings)
{
    std::lock_guard<FifoLock> guard(m_lock);
    // A file opened on a connection that has died or been replaced since
    // is gone with it: its number may name another file on the new one.
    // That alone says nothing of the device: the call that killed the
    // connection said it.
    if (!link || link != m_link || link->IsDead()) return kAFCNotConnected;
    return RunOn(*link, call, kCallBoundMs, brings);
}

AfcService::OpenedFile AfcService::Open(const char* path, unsigned long long mode)
{
    OpenedFile file;
    if (!path) return file;
    auto ref = std::make_shared<afc_file_ref>(0);
    const std::string name(path);
    file.rc = Bounded(
        kUnbound,
        [ref, name, mode](afc_connection* c) {
            return MD_CALL(kUnbound, AFCFileRefOpen, c, name.c_str(), mode, ref.get());
        },
        false, Brings::kMetadata);
    if (file.rc == 0 && !*ref) file.rc = kAFCUnknownError;
    if (file.rc == 0) {
        file.ref = *ref;
        file.link = CurrentLink();
    }
    return file;
}

int AfcService::Close(const OpenedFile& file)
{
    if (!file.ref) return 1;
    const afc_file_ref ref = file.ref;
    return BoundedOn(
        file.link, [ref](afc_connection* c) { return MD_CALL(kUnbound, AFCFileRefClose, c, ref); }, Brings::kMetadata);
}

int AfcService::Write(const OpenedFile& file, const std::shared_ptr<std::vector<unsigned char>>& block, size_t size)
{
    const afc_file_ref ref = file.ref;
    return BoundedOn(file.link, [ref, block, size](afc_connection* c) {
        return MD_CALL(kUnbound, AFCFileRefWrite, c, ref, block->data(), static_cast<unsigned int>(size));
    });
}

afc_file_ref AfcService::OpenFile(const char* path, unsigned long long mode)
{
    return Open(path, mode).ref;
}

int AfcService::CloseFile(afc_file_ref ref)
{
    if (!ref) return 1;
    return Bounded(
        1, [ref](afc_connection* c) { return MD_CALL(kUnbound, AFCFileRefClose, c, ref); }, false, Brings::kMetadata);
}

int AfcService::StreamFile(const char* devicePath, const ByteSink& sink, const std::atomic<bool>* stop)
{
    if (!devicePath) return kAFCInvalidArgument;
    const OpenedFile file = Open(devicePath, kAFCFileModeRead);
    if (file.rc != 0) return file.rc;
    // One buffer per thread, unless a copy further out on this thread still
    // holds it (a sink that reads another file): large blocks keep the round
    // trips few, and a walk over many small files does not allocate one per
    // file.
    thread_local std::shared_ptr<std::vector<unsigned char>> t_buffer;
    if (!t_buffer || t_buffer.use_count() > 1) t_buffer = std::make_shared<std::vector<unsigned char>>(kBlock);
    const std::shared_ptr<std::vector<unsigned char>> buffer = t_buffer;
    auto length = std::make_shared<unsigned int>(0);
    const afc_file_ref ref = file.ref;
    int rc = 0;
    for (;;) {
        if (stop && stop->load()) {
            rc = kStreamStopped;
            break;
        }
        *length = kBlock;
        rc = BoundedOn(file.link, [ref, buffer, length](afc_connection* c) {
            return MD_CALL(kUnbound, AFCFileRefRead, c, ref, buffer->data(), length.get());
        });
        if (rc == kAFCEndOfData || (rc == 0 && *length == 0)) {
            rc = 0;
            break;
        }
        if (rc != 0) break;
        if (!sink(buffer->data(), *length)) {
            rc = kStreamEndedBySink;
            break;
        }
    }
    Close(file);
    return rc;
}

int AfcService::CopyToLocal(const char* devicePath, const char* localPath, const std::atomic<bool>* stop)
{
    if (!devicePath || !localPath || !IsOpen()) return 1;
    LocalPartFile part;
    if (!part.Create(QByteArray(localPath))) return 1;
    uint64_t total = 0;
    const int rc = StreamFile(devicePath, [&](const unsigned char* data, size_t size) {
        total += size;
        return part.Write(data, size);
    }, stop);
    if (rc != 0 || !part.Replace(QByteArray(localPath))) return 1;
    return total > 0 ? 0 : 1;
}

int AfcService::CopyToLocal(const QString& devicePath, const QString& localPath, const std::atomic<bool>* stop)
{
    return CopyToLocal(devicePath.toUtf8().constData(), QFile::encodeName(localPath).constData(), stop);
}

int AfcService::CopyToDevice(const char* localPath, const char* devicePath)
{
    if (!devicePath || !localPath || !IsOpen()) return 1;
    // The PC file first: a file that cannot be read must not cost the
    // device file its contents.
    FILE* file = OpenLocalForReading(localPath);
    if (!file) return 1;
    const OpenedFile target = Open(devicePath, kAFCFileModeWrite);
    if (target.rc != 0) {
        std::fclose(file);
        return 1;
    }
    uint64_t total = 0;
    bool complete = true;
    const auto buffer = std::make_shared<std::vector<unsigned char>>(kBlock);
    for (;;) {
        size_t n = std::fread(buffer->data(), 1, kBlock, file);
        if (n == 0) {
            if (std::ferror(file)) complete = false;
            break;
        }
        if (Write(target, buffer, n) != 0) {
            complete = false;
            break;
        }
        total += n;
    }
    if (Close(target) != 0) complete = false;
    std::fclose(file);
    return complete && total > 0 ? 0 : 1;
}

int AfcService::CopyToDevice(const QString& localPath, const QString& devicePath)
{
    return CopyToDevice(QFile::encodeName(localPath).constData(), devicePath.toUtf8().constData());
}

int AfcService::RemovePath(const char* path)
{
    if (!path) return kAFCInvalidArgument;
    const std::string target(path);
    return Bounded(kAFCNotConnected,
                   [target](afc_connection* c) { return MD_CALL(kUnbound, AFCRemovePath, c, target.c_str()); });
}

int AfcService::RenamePath(const char* from, const char* to)
{
    if (!from || !to) return kAFCInvalidArgument;
    const std::string source(from), target(to);
    return Bounded(kAFCNotConnected, [source, target](afc_connection* c) {
        return MD_CALL(kUnbound, AFCRenamePath, c, source.c_str(), target.c_str());
    });
}

int AfcService::MakeDirectory(const char* path)
{
    if (!path) return kAFCInvalidArgument;
    const std::string target(path);
    return Bounded(kAFCNotConnected,
                   [target](afc_connection* c) { return MD_CALL(kUnbound, AFCDirectoryCreate, c, target.c_str()); });
}

std::vector<unsigned char> AfcService::ReadFile(const char* path)
{
    std::vector<unsigned char> bytes;
    if (!path) return bytes;
    StreamFile(path, [&](const unsigned char* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    });
    return bytes;
}

int AfcService::WriteFile(const char* path, const std::vector<unsigned char>& bytes)
{
    const OpenedFile target = Open(path, kAFCFileModeWrite);
    if (target.rc != 0) return 1;
    int rc = 0;
    // Writes go in blocks: the platform's length is 32-bit.
    for (size_t done = 0; done < bytes.size() && rc == 0;) {
        const size_t n = std::min<size_t>(bytes.size() - done, kBlock);
        auto block = std::make_shared<std::vector<unsigned char>>(bytes.begin() + done, bytes.begin() + done + n);
        rc = Write(target, block, n);
        done += n;
    }
    Close(target);
    return rc;
}

int AfcService::TransferApplication(CFStringRef packagePath, am_device_progress_callback callback)
{
    // A package takes as long as its size: no bound.
    if (packagePath) CF_CALL(nullptr, CFRetain, packagePath);
    const int rc = Bounded(
        kAFCNotConnected,
        [packagePath, callback](afc_connection* c) {
            return MD_CALL(kUnbound, AMDeviceTransferApplication, c, packagePath, nullptr, callback, nullptr);
        },
        true);
    CFSafeRelease(packagePath);
    return rc;
}

AppDirService::AppDirService() = default;

AppDirService::~AppDirService()
{
    CFSafeRelease(m_pBundleId);
}

int AppDirService::Open(int nIndex, CFStringRef bundleId)
{
    std::lock_guard<FifoLock> guard(m_lock);
    if (bundleId) CF_CALL(nullptr, CFRetain, bundleId);
    CFSafeRelease(m_pBundleId);
    m_pBundleId = bundleId;
    DropLink();
    int rc = BaseService::Init(nIndex);
    BindPhone();
    if (rc != 0) return rc;
    return OpenLink();
}

int AppDirService::OpenLink()
{
    if (!m_pBundleId) return kUnbound;
    return RunSession([&](am_device* device) {
        int socket = 0;
        int result = MD_CALL(kAMDUndefinedError, AMDeviceStartHouseArrestService, device, m_pBundleId, nullptr, &socket,
                             nullptr);
        if (result != 0) return result;
        // The container service of a connection given up goes with it.
        if (m_nSocket > 0) ::close(m_nSocket);
        m_nSocket = socket;
        afc_connection* connection = nullptr;
        const int opened = MD_CALL(kUnbound, AFCConnectionOpen, m_nSocket, 0u, &connection);
        return KeepLink(opened, connection);
    });
}

}  // namespace amd
