#pragma once
#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTimer>

#include "widgets/KeyRelease.h"

class QLabel;
class QProgressBar;

// The frameless "please wait" dialog that the main window shows, non-blocking,
// while it exports or removes files one by one. While it is shown the input
// of the window below it (clicks, keys, wheel) is held back, as a modal
// dialog would hold it, but a close of that window still reaches it (its
// own close button too, see LetThrough), so that closing asks and can stop
// the work. It cannot be dismissed: Escape
// does nothing, and a close from the window manager hides nothing but is
// passed on as closeAsked(), so a running export or removal never goes on
// behind a vanished dialog; only its owner closes it.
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
    // A control of the window below that keeps taking presses while the
    // dialog is shown: the window's own close button, the only way to close
    // a frameless window.
    void LetThrough(QWidget* pControl);

    // The bar and the lines take their values at once, but the dialog is
    // painted at most once every kRepaintMs: a loop over many small files
    // would otherwise spend more time painting than copying.
    static constexpr int kRepaintMs = 250;

signals:
    // The user asked to close the dialog (from the window manager).
    void closeAsked();

protected:
    void keyPressEvent(QKeyEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    // Before a value changes: lets this change paint, or holds painting
    // back until kRepaintMs after the last paint.
    void BeforeChange();
    bool IsLetThrough(const QWidget* pWidget) const;

    QList<QPointer<QWidget>> m_letThrough;
    QLabel* m_pTitleLabel;
    QLabel* m_pTextLabel;
    QProgressBar* m_pProgress;
    QElapsedTimer m_sincePaint;
    QTimer m_paintLater;
};
