#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

#include "widgets/KeyRelease.h"

class QImage;
class QLabel;

// The speech bubble of one chat row: time line, text and optional picture.
// It paints a three-slice bubble image stretched to the height that
// SetText() computes from the text's line pieces.
class CMessagePanel : public QWidget
{
    TW_SWALLOW_KEY_RELEASE
public:
    explicit CMessagePanel(QWidget* pParent);

    void SetSide(bool bReceived);
    void Clear();
    void SetTime(const QString& strTime);
    // strHtml: pieces separated by "<br>", each already escaped (see
    // CChatCell::SetText).  Returns the bubble height.
    int SetText(const QString& strHtml);
    void SetImage(const QString& strPath);

    int BubbleHeight() const { return m_nHeight; }
    QLabel* TimeLabel() const { return m_pTimeLabel; }
    QLabel* TextLabel() const { return m_pTextLabel; }
    QLabel* ImageLabel() const { return m_pImageLabel; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    bool m_bReceived;
    QLabel* m_pTimeLabel;
    QLabel* m_pTextLabel;
    QLabel* m_pImageLabel;
    int m_nHeight;
};

// One row of the message viewer: a bubble and an avatar.  Received messages
// sit at the left without an avatar, sent ones carry the avatar at the right.
// The cell's height follows its text, so the viewer stacks rows by GetHeight().
class CChatCell : public QWidget
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    explicit CChatCell(QWidget* pParent);

    void Clear();
    int GetHeight() const { return m_nHeight; }
    void SetSide(bool bReceived);
    void SetTime(const QString& strTime);
    // strText is plain text from a backup; it is shown character for
    // character (markup in it is not interpreted).  The one exception is the
    // program's own unsaved-file marker UnsavedFileMarker().
    void SetText(const QString& strText);
    void SetAvatar(const QImage* pImage);
    void SetImage(const QString& strPath);
    void SetAvatarFile(const QString& strPath);

    // Cuts a text longer than 29 UTF-16 units into pieces of 30 units, each
    // followed by "<br>"; a piece never ends between the two halves of a
    // surrogate pair (such a piece is one unit shorter). A line break of
    // the text itself ends a piece too, and becomes a "<br>".
    static QString WrapText(const QString& strText);
    static QString UnsavedFileMarker();
    // The pieces of a text cut as WrapText cuts it, nUnits at most each:
    // each of its lines (an empty one is an empty piece) cut from its
    // start.
    static QStringList WrapPieces(const QString& strText, int nUnits);
    // The pieces joined by br, and br after the last one too when the
    // text has nUnits or more (a wrapped text always ends with a break).
    static QString JoinPieces(const QStringList& pieces, const QString& strText, int nUnits, const QString& br);

    CMessagePanel* Panel() const { return m_pPanel; }
    QLabel* AvatarLabel() const { return m_pAvatarLabel; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    void PlaceAvatar();

    int m_nHeight;
    bool m_bReceived;
    QLabel* m_pAvatarLabel;
    CMessagePanel* m_pPanel;
};
