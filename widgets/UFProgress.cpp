/*
 * Draws a skinned progress bar and a frameless progress dialog around it. UFProgress cuts one skin
 * image into two caps and a middle strip once, then on each paint draws a rounded background and a
 * fill whose width follows the stored percentage. UFProgressDialog places its labels, buttons and
 * bar at fixed positions and updates an elapsed-time label every second. Both of its buttons
 * report through UFHintPromt instead of closing it, and the owner feeds it through SetProgress,
 * SetSector and SetFilesFound.
 */
#include "widgets/UFProgress.h"

#include "app/AppHelper.h"
#include "widgets/CommonButton.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

// ------------------------------------------------------------------- UFProgress

UFProgress::UFProgress(int nWidth, int nHeight, QWidget* pParent)
    : QProgressBar(pParent)
    , m_nWidth(nWidth)
    , m_nHeight(nHeight)
    , m_nValue(0)
{
    setTextVisible(false);
    const QPixmap high(QStringLiteral(":Skin/ProgressHigh.png"));
    // Both caps are 10×10 pixels. The left one starts at x 0 and the right one ends two pixels
    // before the image's right edge (x = width − 11). The middle is the single column at x 11,
    // stretched when painted.
    m_pixLeft = high.copy(0, 0, 10, 10);
    m_pixMid = high.copy(11, 0, 1, 10);
    m_pixRight = high.copy(high.width() - 11, 0, 10, 10);
}

void UFProgress::SetValue(int nPercent)
{
    m_nValue = nPercent;
    // repaint() paints at once instead of queueing an update, so each value is drawn even when the
    // caller does not return to the event loop between calls.
    repaint();
}

void UFProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    const QPixmap background(QStringLiteral(":Skin/ProgressBg.png"));
    QPixmap canvas(m_nWidth, m_nHeight);
    canvas.fill(Qt::transparent);
    // The background is rebuilt on every paint and then used as a brush, so the rounded rectangle
    // below clips its corners to a 3-pixel radius.
    CAppHelper::Instance()->DrawThreeSlice(&canvas, background, 138, 10);
    painter.setBrush(QBrush(canvas));
    painter.drawRoundedRect(QRect(0, 0, m_nWidth, m_nHeight), 3, 3, Qt::AbsoluteSize);

    // For the dialog's 455-pixel bar, 50 gives 50 * 455 / 100 = 227 pixels. Integer division
    // rounds down, so 1 gives 4.
    const int nFill = FillWidth();
    // A fill narrower than a cap squeezes both caps into its width, one drawn over the other. A
    // fill of zero or less draws nothing.
    if (nFill > 0 && nFill < 10) {
        painter.drawPixmap(QRect(0, 0, nFill, 10), m_pixLeft);
        painter.drawPixmap(QRect(0, 0, nFill, 10), m_pixRight);
    } else if (nFill >= 10) {
        painter.drawPixmap(QRect(0, 0, 10, 10), m_pixLeft);
        // With nFill 227 the left cap covers 0–10, the strip 10–227 and the right cap 217–227,
        // drawn last over the end of the strip.
        painter.drawPixmap(QRect(10, 0, nFill - 10, 10), m_pixMid);
        painter.drawPixmap(QRect(nFill - 10, 0, 10, 10), m_pixRight);
    }
}

// ------------------------------------------------------------- UFProgressDialog

UFProgressDialog::UFProgressDialog(QWidget* pParent, PromFormType eKind)
    : QDialog(pParent)
    , m_pFilesLabel(nullptr)
    , m_pSectorLabel(nullptr)
    , m_pBtnStop(nullptr)
    , m_pBtnClose(nullptr)
    , m_pPercentLabel(nullptr)
    , m_ptDrag(0, 0)
    , m_pTimer(nullptr)
    , m_nElapsed(0)
    , m_pProgress(nullptr)
    , m_pTimeLabel(nullptr)
    , m_pHelper(nullptr)
    , m_eKind(eKind)
{
    // The window is frameless with a translucent background, and paintEvent draws the rounded
    // window itself.
    setFixedSize(659, 128);
    m_pHelper = CAppHelper::Instance();
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    setFont(m_pHelper->SharedFont(false, 8));
    setPalette(m_pHelper->SharedTextPalette(99, 106, 124));

    QLabel* pIcon = new QLabel(this);
    pIcon->setPixmap(QPixmap(QStringLiteral(":Skin/window.png")));
    pIcon->setGeometry(12, 6, 18, 20);

    QLabel* pTitle = new QLabel(tr("Tarnwick"), this);
    pTitle->setGeometry(33, 6, 200, 20);
    pTitle->setPalette(m_pHelper->SharedTextPalette(255, 255, 255));
    pTitle->setFont(m_pHelper->SharedFont(true, 8));

    m_pBtnClose = new CommonButton(4, this, QString(), 38, 28);
    m_pBtnClose->setGeometry(width() - 39, 0, 38, 28);
    m_pBtnClose->setFocusPolicy(Qt::NoFocus);
    // The close button and Stop share one slot, so either only signals the owner and the dialog
    // stays open.
    connect(m_pBtnClose, &QAbstractButton::clicked, this, &UFProgressDialog::UFSlotStopDlg);

    m_pBtnStop = new CommonButton(9, this, tr("Stop"), 99, 27);
    m_pBtnStop->setGeometry(540, 61, 99, 27);
    connect(m_pBtnStop, &QAbstractButton::clicked, this, &UFProgressDialog::UFSlotStopDlg);

    m_pFilesLabel = new QLabel(this);
    m_pFilesLabel->setGeometry(42, 40, 450, 20);
    m_pFilesLabel->setText(tr("Files found: ") + QStringLiteral("0"));
    // The label is hidden from the start; SetFilesFound changes its text but never shows it.
    m_pFilesLabel->hide();

    m_pSectorLabel = new QLabel(this);
    m_pSectorLabel->setGeometry(282, 40, 450, 20);
    m_pSectorLabel->setText(QStringLiteral("Sector: 0/0"));
    if (m_eKind == 2)
        m_pSectorLabel->hide();

    m_pTimeLabel = new QLabel(this);
    m_pTimeLabel->setGeometry(42, 95, 450, 20);
    m_pTimeLabel->setText(tr("Remaining Time: ") + QStringLiteral("00:00:00"));

    // The width passed here must match the geometry, because FillWidth scales the percentage by
    // it.
    m_pProgress = new UFProgress(455, 10, this);
    m_pProgress->setGeometry(42, 70, 455, 10);

    m_pPercentLabel = new QLabel(this);
    m_pPercentLabel->setGeometry(510, 66, 25, 20);
    m_pPercentLabel->setText(QStringLiteral("0%"));

    // The timer belongs to the dialog and stops with it.
    m_pTimer = new QTimer(this);
    connect(m_pTimer, &QTimer::timeout, this, &UFProgressDialog::UFSlotTimeCals);
    m_pTimer->start(1000);
}

void UFProgressDialog::UFSlotTimeCals()
{
    // The count is shown before it is raised, so the first tick, one second after construction,
    // shows zero.
    m_pTimeLabel->setText(QStringLiteral("Escap Time: ") + m_pHelper->ElapsedText(m_nElapsed));
    ++m_nElapsed;
}

void UFProgressDialog::UFSlotStopDlg()
{
    emit UFHintPromt(m_eKind);
}

void UFProgressDialog::SetProgress(int nPercent)
{
    m_pProgress->SetValue(nPercent);
}

void UFProgressDialog::SetSector(const QString& strSector)
{
    m_pSectorLabel->setText(QStringLiteral("Sector:") + strSector);
}

void UFProgressDialog::SetFilesFound(const QString& strFiles)
{
    m_pFilesLabel->setText(QStringLiteral("Files found: ") + strFiles);
}

void UFProgressDialog::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() == Qt::LeftButton) {
        // Stores the press point relative to the window's top-left corner. mouseMoveEvent moves
        // the window by it and uses its y to detect a press on the title strip.
        m_ptDrag = pEvent->globalPos() - frameGeometry().topLeft();
        pEvent->accept();
    }
    QDialog::mousePressEvent(pEvent);
}

void UFProgressDialog::mouseMoveEvent(QMouseEvent* pEvent)
{
    // Only a left press within the top 28 pixels, the height of the close button, drags the
    // window.
    if ((pEvent->buttons() & Qt::LeftButton) && m_ptDrag.y() < 28) {
        move(pEvent->globalPos() - m_ptDrag);
        pEvent->accept();
    }
    QDialog::mouseMoveEvent(pEvent);
}

void UFProgressDialog::keyPressEvent(QKeyEvent* pEvent)
{
    // The keyboard neither closes the dialog nor clicks a button.
    if (pEvent->key() == Qt::Key_Escape)
        pEvent->ignore();
    else
        pEvent->accept();
}

void UFProgressDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_pHelper->DrawRoundedBackground(&painter, QStringLiteral("SubForm.png"), width(), height(), 100, 60);
}
