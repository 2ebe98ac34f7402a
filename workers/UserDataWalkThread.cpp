#include "workers/UserDataWalkThread.h"

#include "device/AfcService.h"

#include <utility>

namespace amd {

CUserDataWalkThread::CUserDataWalkThread()
    : QThread(nullptr)
{
    qRegisterMetaType<amd::UserDataListing>("amd::UserDataListing");
}

quint64 CUserDataWalkThread::SetWalk(std::shared_ptr<AfcService> service, const QByteArray& folder)
{
    m_service = std::move(service);
    m_folder = folder;
    m_bStop.store(false);
    m_unread.Begin(m_service.get());
    return ++m_nWalk;
}

void CUserDataWalkThread::run()
{
    if (m_service)
        WalkFolder(m_service.get(), m_folder, 0);
    else
        m_unread.Note(m_folder);
    // The window reads what was not read after the service may have gone.
    m_unread.Watch(nullptr);
    m_service.reset();
    emit signalWalkEnded(m_nWalk);
}

void CUserDataWalkThread::WalkFolder(AfcService* service, const QByteArray& folder, int depth)
{
    UserDataListing listing;
    listing.walk = m_nWalk;
    listing.folder = folder;
    listing.depth = depth;
    // A call given up ends the listing too: what it had not asked for yet
    // would cost another bound.
    const bool listed = walk::ListWithInfo(service, folder, &listing.entries, [this] { return GoOn(); });
    if (!listed || !GoOn()) {
        // Every folder of the walk is one the device named a folder; one
        // the walk was cut short in is not read either.
        if (walk::WalkCut(service, m_bStop))
            m_unread.NoteCut(folder);
        else
            m_unread.Note(folder);
        return;
    }
    for (const walk::ListedEntry& entry : listing.entries) {
        if (entry.decodable && !entry.known)
            m_unread.Note(entry.path);
    }
    emit signalFolderListed(listing);
    for (const walk::ListedEntry& entry : listing.entries) {
        // Deeper folders are the window's to show as unhandled.
        if (!entry.decodable || !entry.known || !entry.info.IsDir() || depth + 1 > walk::kMaxDepth)
            continue;
        if (!GoOn()) {
            // Once the phone stopped answering the text says so; a walk cut
            // short names each folder it never reached.
            if (!m_bStop.load())
                return;
            m_unread.NoteCut(entry.path);
            continue;
        }
        WalkFolder(service, entry.path, depth + 1);
    }
}

} // namespace amd
