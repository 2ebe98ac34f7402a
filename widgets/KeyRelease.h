#pragma once
// Key releases stop at the widget that receives them: nothing is done and the
// event stays accepted, so it never travels up to the parent.  Debian's Qt is
// linked with -Bsymbolic-functions, so we cannot replace
// QWidget::keyReleaseEvent for the whole program; every widget class of ours
// (except the push-button based ones, which keep the toolkit's handling)
// puts this macro in its class body instead.
#include <QKeyEvent>

#define TW_SWALLOW_KEY_RELEASE                                   \
protected:                                                       \
    void keyReleaseEvent(QKeyEvent* pEvent) override             \
    {                                                            \
        pEvent->accept();                                        \
    }                                                            \
private:
