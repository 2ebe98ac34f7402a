#include "widgets/WaitOper.h"

#include "app/AppHelper.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>

CWaitOper::CWaitOper(QWidget* pParent)
    : QDialog(pParent)
    , m_pTitleLabel(nullptr)
    , m_pTextLabel(nullptr)
    , m_pProgress(nullptr)
{
    setFixedSize(480, 305);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    // The movie lives with the dialog.
    QMovie* pMovie = new QMovie(CAppHelper::Instance()->SkinPath(QStringLiteral("712.GIF")), QByteArray(), this);
    // Frames kept once read: a loop starts no new image reader, which would
    // wait for a lock the readers of a phone's pictures take beside it.
    pMovie->setCacheMode(QMovie::CacheAll);
    QLabel* pAnimation = new QLabel(this);
    pAnimation->setMovie(pMovie);
    pAnimation->setStyleSheet(QStringLiteral("QLabel{background:transparent;}"));
    pMovie->start();
    pAnimation->setGeometry((480 - 128) / 2, (305 - 128) / 2 - 40, 128, 128);

    m_pTitleLabel = new QLabel(this);
    m_pTitleLabel->setGeometry(40, 220, 400, 15);
    m_pTitleLabel->setStyleSheet(QStringLiteral("QLabel{background:transparent;}"));
    m_pTitleLabel->hide();
    // File names come from the device: never let one be read as markup.
    m_pTitleLabel->setTextFormat(Qt::PlainText);

    m_pProgress = new QProgressBar(this);
    m_pProgress->setGeometry(40, 240, 400, 15);

    setStyleSheet(QStringLiteral("QWidget{background-image: url(:/Skin/MainMid.png);}"));

    m_pTextLabel = new QLabel(this);
    m_pTextLabel->setGeometry(40, 270, 400, 15);
    m_pTextLabel->setStyleSheet(QStringLiteral("QLabel{background:transparent;}"));
    m_pTextLabel->setTextFormat(Qt::PlainText);

    m_paintLater.setSingleShot(true);
    connect(&m_paintLater, &QTimer::timeout, this, [this] {
        m_sincePaint.start();
        setUpdatesEnabled(true);
        // The values set meanwhile, painted at once: left to the event loop,
        // the paint could come only after the next change held it back again.
        if (isVisible())
            repaint();
    });
}

void CWaitOper::showEvent(QShowEvent* pEvent)
{
    QDialog::showEvent(pEvent);
    qApp->installEventFilter(this);
}

bool CWaitOper::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    switch (pEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::Drop: {
        // Only the window the dialog waits over: message boxes asked meanwhile
        // (the question on closing) take their answers, and so does the
        // window's close button.
        QWidget* widget = qobject_cast<QWidget*>(pWatched);
        QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        if (widget && owner && widget->window() == owner && !IsLetThrough(widget))
            return true;
        break;
    }
    default:
        break;
    }
    return QDialog::eventFilter(pWatched, pEvent);
}

void CWaitOper::LetThrough(QWidget* pControl)
{
    if (pControl && !m_letThrough.contains(pControl))
        m_letThrough << pControl;
}

bool CWaitOper::IsLetThrough(const QWidget* pWidget) const
{
    for (const QPointer<QWidget>& control : m_letThrough)
        if (control && (pWidget == control || control->isAncestorOf(pWidget)))
            return true;
    return false;
}

void CWaitOper::closeEvent(QCloseEvent* pEvent)
{
    // The window manager's close: the work goes on until its owner, asked
    // through the window it waits over, stops it.
    if (pEvent->spontaneous()) {
        pEvent->ignore();
        emit closeAsked();
        return;
    }
    QDialog::closeEvent(pEvent);
}

void CWaitOper::hideEvent(QHideEvent* pEvent)
{
    qApp->removeEventFilter(this);
    // Shown again later, the dialog must not stay held back.
    if (m_paintLater.isActive()) {
        m_paintLater.stop();
        setUpdatesEnabled(true);
    }
    QDialog::hideEvent(pEvent);
}

void CWaitOper::BeforeChange()
{
    if (m_paintLater.isActive())
        return;  // held back already
    if (!m_sincePaint.isValid() || m_sincePaint.elapsed() >= kRepaintMs) {
        m_sincePaint.start();
        return;
    }
    setUpdatesEnabled(false);
    m_paintLater.start(int(kRepaintMs - m_sincePaint.elapsed()));
}

void CWaitOper::SetTitle(const QString& strTitle)
{
    m_pTitleLabel->setText(strTitle);
    m_pTitleLabel->show();
}

void CWaitOper::SetText(const QString& strText)
{
    BeforeChange();
    m_pTextLabel->setText(strText);
}

void CWaitOper::SetProgress(int nValue)
{
    BeforeChange();
    m_pProgress->setValue(nValue);
    m_pTextLabel->setText(QString());
}

void CWaitOper::keyPressEvent(QKeyEvent* pEvent)
{
    // QDialog rejects (hides) itself on Escape; the loop that owns this dialog
    // would go on running behind a vanished dialog and could be started a
    // second time from the page underneath.
    if (pEvent->key() == Qt::Key_Escape) {
        pEvent->accept();
        return;
    }
    QDialog::keyPressEvent(pEvent);
}
