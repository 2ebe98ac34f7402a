#include "workers/ScanSystemCleanThread.h"

#include "app/AppHelper.h"
#include "device/AfcService.h"
#include "workers/DeviceWalk.h"

#include <chrono>
#include <utility>
#include <vector>

namespace amd {

CScanSystemCleanThread::CScanSystemCleanThread(QObject*)
    : QThread(nullptr)
{
    RegisterScanRecordTypes();
}

void CScanSystemCleanThread::SetScanFlags(bool c1, bool c2, bool c3, bool c4, bool c5)
{
    m_bFlags[0] = c1;
    m_bFlags[1] = c2;
    m_bFlags[2] = c3;
    m_bFlags[3] = c4;
    m_bFlags[4] = c5;
}

void CScanSystemCleanThread::SetScanFlags(QCheckBox* c1, QCheckBox* c2, QCheckBox* c3, QCheckBox* c4, QCheckBox* c5)
{
    SetScanFlags(walk::IsChecked(c1), walk::IsChecked(c2), walk::IsChecked(c3), walk::IsChecked(c4),
                 walk::IsChecked(c5));
}

const char* CScanSystemCleanThread::CategoryFolder(int category)
{
    switch (category) {
    case 2: return "/Downloads";
    case 3: return "/general_storage";
    case 4: return "/iTunes_Control/Sync/Media";
    case 5: return "/PhotoData/Mutations/DCIM";
    default: return nullptr;
    }
}

void CScanSystemCleanThread::run()
{
    AfcService* service = new AfcService();
    m_unread.Begin(service);
    for (std::atomic<bool>& missed : m_bMissed)
        missed.store(false);
    const bool open = service->Init(m_nDeviceIndex) == 0;
    for (int category = 2; category <= 5; ++category) {
        if (!m_bFlags[category - 1])
            continue;
        // A device that stopped answering is not asked about the next
        // category: that one is not read at all.
        const int before = m_unread.Count();
        if (open && !m_unread.StoppedAnswering())
            WalkCategory(service, category);
        else
            m_unread.Note(QByteArray(CategoryFolder(category)));
        m_bMissed[category - 1].store(m_unread.Count() != before || m_unread.StoppedAnswering());
    }
    // The window reads what was not read after the service is gone.
    m_unread.Watch(nullptr);
    delete service;
    emit signalSystemCleanFinish();
}

namespace {

// Records go out one signal each, in walk order, but in bursts: a burst
// crosses to the thread this object lives in as one queued call, which
// there sends the burst's signals, so the walk pays for one hand-over per
// burst and not one per file. A burst ends after kBurst records or
// kBurstTime, whichever comes first, so the page still fills while a slow
// device is walked.
class RecordBursts {
public:
    using Send = std::function<void(std::vector<SystemCleanAllFileInfo*>)>;
    explicit RecordBursts(Send send) : m_send(std::move(send)) { m_held.reserve(kBurst); }
    ~RecordBursts() { Flush(); }
    void Add(SystemCleanAllFileInfo* record)
    {
        if (m_held.empty())
            m_started = std::chrono::steady_clock::now();
        m_held.push_back(record);
        if (m_held.size() >= kBurst || std::chrono::steady_clock::now() - m_started >= kBurstTime)
            Flush();
    }
    void Flush()
    {
        if (m_held.empty())
            return;
        m_send(std::move(m_held));
        m_held.clear();
        m_held.reserve(kBurst);
    }

private:
    static constexpr size_t kBurst = 256;
    static constexpr std::chrono::milliseconds kBurstTime{50};
    Send m_send;
    std::vector<SystemCleanAllFileInfo*> m_held;
    std::chrono::steady_clock::time_point m_started;
};

} // namespace

// In the category folder itself every entry that is not a folder counts as a
// file; below it only regular files do. What the walk cannot handle is listed
// too, marked, so that removing everything never passes over it in silence.
void CScanSystemCleanThread::WalkCategory(AfcService* service, int category)
{
    RecordBursts bursts([this, category](std::vector<SystemCleanAllFileInfo*> records) {
        QMetaObject::invokeMethod(
            this,
            [this, category, records] {
                for (SystemCleanAllFileInfo* record : records)
                    emit signalSystemCleanNode(record, category);
            },
            Qt::QueuedConnection);
    });
    walk::Recurse(service, QByteArray(CategoryFolder(category)), m_bStop,
                  [&](const QByteArray& path, const QString& name, const walk::EntryInfo& info, int depth,
                      bool unhandled) {
                      if (!unhandled && depth > 0 && !info.IsRegular())
                          return;
                      auto* record = new SystemCleanAllFileInfo();
                      record->m_strFileName = name;
                      // The size text is made where the row is shown.
                      record->m_nSize = walk::SizeU64(info.sizeText);
                      // As the phone gave it: a time it gave that cannot
                      // be read is the export's to tell.
                      if (!info.mtimeText.isEmpty()) {
                          bool ok = false;
                          record->m_nModifiedNs = info.mtimeText.toLongLong(&ok);
                          record->m_bModifiedKnown = true;
                          record->m_bModifiedUnreadable = !ok;
                      }
                      record->m_strPath = QString::fromUtf8(path);
                      record->m_bUnhandled = unhandled;
                      bursts.Add(record);
                  },
                  &m_unread);
}

} // namespace amd
