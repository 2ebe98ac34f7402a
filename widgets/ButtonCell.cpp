/*
 * Paints category buttons from a table that gives each type a width and three skin images, plus a
 * label filled with a tiled image and a label that reports clicks. A CButtonCell takes its width
 * from the table when it is built. It paints the Down image while selected, and otherwise the
 * Disabled or Normal image depending on whether it is enabled, then draws its caption on top.
 * SetSelected, SelectType or a mouse release sets the selection, and SetEnabledState clears it.
 * The busy animation at the top right runs from construction; ShowBusy only shows or hides it.
 */
#include "widgets/ButtonCell.h"

#include "app/AppHelper.h"

#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPixmap>

namespace {

// One table row: the fixed button width in pixels and the skin file names for the normal, selected
// and disabled looks.
struct CellInfo
{
    int nWidth;
    const char* pNormal;
    const char* pDown;
    const char* pDisabled;
};

// Index = type - 1.  Type 8 is the second notes button.
const CellInfo g_Cells[8] = {
    { 92, "calendarreminderNormal.png", "calendarreminderDown.png", "calendarreminderDisEnabled.png" },
    { 92, "CallHistroyNormal.png", "CallHistroyDown.png", "CallHistroyDisEnabled.png" },
    { 91, "contactNormal.png", "contactDown.png", "contactDisEnabled.png" },
    { 92, "messageNormal.png", "messageDown.png", "messageDisenabled.png" },
    { 92, "PhotoVideoNormal.png", "PhotoVideoDown.png", "PhotoVideoDisEnabled.png" },
    { 92, "noteNormal.png", "noteDown.png", "noteDisEnabled.png" },
    { 91, "safaribookmarkNormal.png", "safaribookmarkDown.png", "safaribookmarkDisEnabled.png" },
    { 91, "noteNormal.png", "noteDown.png", "noteDisEnabled.png" },
};

const CellInfo* FindCell(int nType)
{
    // A type outside 1..8 has no row, so its button keeps the 92-pixel default width and paints
    // only its caption.
    if (nType < 1 || nType > 8)
        return nullptr;
    return &g_Cells[nType - 1];
}

} // namespace

CButtonCell::CButtonCell(int nType, QWidget* pParent)
    : QPushButton(pParent)
    , m_nType(nType)
    , m_pHelper(CAppHelper::Instance())
    , m_nWidth(92)
    , m_nHeight(68)
    , m_bSelected(false)
    , m_pMovie(nullptr)
    , m_pBusyLabel(nullptr)
{
    if (const CellInfo* pCell = FindCell(nType))
        m_nWidth = pCell->nWidth;

    // Owned by the button (deleted in the destructor), not by a Qt parent.
    m_pMovie = new QMovie(m_pHelper->SkinPath(QStringLiteral("Wait.gif")));
    // Frames kept once read: a loop starts no new image reader (see the
    // window's wait movie).
    m_pMovie->setCacheMode(QMovie::CacheAll);
    m_pBusyLabel = new QLabel(this);
    m_pBusyLabel->setMovie(m_pMovie);
    // The movie plays even while its label is hidden.
    m_pMovie->start();
    // The busy label sits 50 pixels in from the right edge, so on a 92-wide cell it spans x 42 to
    // 66, 3 pixels below the top.
    m_pBusyLabel->setGeometry(m_nWidth - 50, 3, 24, 24);
    m_pBusyLabel->hide();
    setFixedSize(m_nWidth, m_nHeight);
}

CButtonCell::~CButtonCell()
{
    // The movie has no Qt parent, so the button deletes it here, after taking it off the label,
    // which Qt deletes as a child.
    m_pBusyLabel->setMovie(nullptr);
    delete m_pMovie;
}

void CButtonCell::SetSelected(bool bSelected)
{
    m_bSelected = bSelected;
    repaint();
}

void CButtonCell::SetEnabledState(bool bEnabled)
{
    // Clearing the selection first means a button enabled again shows its Normal image until
    // something selects it.
    m_bSelected = false;
    repaint();
    setEnabled(bEnabled);
}

void CButtonCell::SelectType(int nType)
{
    m_bSelected = (nType == m_nType);
    repaint();
}

void CButtonCell::AppendCount(const QString& strCount)
{
    // The count is added to the caption rather than replacing it: starting empty, "5" and then "7"
    // give "(5)(7)".
    m_strText = m_strText + QStringLiteral("(") + strCount + QStringLiteral(")");
    update();
}

void CButtonCell::ShowBusy(bool bShow)
{
    m_pBusyLabel->setVisible(bShow);
}

QString CButtonCell::CurrentImageName() const
{
    const CellInfo* pCell = FindCell(m_nType);
    if (!pCell)
        return QString();
    // Selection wins over the enabled state, so a selected button that is disabled still shows its
    // Down image.
    if (m_bSelected)
        return QString::fromLatin1(pCell->pDown);
    if (!isEnabled())
        return QString::fromLatin1(pCell->pDisabled);
    return QString::fromLatin1(pCell->pNormal);
}

void CButtonCell::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (isEnabled()) {
        m_bSelected = true;
        emit signalsClick(m_nType);
        // The signal goes out before the repaint and before the base class handles the release.
        repaint();
    }
    QPushButton::mouseReleaseEvent(pEvent);
}

void CButtonCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const QString strImage = CurrentImageName();
    if (!strImage.isEmpty()) {
        // The brush tiles the skin image from the top-left corner across the whole cell.
        painter.setBrush(QBrush(QPixmap(m_pHelper->SkinPath(strImage))));
        painter.setPen(Qt::NoPen);
        painter.drawRect(0, 0, m_nWidth, m_nHeight);
    }
    if (!m_strText.isEmpty()) {
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(12);
        painter.setFont(font);
        // The caption is white on a selected cell and grey otherwise; it is drawn 15 pixels in
        // from the left and 6 down.
        painter.setPen(m_bSelected ? QColor(255, 255, 255) : QColor(131, 143, 166));
        painter.drawText(QRect(15, 6, m_nWidth, m_nHeight), Qt::AlignLeft | Qt::AlignTop, m_strText);
    }
}

// -------------------------------------------------------------- DisplayProgress

DisplayProgress::DisplayProgress(int nWidth, int nHeight, const QString& strImagePath, QWidget* pParent)
    : QLabel(pParent)
    , m_nWidth(nWidth)
    , m_nHeight(nHeight)
    , m_strImagePath(strImagePath)
{
    setFixedSize(nWidth, nHeight);
}

void DisplayProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QPixmap(m_strImagePath)));
    // With zero radii this fills a plain rectangle, using the image path exactly as given.
    painter.drawRoundedRect(QRect(0, 0, m_nWidth, m_nHeight), 0, 0, Qt::AbsoluteSize);
}

// ------------------------------------------------------------------- CLinkLabel

CLinkLabel::CLinkLabel(QWidget* pParent)
    : QLabel(pParent)
{
}

void CLinkLabel::mouseReleaseEvent(QMouseEvent* pEvent)
{
    emit signalsClick();
    // The release is accepted here and is not passed on to QLabel.
    pEvent->accept();
}
