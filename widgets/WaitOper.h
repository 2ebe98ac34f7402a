#pragma once
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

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

    // The bar and the lines take their values at once, but the dialog is
    // painted at most once every kRepaintMs: a loop over many small files
    // would otherwise spend more time painting than copying.
    static constexpr int kRepaintMs = 250;

protected:
    void keyPressEvent(QKeyEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;

private:
    // Before a value changes: lets this change paint, or holds painting
    // back until kRepaintMs after the last paint.
    void BeforeChange();

    QLabel* m_pTitleLabel;
    QLabel* m_pTextLabel;
    QProgressBar* m_pProgress;
    QElapsedTimer m_sincePaint;
    QTimer m_paintLater;
};
