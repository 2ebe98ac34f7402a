#pragma once
#include <QDialog>

#include "widgets/KeyRelease.h"

class QLabel;
class QProgressBar;

// The frameless "please wait" dialog that the main window shows, non-blocking
// and application-modal, while it exports or removes files one by one.  It
// cannot be dismissed from the keyboard: Escape does nothing, so a running
// export or removal is never interrupted behind the user's back, and only its
// owner closes it.
class CWaitOper : public QDialog
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    explicit CWaitOper(QWidget* pParent);

    // Shows the upper line; it stays shown with its last text from then on.
    void SetTitle(const QString& strTitle);
    void SetText(const QString& strText);
    // Sets the bar and empties the lower line: set the text after the value.
    void SetProgress(int nValue);

protected:
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    QLabel* m_pTitleLabel;
    QLabel* m_pTextLabel;
    QProgressBar* m_pProgress;
};
