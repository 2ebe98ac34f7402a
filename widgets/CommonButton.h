#pragma once
#include <QPushButton>
#include <QString>

class CAppHelper;

// The program's image button.  The image comes from the button type (fixed at
// construction) and its state: Over while hovered, Down while pressed or
// selected, Normal otherwise, Disabled when disabled.  Images are loaded from
// the skin resources on every paint and tiled from the top-left corner.
// Users react to QAbstractButton::clicked().
class CommonButton : public QPushButton
{
    Q_OBJECT
public:
    CommonButton(int nType, QWidget* pParent, const QString& strText, int nWidth, int nHeight);

    void SetSelected(bool bSelected);
    bool IsSelected() const { return m_bSelected; }
    bool IsLeftDown() const { return m_bLeftDown; }
    int Type() const { return m_nType; }

    // The skin image name the button paints in its current state, or an empty
    // text when it paints no image (caption only).
    QString CurrentImageName() const;

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void enterEvent(QEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    int m_nType;
    bool m_bHover;
    bool m_bPressed;
    bool m_bLeftDown;
    bool m_bSelected;
    QString m_strText;
    CAppHelper* m_pHelper;
    int m_nWidth;
    int m_nHeight;
};
