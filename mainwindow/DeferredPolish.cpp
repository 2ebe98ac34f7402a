#include "mainwindow/DeferredPolish.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

CDeferredPolish::CDeferredPolish(QWidget* window)
    : QObject(window)
    , m_pWindow(window)
{
}

CDeferredPolish::~CDeferredPolish()
{
    if (m_bShowing)
        QCoreApplication::instance()->removeEventFilter(this);
}

void CDeferredPolish::ShowFirst(const std::function<void()>& show)
{
    if (m_bShown) {
        show();
        return;
    }
    m_bShown = true;
    // Children that are windows of their own are polished with them: their
    // show lays them out first.
    for (QObject* child : m_pWindow->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && widget->isHidden() && !widget->isWindow())
            m_hiddenChildren.insert(widget);
    }
    m_bShowing = true;
    QCoreApplication::instance()->installEventFilter(this);
    show();
    QCoreApplication::instance()->removeEventFilter(this);
    m_bShowing = false;
    if (m_waiting.isEmpty() && m_work.isEmpty()) {
        m_bFinished = true;
        return;
    }
    for (const QWidget* child : qAsConst(m_hiddenChildren)) {
        auto* widget = const_cast<QWidget*>(child);
        widget->installEventFilter(this);
        m_watchedChildren.append(widget);
    }
    m_hiddenChildren.clear();
    m_pWindow->installEventFilter(this);
}

bool CDeferredPolish::BelowHiddenChild(const QWidget* widget) const
{
    for (const QWidget* w = widget; w && w != m_pWindow; w = w->parentWidget())
        if (m_hiddenChildren.contains(w))
            return true;
    return false;
}

bool CDeferredPolish::eventFilter(QObject* watched, QEvent* event)
{
    if (m_bShowing) {
        if (event->type() == QEvent::Polish && watched->isWidgetType()
            && BelowHiddenChild(static_cast<QWidget*>(watched))) {
            m_waiting.append(static_cast<QWidget*>(watched));
            return true;
        }
        return false;
    }
    if (watched == m_pWindow) {
        // The window's first paint: what is seen is on the screen once the
        // event loop comes back.
        if (event->type() == QEvent::Paint && !m_bFinishQueued) {
            m_bFinishQueued = true;
            QTimer::singleShot(0, this, &CDeferredPolish::Finish);
        }
        return false;
    }
    // A hidden page about to be drawn: polished before its first paint.
    if (event->type() == QEvent::ShowToParent)
        Finish();
    return false;
}

void CDeferredPolish::Defer(std::function<void()> work)
{
    if (m_bFinished)
        work();
    else
        m_work.append(std::move(work));
}

void CDeferredPolish::Finish()
{
    // Before the first show nothing waits for a polish; the work runs, and
    // what it defers in turn waits for the show. After it, that runs too.
    do {
        const QVector<std::function<void()>> work = std::move(m_work);
        m_work.clear();
        for (const std::function<void()>& step : work)
            step();
    } while (m_bShown && !m_bShowing && !m_work.isEmpty());
    if (!m_bShown || m_bShowing)
        return;
    m_bFinished = true;
    m_pWindow->removeEventFilter(this);
    for (const QPointer<QWidget>& child : qAsConst(m_watchedChildren))
        if (child)
            child->removeEventFilter(this);
    m_watchedChildren.clear();
    const QVector<QPointer<QWidget>> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const QPointer<QWidget>& widget : waiting) {
        if (!widget)
            continue;
        QEvent polish(QEvent::Polish);
        QCoreApplication::sendEvent(widget, &polish);
    }
}
