/*
 * Paints a fixed-size push button from skin images chosen by a type number and by the button's
 * hover, pressed, selected and enabled state. The type is looked up in a static table. A type with
 * no row, or a disabled state whose row has no image, paints only the caption in large white text,
 * or nothing when the caption is empty. The mouse and enter/leave handlers only flip the flags and
 * repaint, and CurrentImageName turns the flags into an image name on each paint.
 */
#include "widgets/CommonButton.h"

#include "app/AppHelper.h"

#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace {

// One row of the table: the skin image names a button type uses in each state. Some types repeat
// one name for several states where they have no separate look.
struct ButtonImages
{
    int nType;
    const char* pNormal;
    const char* pOver;
    const char* pDown;
    const char* pDisabled; // nullptr: no image when disabled
};

// Types 2 and 3 were never assigned; type 10 is a caption-only button.
const ButtonImages g_ButtonImages[] = {
    { 0, "BtnMinNormal.png", "BtnMinOver.png", "BtnMinPress.png", "BtnMinNormal.png" },
    { 1, "BtnSetNormal.png", "BtnSetOver.png", "BtnSetPress.png", nullptr },
    { 4, "BtnCloseNormal.png", "BtnCloseOver.png", "BtnClosePress.png", "BtnCloseNormal.png" },
    { 5, "BtnMenuNormal.png", "BtnMenuOver.png", "BtnMenuPress.png", nullptr },
    { 6, "StartScanNormal.png", "StartScanOver.png", "StartScanPress.png", "StartScanDisabled.png" },
    { 7, "HomeNormal.png", "HomeOver.png", "HomePress.png", "HomeDisabled.png" },
    { 8, "RecoverNormal.png", "RecoverNormal.png", "RecoverPress.png", "RecoverDisabled.png" },
    { 9, "BtnCommonNormal.png", "BtnCommonHot.png", "BtnCommonDown.png", "BtnCommonDisabled.png" },
    { 11, "backupbutton.png", "backupbutton.png", "backupbutton.png", "backupbutton.png" },
    { 12, "BtnBackupBroswerNormal.png", "BtnBackupBroswerOver.png", "BtnBackupBroswerOver.png", "BtnBackupBroswerDis.png" },
    { 13, "Fixissues.png", "FixissuesOver.png", "FixissuesOver.png", nullptr },
    { 14, "devicestatusNormal.png", "devicestatusOver.png", "devicestatusDown.png", nullptr },
    { 15, "diskmanagerNormal.png", "diskmanagerOver.png", "diskmanagerDown.png", nullptr },
    { 16, "privacycleanNom.png", "privacycleanOver.png", "privacycleanDown.png", nullptr },
    { 17, "SystemCleanupNom.png", "SystemCleanupOver.png", "SystemCleanupDown.png", nullptr },
    { 18, "appcleanerNormal.png", "appcleanerOver.png", "appcleanerDown.png", nullptr },
    { 19, "findlargefilesNormal.png", "findlargefilesOver.png", "findlargefilesDown.png", nullptr },
    { 20, "onecilickcopyNormal.png", "onecilickcopyOver.png", "onecilickcopyDown.png", nullptr },
};

// Linear search of the table; returns nullptr for a type with no row, such as 10.
const ButtonImages* FindImages(int nType)
{
    for (const ButtonImages& images : g_ButtonImages) {
        if (images.nType == nType)
            return &images;
    }
    return nullptr;
}

} // namespace

CommonButton::CommonButton(int nType, QWidget* pParent, const QString& strText, int nWidth, int nHeight)
    : QPushButton(pParent)
    , m_nType(nType)
    , m_bHover(false)
    , m_bPressed(false)
    , m_bLeftDown(false)
    , m_bSelected(false)
    , m_pHelper(CAppHelper::Instance())
    , m_nWidth(nWidth)
    , m_nHeight(nHeight)
{
    // The widget size and the rectangle paintEvent fills both come from these arguments, kept in
    // m_nWidth and m_nHeight.
    setFixedSize(nWidth, nHeight);
    m_strText = strText;
    setFocusPolicy(Qt::NoFocus);

    QString strTip;
    if (nType == 0)
        strTip = tr("Minimize");
    else if (nType == 4)
        strTip = tr("Close");
    if (!strTip.isEmpty())
        setToolTip(strTip);
}

void CommonButton::SetSelected(bool bSelected)
{
    m_bSelected = bSelected;
    // repaint() paints at once, so a selected button shows its Down image immediately unless it is
    // hovered.
    repaint();
}

QString CommonButton::CurrentImageName() const
{
    const ButtonImages* pImages = FindImages(m_nType);
    if (!pImages)
        return QString();
    const char* pName = nullptr;
    if (isEnabled()) {
        // Hover wins over pressed and selected, so a selected type 7 button under the cursor shows
        // HomeOver.png, not HomePress.png.
        if (m_bHover)
            pName = pImages->pOver;
        else if (m_bPressed || m_bSelected)
            pName = pImages->pDown;
        else
            pName = pImages->pNormal;
    } else {
        pName = pImages->pDisabled;
    }
    return pName ? QString::fromLatin1(pName) : QString();
}

void CommonButton::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton) {
        // Only the left button arms a click; other presses stop here so the
        // parent never sees them either.
        pEvent->accept();
        return;
    }
    // The left-down flag is set even on a disabled button; the images only change when enabled.
    m_bLeftDown = true;
    if (isEnabled()) {
        m_bHover = false;
        m_bPressed = true;
        repaint();
    }
    QPushButton::mousePressEvent(pEvent);
}

void CommonButton::mouseReleaseEvent(QMouseEvent* pEvent)
{
    m_bLeftDown = false;
    if (isEnabled()) {
        // Hover is cleared too, so after a release over the button the Normal image (Down when
        // selected) shows until the cursor enters again.
        m_bHover = false;
        m_bPressed = false;
        repaint();
    }
    QPushButton::mouseReleaseEvent(pEvent);
}

void CommonButton::mouseMoveEvent(QMouseEvent* pEvent)
{
    // The base handler is not called: the move is consumed here and neither QPushButton nor the
    // parent handles it.
    pEvent->accept();
}

void CommonButton::enterEvent(QEvent* pEvent)
{
    if (isEnabled()) {
        m_bPressed = false;
        m_bHover = true;
        repaint();
    }
    QPushButton::enterEvent(pEvent);
}

void CommonButton::leaveEvent(QEvent* pEvent)
{
    if (isEnabled()) {
        setCursor(Qt::ArrowCursor);
        m_bPressed = false;
        m_bHover = false;
        repaint();
    }
    QPushButton::leaveEvent(pEvent);
}

void CommonButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const QRect rc(0, 0, m_nWidth, m_nHeight);
    const QString strImage = CurrentImageName();
    // No image: the caption alone, in white 20-pixel Tahoma centred over the whole button.
    if (strImage.isEmpty()) {
        if (m_strText.isEmpty())
            return;
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(20);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 255));
        painter.drawText(rc, Qt::AlignCenter, m_strText);
        return;
    }

    const QPixmap pixmap(m_pHelper->SkinPath(strImage));
    // A pixmap brush tiles from the painter origin, so an image smaller than the button repeats
    // and a larger one is cut at the right and bottom.
    painter.setBrush(QBrush(pixmap));
    painter.setPen(Qt::NoPen);
    painter.drawRect(rc);

    // Only type 9 draws its caption over the image, black when enabled and grey when disabled;
    // every other image type ignores m_strText.
    if (m_nType == 9) {
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(isEnabled() ? QColor(0, 0, 0) : QColor(156, 156, 157));
        painter.drawText(rc, Qt::AlignCenter, m_strText);
    }
}
