// The window's one way to list device folders: the listing thread walks
// them, hands each folder's listing over, and the window takes the
// listings while it handles its events; it never waits on the phone
// itself. The user-data tree builds on it (MainFormDiskManager.cpp), and
// so do the file-browser panels and the older scans, through
// ListPanelFolders, which also names what could not be read, and
// RunPhoneFile, which reads, copies or writes one file the same way.

#include "mainwindow/MainFormListing.h"
#include "mainwindow/MainFormIncludes.h"
#include "mainwindow/EventPump.h"

#include <utility>

namespace amd {

CUserDataWalkThread* CMainForm::ListingWalker()
{
    if (!m_pUserDataWalkThread) {
        m_pUserDataWalkThread = new CUserDataWalkThread();
        // Joined by the window's end with its other threads.
        m_pUserDataWalkThread->setParent(this);
        connect(m_pUserDataWalkThread, &CUserDataWalkThread::signalFolderListed, this,
                &CMainForm::TakeUserDataListing);
        connect(m_pUserDataWalkThread, &CUserDataWalkThread::signalWalkEnded, this, [this](quint64 walk) {
            if (m_pListingRun && m_pListingRun->nWalk == walk)
                m_pListingRun->bEnded = true;
        });
    }
    return m_pUserDataWalkThread;
}

bool CMainForm::RunListingWalk(ListingRun& run, ListingJob job, const std::function<void(ListingRun&)>& take)
{
    // One walk at a time: a second one asked for inside the first finds
    // what the first fills still being filled.
    if (m_pListingRun)
        return false;
    CUserDataWalkThread* thread = ListingWalker();
    // The last run sent its end as the last thing it did: the thread is
    // returning, and a start before it has returned would be lost.
    thread->wait();
    run.nWalk = thread->SetWalk(std::move(job));
    m_pListingRun = &run;
    ++m_nUserDataWalks;
    thread->start(QThread::InheritPriority);
    EventPump events;
    for (;;) {
        if (run.stale()) {
            thread->SetStop(true);
            run.pending.clear();
        }
        if (!run.pending.isEmpty()) {
            take(run);
            events.PumpNow();
            continue;
        }
        if (run.bEnded)
            break;
        if (thread->wait(events.WaitMs())) {
            // Ended: what it sent comes now, its end last.
            events.PumpNow();
            if (!run.bEnded && run.pending.isEmpty())
                break;
            continue;
        }
        events.Pump();
    }
    --m_nUserDataWalks;
    m_pListingRun = nullptr;
    return true;
}

void CMainForm::TakeUserDataListing(const UserDataListing& listing)
{
    // A listing of a walk that was stopped, or whose device is gone, is
    // not wanted any more.
    ListingRun* run = m_pListingRun;
    if (run && listing.walk == run->nWalk && !run->stale())
        run->pending.append(listing);
}

ListingJob CMainForm::PanelListingJob(const QStringList& folders, CFStringRef bundle) const
{
    ListingJob job;
    if (bundle) {
        job.deviceIndex = m_nDeviceIndex;
        job.bundleId = bundle;
    } else {
        job.service.Set(m_pAfcService);
    }
    for (const QString& folder : folders)
        job.folders << folder.toUtf8();
    job.levels = 0;
    return job;
}

bool CMainForm::ForEachListedFile(AfcService* service, const QString& folder, const QString& what,
                                  const std::function<void(const walk::ListedEntry&)>& take)
{
    if (!service)
        return false;
    // The caller's service: the walk has ended before this returns.
    ListingJob job;
    job.service.Set(service);
    job.folders << folder.toUtf8();
    QVector<UserDataListing> listings;
    if (!ListPanelFolders(std::move(job), what, &listings))
        return false;
    for (const UserDataListing& listing : listings) {
        for (const walk::ListedEntry& e : listing.entries) {
            if (e.decodable && e.known && !e.info.IsDir())
                take(e);
        }
    }
    return true;
}

bool CMainForm::ListPanelFolders(ListingJob job, const QString& what, QVector<UserDataListing>* listings)
{
    return RunPanelJob(std::move(job), what, listings, nullptr);
}

ListingJob CMainForm::PanelFileJob(PhoneFileJob file, CFStringRef bundle) const
{
    ListingJob job = PanelListingJob({}, bundle);
    job.file = std::move(file);
    return job;
}

bool CMainForm::RunPhoneFile(ListingJob job, const QString& what, PhoneFileResult* result)
{
    QVector<UserDataListing> none;
    return RunPanelJob(std::move(job), what, &none, result);
}

bool CMainForm::RunPanelJob(ListingJob job, const QString& what, QVector<UserDataListing>* listings,
                            PhoneFileResult* file)
{
    listings->clear();
    if (file)
        *file = PhoneFileResult();
    const quint64 generation = m_nPageGeneration;
    ListingRun run;
    run.stale = [this, generation] { return PanelStopped(generation) || m_bCloseAgreed; };
    if (run.stale() || (!job.service && (job.deviceIndex < 0 || m_nDeviceIndex < 0)))
        return false;  // no phone to list
    // What a run cut short was to list or read, and the phone it was to do
    // it on. A file written is named by its writer, in its own words.
    const bool reads = job.file.kind != PhoneFileJob::Kind::kPut;
    QStringList asked;
    for (const QByteArray& folder : job.folders)
        asked << QString::fromUtf8(folder);
    if (job.file.kind != PhoneFileJob::Kind::kNone)
        asked << QString::fromUtf8(job.file.devicePath);
    const QString phone = m_strDeviceName;
    const int levels = job.levels;
    auto take = [listings](ListingRun& r) {
        *listings += r.pending;
        r.pending.clear();
    };
    if (!RunListingWalk(run, std::move(job), take)) {
        // Another walk is under way: a file asked for meanwhile is not
        // read, and says so.
        if (file && reads)
            ReportUnread(what, walk::Unread::TextFor(asked.mid(0, walk::Unread::kKept), asked.size(), false));
        return false;
    }
    if (file)
        *file = ListingWalker()->TakeFileResult();
    if (m_bClosing || m_bCloseAgreed) {
        listings->clear();
        if (file)
            *file = PhoneFileResult();
        return false;
    }
    if (run.stale()) {
        // Nothing of a walk cut short is shown: its phone left, another one
        // is shown, or the page stopped.
        listings->clear();
        if (file)
            *file = PhoneFileResult();
        if (reads)
            ReportUnread(tr("%1 of %2").arg(what, phone),
                         walk::Unread::TextFor(asked.mid(0, walk::Unread::kKept), asked.size(), false));
        return false;
    }
    if (!reads)
        return true;
    const walk::Unread& unread = ListingWalker()->Unread();
    QStringList paths = unread.Paths();
    int count = unread.Count();
    // The panels show neither names that cannot be a path nor folders the
    // walk was to enter but could not (too deep): those were not read.
    for (const UserDataListing& listing : *listings) {
        const QString prefix = listing.appName.isEmpty() ? QString() : listing.appName + QStringLiteral(": ");
        for (const walk::ListedEntry& e : listing.entries) {
            const bool tooDeep = e.decodable && e.known && e.info.IsDir() && levels >= walk::kMaxDepth
                                 && listing.depth + 1 > walk::kMaxDepth;
            if (e.decodable && !tooDeep)
                continue;
            ++count;
            if (paths.size() < walk::Unread::kKept)
                paths << prefix + QString::fromUtf8(e.path);
        }
    }
    if (count > 0 || unread.StoppedAnswering())
        ReportUnread(what, walk::Unread::TextFor(paths, count, unread.StoppedAnswering()));
    return true;
}

} // namespace amd
