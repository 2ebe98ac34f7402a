#include "mainwindow/PhoneReader.h"

#include "device/AfcService.h"
#include "device/DeviceManager.h"
#include "platform/api/PhoneState.h"

#include <chrono>

namespace amd {

namespace {
std::atomic<int> g_liveThreads{0};
// How long Stop() waits for a read to leave the phone before it lets it go.
constexpr int kGiveUpWaitMs = 200;
}  // namespace

CPhoneReader::CPhoneReader(QObject* receiver, Ended ended)
    : m_spShared(std::make_shared<Shared>(receiver, std::move(ended)))
{
}

CPhoneReader::~CPhoneReader()
{
    Stop();
}

int CPhoneReader::LiveThreads()
{
    return g_liveThreads.load();
}

void CPhoneReader::Read(std::shared_ptr<CStatusRead> read)
{
    Shared& shared = *m_spShared;
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.stop)
        return;
    shared.queue.push_back(std::move(read));
    if (!m_thread.joinable()) {
        ++g_liveThreads;
        shared.running = true;
        m_thread = std::thread([keep = m_spShared] {
            Run(*keep);
            --g_liveThreads;
            std::lock_guard<std::mutex> guard(keep->lock);
            keep->running = false;
            keep->left.notify_all();
        });
    }
    shared.wake.notify_one();
}

void CPhoneReader::Stop()
{
    Shared& shared = *m_spShared;
    std::unique_lock<std::mutex> guard(shared.lock);
    shared.stop = true;
    shared.queue.clear();
    shared.wake.notify_one();
    if (!m_thread.joinable())
        return;
    // A read between two requests ends at once; one whose request the phone
    // holds is let go.
    if (!shared.left.wait_for(guard, std::chrono::milliseconds(kGiveUpWaitMs), [&] { return !shared.running; })) {
        m_thread.detach();
        return;
    }
    guard.unlock();
    m_thread.join();
}

void CPhoneReader::Run(Shared& shared)
{
    for (;;) {
        std::shared_ptr<CStatusRead> read;
        {
            std::unique_lock<std::mutex> guard(shared.lock);
            shared.wake.wait(guard, [&] { return shared.stop || !shared.queue.empty(); });
            if (shared.stop)
                return;
            read = std::move(shared.queue.front());
            shared.queue.pop_front();
        }
        ReadOne(*read, &shared.stop);
        std::lock_guard<std::mutex> guard(shared.lock);
        if (shared.stop)
            return;
        // Posted under the lock: once Stop() took it, nothing more is.
        QMetaObject::invokeMethod(
            shared.pReceiver, [ended = shared.ended, read] { ended(read); }, Qt::QueuedConnection);
    }
}

void CPhoneReader::ReadOne(CStatusRead& read, const std::atomic<bool>* stop)
{
    // The whole read, the readiness check and the file service included,
    // within one bound from its start: a phone that holds an answer is
    // silent once it passed, whatever request it still holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(twphone::AnswerBoundMs());
    DeviceEntry& device = *read.m_spEntry;
    read.m_status = device.m_pBaseInfo->ReadStatus(device.m_pHandle, deadline, stop);
    if (read.m_status.ready == 0 && !read.m_status.silent && !stop->load()) {
        read.m_spAfc->Init(read.m_nIndex);
        read.m_status.silent = std::chrono::steady_clock::now() >= deadline;
    }
}

}  // namespace amd
