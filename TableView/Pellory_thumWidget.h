#pragma once
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <vector>

#include "widgets/KeyRelease.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;

// One cell of the photo grid: a thumbnail, a check box and a short caption.
class CThumCell : public QWidget
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    explicit CThumCell(QWidget* pParent);

    void SetImage(const QString& strImagePath);
    // Stores the name, shows it (cut to 12 characters and "..." when longer
    // than 15) and unticks the box.
    void SetName(const QString& strName);
    QString Name() const { return m_strName; }
    void SetSourcePath(const QString& strPath) { m_strSourcePath = strPath; }
    QString SourcePath() const { return m_strSourcePath; }
    void SetData(const QString& strData, quint64 nData);
    QString DataText() const { return m_strData; }
    quint64 DataValue() const { return m_pData; }
    bool IsChecked() const;

    QLabel* Picture() const { return m_pPicture; }
    QCheckBox* CheckBox() const { return m_pCheckBox; }
    QLabel* Caption() const { return m_pCaption; }

signals:
    void ThumCell_checkBoxClick();

private slots:
    void slotcheckBoxClick(int state);

private:
    QLabel* m_pPicture;
    QCheckBox* m_pCheckBox;
    QLabel* m_pCaption;
    QString m_strName;
    QString m_strData;
    quint64 m_pData;
    QString m_strSourcePath;
};

// Scrollable grid of photo thumbnails.  Cells are reused between fillings:
// HideAllCells(), then SetCell() for indices 0, 1, 2, ..., then
// LayoutCells().  With a menu, a right click offers to export the ticked
// photos or all of them: the grid asks for a folder and emits
// PhotoExportFile(source, folder + name) per photo; the owner copies.
class CThumWidget : public QScrollArea
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    CThumWidget(QWidget* pParent, int nWidth, int nHeight, bool bWithMenu);

    void HideAllCells();
    void SetCell(const QString& strImagePath, const QString& strName, int nIndex, const QString& strSourcePath);
    void SetCellData(const QString& strData, quint64 nData, int nIndex, const QString& strSourcePath);
    void LayoutCells(bool bFlag);
    int VisibleCount() const { return m_nVisibleCount; }
    bool IsCellChecked(int nIndex) const;
    QString CellName(int nIndex) const;
    QString CellDataText(int nIndex) const;
    quint64 CellDataValue(int nIndex) const;

    int CellCount() const { return static_cast<int>(m_vecCells.size()); }
    CThumCell* Cell(int nIndex) const;
    QWidget* Container() const { return m_pContainer; }
    QMenu* Menu() const { return m_pMenu; }
    QAction* ActionExportSelected() const { return m_pActionExportSelected; }
    QAction* ActionExportAll() const { return m_pActionExportAll; }

signals:
    void checkBoxClick();
    void PhotoExportFile(QString strSrcPath, QString strDestPath);

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    // Asks the user for the destination folder; an empty text when cancelled.
    virtual QString ChooseExportFolder();

private slots:
    void UFSlotListViewCheckBox();
    void ReponePhotoMenuSelected(bool);
    void ReponePhotoMenuAll(bool);

private:
    void ExportPhotos(bool bCheckedOnly);

    QWidget* m_pContainer;
    std::vector<CThumCell*> m_vecCells;
    int m_nVisibleCount;
    int m_nWidth;
    int m_nHeight;
    QMenu* m_pMenu;
    QAction* m_pActionExportSelected;
    QAction* m_pActionExportAll;
};
