#pragma once
// A view that shows and hides many widgets at once. On a display server
// every shown widget that is shown or hidden asks where the pointer is (for
// the enter and leave it may cause): a round trip each, which a busy
// display answers slowly. A widget below a hidden parent asks nothing, so
// the parent is hidden for the switch and shown once at its end.

#include <QPointer>
#include <QWidget>

namespace amd {

class CViewSwitch {
public:
    explicit CViewSwitch(QWidget* parent) : m_pParent(parent), m_bShown(parent && parent->isVisible())
    {
        if (m_bShown)
            m_pParent->hide();
    }
    ~CViewSwitch()
    {
        if (m_bShown && m_pParent)
            m_pParent->show();
    }
    CViewSwitch(const CViewSwitch&) = delete;
    CViewSwitch& operator=(const CViewSwitch&) = delete;

private:
    QPointer<QWidget> m_pParent;
    bool m_bShown;
};

}  // namespace amd
