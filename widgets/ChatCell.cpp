/*
 * Builds the cells of a chat view. CChatCell cuts a message into pieces of at most 30 UTF-16
 * units, escapes them as HTML and joins them with "<br>". It hands that markup to its
 * CMessagePanel, which measures it to choose a bubble height, and the cell then sizes itself and
 * the panel to that height. The panel paints a received or sent bubble skin stretched from its
 * middle rows, and shows the time, the text and a 90x90 picture as child labels. SetSide resets
 * the heights that SetText and SetImage set, so it has to be called before them.
 */
#include "widgets/ChatCell.h"

#include "app/AppHelper.h"
#include "app/Picture.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace {

// Counted in UTF-16 units, not in visible characters.
const int kWrapUnits = 30;
// Equal to the received bubble skin's height, so a short message still shows the whole skin.
const int kMinBubbleHeight = 98;

QString UnescapeForMeasure(QString strPiece)
{
    // Undo QString::toHtmlEscaped so that a piece is measured as it shows.
    strPiece.replace(QLatin1String("&lt;"), QLatin1String("<"));
    strPiece.replace(QLatin1String("&gt;"), QLatin1String(">"));
    strPiece.replace(QLatin1String("&quot;"), QLatin1String("\""));
    // "&amp;" is undone last, so an escaped literal "&lt;" (sent as "&amp;lt;") measures as "&lt;"
    // and not as "<".
    strPiece.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return strPiece;
}

} // namespace

// ---------------------------------------------------------------- CMessagePanel

CMessagePanel::CMessagePanel(QWidget* pParent)
    : QWidget(pParent)
    , m_bReceived(true)
    , m_pTimeLabel(nullptr)
    , m_pTextLabel(nullptr)
    , m_pImageLabel(nullptr)
    , m_nHeight(kMinBubbleHeight)
{
    setAttribute(Qt::WA_TranslucentBackground);
    const QFont font = CAppHelper::Instance()->MakeTahomaFont(false, 9);

    m_pTimeLabel = new QLabel(this);
    m_pTimeLabel->setGeometry(20, 0, 200, 20);
    m_pTimeLabel->hide();
    m_pTimeLabel->setFont(font);
    // The time is always shown as plain text, never read as markup.
    m_pTimeLabel->setTextFormat(Qt::PlainText);

    m_pTextLabel = new QLabel(this);
    m_pTextLabel->setWordWrap(true);
    m_pTextLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_pTextLabel->setGeometry(30, 25, 200, 120);
    m_pTextLabel->setFont(font);
    // The text arrives escaped with "<br>" breaks: always read it as markup.
    m_pTextLabel->setTextFormat(Qt::RichText);

    m_pImageLabel = new QLabel(this);
    m_pImageLabel->setGeometry(30, 25, 90, 90);
}

void CMessagePanel::SetSide(bool bReceived)
{
    m_bReceived = bReceived;
}

void CMessagePanel::Clear()
{
    m_pTextLabel->setText(QString());
    m_pTextLabel->hide();
    m_pImageLabel->hide();
}

void CMessagePanel::SetTime(const QString& strTime)
{
    m_pTimeLabel->show();
    m_pTimeLabel->setText(strTime);
}

int CMessagePanel::SetText(const QString& strHtml)
{
    m_pTextLabel->show();
    m_pTextLabel->setText(strHtml);

    const QFontMetrics metrics(CAppHelper::Instance()->MakeTahomaFont(false, 9));
    float fSum = 0.0f;
    // Each "<br>" piece counts as width/200 lines, and one narrower than 200 pixels counts as a
    // full line: widths 150 and 450 give 1 + 2.25 = 3.25.
    const QStringList pieces = strHtml.split(QStringLiteral("<br>"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString& strPiece : pieces) {
        int nWidth = metrics.horizontalAdvance(UnescapeForMeasure(strPiece));
        if (nWidth < 200)
            nWidth = 200;
        fSum += nWidth / 200.0f;
    }
    // One more line is added when the fraction is above one half: 3.6 becomes 4.6, which gives
    // 4.6*20+8 = 100 pixels; 3.25 stays and gives 73, which is raised to 98.
    if (fSum + 0.5f > static_cast<float>(static_cast<int>(fSum)) + 1.0f)
        fSum += 1.0f;

    int nHeight = static_cast<int>(fSum * 20.0f + 8.0f);
    if (nHeight < kMinBubbleHeight)
        nHeight = kMinBubbleHeight;
    m_nHeight = nHeight;
    // The text label grows to the full bubble height so that wrapped lines are not clipped.
    m_pTextLabel->setGeometry(30, 25, 200, m_nHeight);
    return m_nHeight;
}

void CMessagePanel::SetImage(const QString& strPath)
{
    // An empty path keeps the picture label as it was, which is hidden after Clear.
    if (strPath.isEmpty())
        return;
    // Decoded with a 90x90 hint and then forced to exactly 90x90, ignoring the aspect ratio.
    const QImage image =
        tw::DecodePicture(strPath, QSize(90, 90)).scaled(90, 90, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    m_pImageLabel->setPixmap(QPixmap::fromImage(image));
    m_pImageLabel->show();
}

void CMessagePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    const QPixmap bubble(m_bReceived ? QStringLiteral(":/Skin/ChatReviceBg.png")
                                     : QStringLiteral(":/Skin/ChatSendBg.png"));
    const int w = m_bReceived ? 243 : 244;
    const int h = m_bReceived ? 98 : 85;
    const int half = h / 2;
    const int H = m_nHeight;

    // Three slices: the top half, two middle rows stretched over H - h + 2, and the bottom half.
    // Received with H 138 gives top 0–49, middle from y 48 for 42 rows, and bottom from y 89.
    painter.drawPixmap(QRect(0, 0, w, half), bubble, QRect(0, 0, w, half));
    painter.drawPixmap(QRect(0, half - 1, w, H - h + 2), bubble, QRect(0, half - 1, w, 2));
    painter.drawPixmap(QRect(0, H - half, w, half), bubble, QRect(0, half, w, half));
}

// -------------------------------------------------------------------- CChatCell

CChatCell::CChatCell(QWidget* pParent)
    : QWidget(pParent)
    , m_nHeight(100)
    , m_bReceived(true)
    , m_pAvatarLabel(nullptr)
    , m_pPanel(nullptr)
{
    setFixedSize(281, 100);
    m_pPanel = new CMessagePanel(this);
    setAttribute(Qt::WA_TranslucentBackground);
    m_pAvatarLabel = new QLabel(this);
    m_pAvatarLabel->setGeometry(0, 0, 20, 20);
}

// Compared verbatim in WrapText and SetText; this text is neither cut nor escaped.
QString CChatCell::UnsavedFileMarker()
{
    return QStringLiteral("<font color=#FF0000>Unsaved File</font>");
}

void CChatCell::Clear()
{
    m_pPanel->Clear();
}

void CChatCell::SetSide(bool bReceived)
{
    m_bReceived = bReceived;
    m_pPanel->SetSide(bReceived);
    if (bReceived) {
        m_pPanel->setGeometry(0, 0, 244, 85);
        m_pPanel->setFixedSize(244, 98);
        setFixedSize(281, 100);
        m_nHeight = 100;
    } else {
        m_pPanel->setGeometry(0, 0, 243, 98);
        m_pPanel->setFixedSize(243, 85);
        setFixedSize(281, 87);
        m_nHeight = 87;
    }
}

void CChatCell::SetTime(const QString& strTime)
{
    m_pPanel->SetTime(strTime);
}

QStringList CChatCell::WrapPieces(const QString& strText, int nUnits)
{
    QStringList pieces;
    // The sender's own line breaks end pieces as the cut does.
    for (const QString& strLine : strText.split(QLatin1Char('\n'))) {
        if (strLine.isEmpty()) {
            pieces.append(QString());
            continue;
        }
        int nPos = 0;
        const int nLength = strLine.size();
        while (nPos < nLength) {
            int nCount = qMin(nUnits, nLength - nPos);
            const int nEnd = nPos + nCount;
            // A surrogate pair is never split: if a high surrogate would end the piece, the piece
            // is one unit shorter and the pair starts the next one.
            if (nEnd < nLength && nCount > 1 && strLine.at(nEnd - 1).isHighSurrogate()
                && strLine.at(nEnd).isLowSurrogate())
                --nCount;
            pieces.append(strLine.mid(nPos, nCount));
            nPos += nCount;
        }
    }
    return pieces;
}

QString CChatCell::JoinPieces(const QStringList& pieces, const QString& strText, int nUnits, const QString& br)
{
    QString strResult = pieces.join(br);
    // The trailing break depends only on the total length: a 30-unit text gets one piece plus
    // "<br>", which the panel's split counts as an extra 200-pixel line.
    if (strText.size() >= nUnits)
        strResult += br;
    return strResult;
}

QString CChatCell::WrapText(const QString& strText)
{
    if (strText == UnsavedFileMarker())
        return strText;
    return JoinPieces(WrapPieces(strText, kWrapUnits), strText, kWrapUnits, QStringLiteral("<br>"));
}

void CChatCell::SetText(const QString& strText)
{
    // Message texts come from a backup: escape them so that every character
    // shows as sent, and only our own breaks are markup.
    QString strHtml;
    if (strText == UnsavedFileMarker()) {
        strHtml = strText;
    } else {
        QStringList pieces = WrapPieces(strText, kWrapUnits);
        // Escaping happens after cutting, so the cut counts the sender's characters and no entity
        // is split across a break.
        for (QString& strPiece : pieces)
            strPiece = strPiece.toHtmlEscaped();
        strHtml = JoinPieces(pieces, strText, kWrapUnits, QStringLiteral("<br>"));
    }

    const int nHeight = m_pPanel->SetText(strHtml);
    // The panel is 241 wide on both sides; the cell adds 40 pixels for the avatar.
    m_pPanel->setFixedSize(241, nHeight);
    setFixedSize(281, nHeight);
    m_nHeight = nHeight;
}

void CChatCell::PlaceAvatar()
{
    // The avatar is centred 1 pixel above the middle: a 100-high cell puts it at y 29, at x 0 when
    // received or at width minus 40 when sent.
    m_pAvatarLabel->setGeometry(0, (height() - 42) / 2, 40, 40);
    if (!m_bReceived)
        m_pAvatarLabel->setGeometry(width() - 40, (height() - 42) / 2, 40, 40);
}

void CChatCell::SetAvatar(const QImage* pImage)
{
    QImage image;
    if (pImage)
        image = *pImage;
    else
        image = QImage(CAppHelper::Instance()->SkinPath(QStringLiteral("ContactIcon.PNG")));
    m_pAvatarLabel->setPixmap(QPixmap::fromImage(image.scaled(35, 35, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    PlaceAvatar();
}

void CChatCell::SetImage(const QString& strPath)
{
    // Picture messages have a fixed height of 133 whatever the picture size.
    m_nHeight = 133;
    m_pPanel->SetImage(strPath);
    m_pPanel->setFixedSize(241, 133);
    setFixedSize(281, 133);
    PlaceAvatar();
}

void CChatCell::SetAvatarFile(const QString& strPath)
{
    const QImage image = tw::DecodePicture(strPath, QSize(35, 35));
    m_pAvatarLabel->setPixmap(QPixmap::fromImage(image.scaled(35, 35, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    // The avatar is placed on the right whatever the side, as it is for sent messages.
    m_pAvatarLabel->setGeometry(width() - 40, (height() - 42) / 2, 40, 40);
}

void CChatCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRect(0, 0, width(), height()), QColor(59, 59, 59));
}
