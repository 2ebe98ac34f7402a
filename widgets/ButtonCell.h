#pragma once
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "widgets/KeyRelease.h"

class CAppHelper;
class QMovie;

// Image button for one privacy data category (types 1 to 8) with a busy
// animation and a count suffix.  Any mouse release on an enabled button
// selects it and emits signalsClick(type).
class CButtonCell : public QPushButton
{
    Q_OBJECT
public:
    CButtonCell(int nType, QWidget* pParent);
    ~CButtonCell() override;

    void SetSelected(bool bSelected);
    bool IsSelected() const { return m_bSelected; }
    void SetEnabledState(bool bEnabled);
    void SelectType(int nType);
    void AppendCount(const QString& strCount);
    void ShowBusy(bool bShow);

    QString Caption() const { return m_strText; }
    QLabel* BusyLabel() const { return m_pBusyLabel; }
    // The skin image name painted in the current state.
    QString CurrentImageName() const;

signals:
    void signalsClick(int nType);

protected:
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    int m_nType;
    CAppHelper* m_pHelper;
    int m_nWidth;
    int m_nHeight;
    bool m_bSelected;
    QString m_strText;
    QMovie* m_pMovie;
    QLabel* m_pBusyLabel;
};

// A label that paints itself with an image tiled from its top-left corner.
// The image path is used as given (no skin prefix).
class DisplayProgress : public QLabel
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    DisplayProgress(int nWidth, int nHeight, const QString& strImagePath, QWidget* pParent);

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    int m_nWidth;
    int m_nHeight;
    QString m_strImagePath;
};

// A label that reports any mouse release with signalsClick().
class CLinkLabel : public QLabel
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    explicit CLinkLabel(QWidget* pParent);

signals:
    void signalsClick();

protected:
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
};
