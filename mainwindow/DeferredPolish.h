#pragma once
// The first show of a window holding many hidden pages, polished in two
// steps: what is seen at once, then the rest just after the first paint.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVector>

#include <functional>

class QWidget;

// Qt polishes every child of a window when the window is first shown,
// hidden ones included; under style sheets that is most of the start-up.
// While the window is shown, the polish of the subtrees below its hidden
// children waits; it is given to them, in the order Qt would have used,
// once the window has painted and the event loop comes back, or at once
// when one of those children is shown or Finish is called, whichever comes
// first. Nothing hidden is drawn before then: what the user sees is the
// same.
class CDeferredPolish : public QObject {
public:
    explicit CDeferredPolish(QWidget* window);
    ~CDeferredPolish() override;

    // Runs show (the window's own first setVisible) with the hidden
    // subtrees' polish held back. Only the first call holds anything back.
    void ShowFirst(const std::function<void()>& show);
    // Work for the hidden pages that the first paint does not need: run
    // by Finish, before the polish it precedes; at once after that.
    void Defer(std::function<void()> work);
    // Runs the deferred work and polishes whatever is waiting, now.
    void Finish();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool BelowHiddenChild(const QWidget* widget) const;

    QWidget* m_pWindow;
    QSet<const QWidget*> m_hiddenChildren;          // while showing
    QVector<QPointer<QWidget>> m_watchedChildren;  // until finished
    QVector<QPointer<QWidget>> m_waiting;
    QVector<std::function<void()>> m_work;
    bool m_bShown = false;
    bool m_bShowing = false;
    bool m_bFinishQueued = false;
    bool m_bFinished = false;
};
