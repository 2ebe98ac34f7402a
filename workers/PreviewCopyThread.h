#pragma once
// Copies the device file a preview shows (a photo, a book's cover) to the
// PC and makes the picture, away from the window's thread: a large photo
// over a slow connection takes seconds, and the window must answer
// meanwhile. A file already on the PC (a message attachment in a backup)
// is only decoded here, never copied or removed.
//
// One job at a time. A newer job ends the copy under way between two
// blocks (nobody wants that picture any more) and runs next; only the
// newest job waiting is kept. Each job carries a ticket chosen by the
// caller, handed back with the picture, so the window can drop a picture
// for a row that is no longer selected.

#include <QImage>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

namespace amd {

class AfcService;

class CPreviewCopyThread : public QThread {
    Q_OBJECT
public:
    explicit CPreviewCopyThread(QObject* parent = nullptr);
    ~CPreviewCopyThread() override;

    struct Job {
        quint64 ticket = 0;
        std::shared_ptr<AfcService> service;
        QString devicePath; // empty: the picture of localPath as it is
        QString localPath; // where the copy goes; an earlier copy there goes first
        int boxWidth = 0;  // the picture is scaled to fit this box
        int boxHeight = 0;
    };
    // Queues job as the next one (replacing one still waiting) and ends the
    // copy under way; starts the thread when it is idle. GUI thread.
    void Post(Job job);
    // Drops the waiting job and ends the copy under way (a detach, closing).
    void Cancel();

signals:
    // The picture of the job with this ticket; a null image when the file
    // could not be copied or is no picture, and then what to show instead
    // when the file is a picture that gave none (tw::NoPreviewText).
    void signalPreviewReady(quint64 ticket, const QImage& image, const QString& note);

protected:
    void run() override;

private:
    // A standard mutex: the thread checker sees it, not Qt's.
    std::mutex m_lock;
    Job m_next;
    bool m_bHasNext = false;
    bool m_bLooping = false; // a run is taking jobs
    std::atomic<bool> m_bStop{false};
};

} // namespace amd
