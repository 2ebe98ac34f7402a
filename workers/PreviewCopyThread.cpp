/*
 * Runs preview jobs one at a time: Post keeps only the newest job, raises the stop flag and starts
 * a run when none is taking jobs. The run takes jobs until none waits, and emits each picture
 * unless a later Post or Cancel raised the flag.
 */
#include "workers/PreviewCopyThread.h"

#include "app/AppHelper.h"
#include "app/Picture.h"
#include "device/AfcService.h"
#include "workers/MediaLibraryReader.h"

#include <QFile>

namespace amd {

CPreviewCopyThread::CPreviewCopyThread(QObject*)
    : QThread(nullptr)
{
    // Registered so a QImage can go by the queued signal to the window's thread.
    qRegisterMetaType<QImage>("QImage");
}

CPreviewCopyThread::~CPreviewCopyThread()
{
    // The stop ends the copy under way and leaves no job, so the wait below returns once that run
    // finds nothing left.
    Cancel();
    wait();
}

void CPreviewCopyThread::Post(Job job)
{
    bool startRun = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_next = std::move(job);
        m_bHasNext = true;
        m_bStop.store(true);
        // Set under the lock that run clears it under, so two Posts before a run begins start it
        // once.
        startRun = !m_bLooping;
        m_bLooping = true;
    }
    if (startRun) {
        // A run that found nothing more to do may still be returning.
        wait();
        start(QThread::InheritPriority);
    }
}

void CPreviewCopyThread::Cancel()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_next = Job();
    m_bHasNext = false;
    m_bStop.store(true);
}

void CPreviewCopyThread::run()
{
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_bHasNext) {
                m_bLooping = false;
                return;
            }
            job = std::move(m_next);
            m_next = Job();
            m_bHasNext = false;
            // Cleared only when a job is taken: a flag raised after this marks the job overtaken.
            m_bStop.store(false);
        }
        QImage image;
        QString note;
        const bool onPc = job.devicePath.isEmpty();
        if (onPc || (job.service && CopyDeviceFileForPreview(job.service.get(), job.devicePath, job.localPath,
                                                             kMaxPreviewBytes, &m_bStop))) {
            image = CAppHelper::Instance()->ScaleImageToFit(job.localPath, job.boxWidth, job.boxHeight);
            if (image.isNull()) note = tw::NoPreviewText(job.localPath);
        } else {
            // A failed or stopped copy leaves nothing at the local path.
            QFile::remove(job.localPath);
        }
        job.service.reset();
        // A job that a newer one overtook has nothing worth showing.
        if (!m_bStop.load())
            emit signalPreviewReady(job.ticket, image, note);
    }
}

} // namespace amd
