#include "mainwindow/PhoneReader.h"

#include "device/AfcService.h"
#include "device/DeviceManager.h"
#include "platform/api/PhoneState.h"

#include <chrono>

namespace amd {

namespace {
std::atomic<int> g_liveThreads{0};
}  // namespace

CPhoneReader::CPhoneReader(QObject* receiver, Ended ended) : m_pReceiver(receiver), m_ended(std::move(ended)) {}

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
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bStop)
        return;
    m_queue.push_back(std::move(read));
    if (!m_thread.joinable()) {
        ++g_liveThreads;
        m_thread = std::thread([this] {
            Run();
            --g_liveThreads;
        });
    }
    m_wake.notify_one();
}

void CPhoneReader::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop = true;
        m_queue.clear();
        m_wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void CPhoneReader::Run()
{
    for (;;) {
        std::shared_ptr<CStatusRead> read;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return m_bStop || !m_queue.empty(); });
            if (m_bStop)
                return;
            read = std::move(m_queue.front());
            m_queue.pop_front();
        }
        ReadOne(*read);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bStop)
            return;
        // Posted under the lock: once Stop() took it, nothing more is.
        QMetaObject::invokeMethod(
            m_pReceiver, [ended = m_ended, read] { ended(read); }, Qt::QueuedConnection);
    }
}

void CPhoneReader::ReadOne(CStatusRead& read)
{
    // The whole read, the readiness check and the file service included,
    // within one bound from its start: a phone that holds an answer is
    // silent once it passed, whatever request it still holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(twphone::AnswerBoundMs());
    DeviceEntry& device = *read.m_spEntry;
    read.m_status = device.m_pBaseInfo->ReadStatus(device.m_pHandle, deadline, &m_bStop);
    if (read.m_status.ready == 0 && !read.m_status.silent && !m_bStop) {
        read.m_spAfc->Init(read.m_nIndex);
        read.m_status.silent = std::chrono::steady_clock::now() >= deadline;
    }
}

}  // namespace amd
