#pragma once
#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QProgressBar>

#include "widgets/KeyRelease.h"

class CAppHelper;
class CommonButton;
class QLabel;
class QTimer;

// Kinds of long-running task a progress dialog can stand for.  Only the
// value 2 changes the dialog's look (it has no sector line).
enum PromFormType
{
    PromFormType_Scan = 0,
    PromFormType_Recover = 1,
    PromFormType_FileScan = 2
};

// A progress bar painted from two skin images: a background strip stretched
// in three slices and a fill with rounded caps.  The toolkit value and text
// play no part; SetValue() holds the percentage.
class UFProgress : public QProgressBar
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    UFProgress(int nWidth, int nHeight, QWidget* pParent);

    void SetValue(int nPercent);
    int Value() const { return m_nValue; }
    // Width in pixels of the fill for the current value (not clamped).
    int FillWidth() const { return m_nValue * m_nWidth / 100; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QPixmap m_pixLeft;
    QPixmap m_pixMid;
    QPixmap m_pixRight;
    int m_nWidth;
    int m_nHeight;
    int m_nValue;
};

// Small frameless dialog for a long scan: found files, sector, elapsed time
// and a progress bar.  Stop and close do not close it; they report to the
// owner through UFHintPromt().
class UFProgressDialog : public QDialog
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    UFProgressDialog(QWidget* pParent, PromFormType eKind);

    void SetProgress(int nPercent);
    void SetSector(const QString& strSector);
    void SetFilesFound(const QString& strFiles);

    QLabel* FilesLabel() const { return m_pFilesLabel; }
    QLabel* SectorLabel() const { return m_pSectorLabel; }
    QLabel* TimeLabel() const { return m_pTimeLabel; }
    QLabel* PercentLabel() const { return m_pPercentLabel; }
    CommonButton* StopButton() const { return m_pBtnStop; }
    CommonButton* CloseButton() const { return m_pBtnClose; }
    UFProgress* ProgressBar() const { return m_pProgress; }

signals:
    void UFHintPromt(PromFormType PFormType);

public slots:
    void UFSlotTimeCals();
    void UFSlotStopDlg();

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QLabel* m_pFilesLabel;
    QLabel* m_pSectorLabel;
    CommonButton* m_pBtnStop;
    CommonButton* m_pBtnClose;
    QLabel* m_pPercentLabel;
    QPoint m_ptDrag;
    QTimer* m_pTimer;
    int m_nElapsed;
    UFProgress* m_pProgress;
    QLabel* m_pTimeLabel;
    CAppHelper* m_pHelper;
    PromFormType m_eKind;
};

Q_DECLARE_METATYPE(PromFormType)
