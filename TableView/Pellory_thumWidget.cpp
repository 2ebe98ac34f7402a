/*
 * Shows pictures as a scroll area of fixed-size cells, each holding a picture, a checkbox and a
 * caption. CThumWidget keeps its cells in a vector and reuses them by index. HideAllCells hides
 * them, SetCell fills and shows one, and LayoutCells places the shown cells in rows and sizes the
 * container. Checkbox changes are forwarded as checkBoxClick, and the export menu emits
 * PhotoExportFile once per exported cell.
 */
#include "TableView/Pellory_thumWidget.h"

#include "app/AppHelper.h"
#include "app/Prompt.h"
#include "app/SafePath.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QStandardPaths>

namespace {

QPixmap FallbackPicture()
{
    return QPixmap(CAppHelper::Instance()->SkinPath(QStringLiteral("videoIcon.png")));
}

} // namespace

// -------------------------------------------------------------------- CThumCell

CThumCell::CThumCell(QWidget* pParent)
    : QWidget(pParent)
    , m_pPicture(nullptr)
    , m_pCheckBox(nullptr)
    , m_pCaption(nullptr)
    , m_pData(0)
{
    setFixedSize(120, 140);

    m_pPicture = new QLabel(this);
    m_pPicture->setPixmap(FallbackPicture());
    m_pPicture->setGeometry(10, 10, 100, 90);

    m_pCheckBox = new QCheckBox(this);
    m_pCheckBox->setCheckState(Qt::Unchecked);
    m_pCheckBox->setGeometry(5, 105, 13, 13);
    // stateChanged also fires when SetName unchecks a checked cell, not only on clicks.
    connect(m_pCheckBox, &QCheckBox::stateChanged, this, &CThumCell::slotcheckBoxClick);
    m_pCheckBox->setStyleSheet(QStringLiteral(
        "QCheckBox:indicator:unchecked{image: url(:Skin/unCheckNormal.png); } "
        "QCheckBox:indicator:checked{image: url(:Skin/checkNormal.png); } "));

    m_pCaption = new QLabel(this);
    m_pCaption->setGeometry(20, 100, 100, 20);
    m_pCaption->setTextFormat(Qt::PlainText);
}

void CThumCell::SetImage(const QString& strImagePath)
{
    if (strImagePath.isEmpty()) {
        m_pPicture->setPixmap(FallbackPicture());
        return;
    }
    const QImage image = CAppHelper::Instance()->ScaleImageToFit(strImagePath, 100, 90);
    if (image.isNull()) {
        m_pPicture->setPixmap(FallbackPicture());
        return;
    }
    m_pPicture->setPixmap(QPixmap::fromImage(image));
    // A narrower picture is centred by moving the label: one 60 pixels wide gives x = (100-60)/2 =
    // 20. Wider pictures leave the label where an earlier call put it.
    if (image.width() < 100)
        m_pPicture->setGeometry((100 - image.width()) / 2, 10, 100, 90);
}

void CThumCell::SetName(const QString& strName)
{
    m_strName = strName;
    // Names over 15 characters keep 12 plus "...", so a 20-character name shows as 15 characters;
    // the full name goes into the tool tips.
    const QString strCaption = strName.size() > 15 ? strName.left(12) + QStringLiteral("...") : strName;
    m_pCaption->setText(strCaption);
    m_pCaption->setToolTip(strName);
    m_pPicture->setToolTip(strName);
    // A reused cell starts unchecked for each new name.
    m_pCheckBox->setCheckState(Qt::Unchecked);
}

void CThumCell::SetData(const QString& strData, quint64 nData)
{
    m_strData = strData;
    m_pData = nData;
}

bool CThumCell::IsChecked() const
{
    return m_pCheckBox->checkState() != Qt::Unchecked;
}

void CThumCell::slotcheckBoxClick(int)
{
    emit ThumCell_checkBoxClick();
}

// ------------------------------------------------------------------ CThumWidget

CThumWidget::CThumWidget(QWidget* pParent, int nWidth, int nHeight, bool bWithMenu)
    : QScrollArea(pParent)
    , m_pContainer(nullptr)
    , m_nVisibleCount(0)
    , m_nWidth(nWidth - 20)
    , m_nHeight(nHeight)
    , m_pMenu(nullptr)
    , m_pActionExportSelected(nullptr)
    , m_pActionExportAll(nullptr)
{
    // Created without a parent; setWidget makes the scroll area its owner.
    m_pContainer = new QWidget();
    m_pContainer->setAutoFillBackground(true);
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(255, 255, 255, 255)));
    m_pContainer->setPalette(palette);
    // m_nWidth is the given width minus 20, so 800 gives a 780-pixel container.
    m_pContainer->setFixedSize(m_nWidth, m_nHeight);
    setWidget(m_pContainer);

    if (bWithMenu) {
        m_pMenu = new QMenu(this);
        m_pActionExportSelected = m_pMenu->addAction(QStringLiteral("Export Selected File(s)"));
        m_pActionExportAll = m_pMenu->addAction(QStringLiteral("Export All Files"));
        connect(m_pActionExportSelected, &QAction::triggered, this, &CThumWidget::ReponePhotoMenuSelected);
        connect(m_pActionExportAll, &QAction::triggered, this, &CThumWidget::ReponePhotoMenuAll);
    }
}

CThumCell* CThumWidget::Cell(int nIndex) const
{
    // An out-of-range index gives null, which every accessor below turns into an empty or zero
    // result.
    if (nIndex < 0 || nIndex >= CellCount())
        return nullptr;
    return m_vecCells[static_cast<size_t>(nIndex)];
}

void CThumWidget::HideAllCells()
{
    // Cells are hidden, not deleted, so the next fill reuses them.
    m_nVisibleCount = 0;
    for (CThumCell* pCell : m_vecCells)
        pCell->hide();
}

void CThumWidget::SetCell(const QString& strImagePath, const QString& strName, int nIndex,
                          const QString& strSourcePath)
{
    // An index with no cell appends one at CellCount(), not at nIndex: with three cells, index 5
    // creates cell 3.
    CThumCell* pCell = (nIndex >= 0) ? Cell(nIndex) : nullptr;
    if (!pCell) {
        pCell = new CThumCell(m_pContainer);
        m_vecCells.push_back(pCell);
        connect(pCell, &CThumCell::ThumCell_checkBoxClick, this, &CThumWidget::UFSlotListViewCheckBox);
    }
    // The count grows with every call since HideAllCells, including repeat calls on the same
    // index.
    ++m_nVisibleCount;
    pCell->SetImage(strImagePath);
    pCell->SetName(strName);
    pCell->show();
    pCell->SetSourcePath(strSourcePath);
}

void CThumWidget::SetCellData(const QString& strData, quint64 nData, int nIndex, const QString& strSourcePath)
{
    CThumCell* pCell = Cell(nIndex);
    if (!pCell)
        return;
    pCell->SetData(strData, nData);
    pCell->SetSourcePath(strSourcePath);
}

void CThumWidget::LayoutCells(bool bFlag)
{
    int x = 10;
    int y = 10;
    const int nLimit = bFlag ? m_nWidth - 50 : m_nWidth;
    for (int i = 0; i < CellCount(); ++i) {
        CThumCell* pCell = m_vecCells[static_cast<size_t>(i)];
        if (pCell->isHidden())
            continue;
        // Every index after 0 steps 150 pixels right, so with cell 0 hidden the first shown cell
        // sits at x 160.
        if (i > 0) {
            x += 150;
            // With limit 780, x runs 10, 160, … 760; the next step, to 910, wraps back to x 10 one
            // row of 140 lower.
            if (x >= nLimit) {
                x = 10;
                y += 140;
            }
        }
        pCell->setGeometry(x, y, 110, 95);
    }
    // With bFlag set and the last row's top above m_nHeight - 10, the container keeps the full
    // height; otherwise its height becomes the last row's top plus 160.
    if (bFlag && y < m_nHeight - 10)
        m_pContainer->setFixedSize(m_nWidth, m_nHeight);
    else
        m_pContainer->setFixedSize(m_nWidth, y + 160);
}

bool CThumWidget::IsCellChecked(int nIndex) const
{
    const CThumCell* pCell = Cell(nIndex);
    return pCell ? pCell->IsChecked() : false;
}

QString CThumWidget::CellName(int nIndex) const
{
    const CThumCell* pCell = Cell(nIndex);
    return pCell ? pCell->Name() : QString();
}

QString CThumWidget::CellDataText(int nIndex) const
{
    const CThumCell* pCell = Cell(nIndex);
    return pCell ? pCell->DataText() : QString();
}

quint64 CThumWidget::CellDataValue(int nIndex) const
{
    const CThumCell* pCell = Cell(nIndex);
    return pCell ? pCell->DataValue() : 0;
}

void CThumWidget::contextMenuEvent(QContextMenuEvent* pEvent)
{
    if (m_pMenu)
        m_pMenu->exec(pEvent->globalPos());
}

QString CThumWidget::ChooseExportFolder()
{
    const QString chosen = amd::Prompt()->ChooseFolder(
        this, tr("Open Directory"), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (chosen.isEmpty())
        return QString();
    QString problem;
    // An empty result from MakeExportFolder means failure; its problem text is shown and the
    // export stops.
    if (amd::MakeExportFolder(chosen, QString(), &problem).isEmpty()) {
        amd::Prompt()->Warn(this, tr("Export"), problem);
        return QString();
    }
    return chosen;
}

void CThumWidget::UFSlotListViewCheckBox()
{
    emit checkBoxClick();
}

void CThumWidget::ReponePhotoMenuSelected(bool)
{
    ExportPhotos(true);
}

void CThumWidget::ReponePhotoMenuAll(bool)
{
    ExportPhotos(false);
}

void CThumWidget::ExportPhotos(bool bCheckedOnly)
{
    QString strFolder = ChooseExportFolder();
    if (strFolder.isEmpty())
        return;
    // A '/' is added unless the path already ends in a separator, so the file name can be appended
    // directly.
    if (!strFolder.endsWith(QLatin1Char('\\')) && !strFolder.endsWith(QLatin1Char('/')))
        strFolder += QLatin1Char('/');
    // Walks only the first m_nVisibleCount cells, also bounded by the vector's size.
    for (int i = 0; i < m_nVisibleCount && i < CellCount(); ++i) {
        const CThumCell* pCell = m_vecCells[static_cast<size_t>(i)];
        if (bCheckedOnly && !pCell->IsChecked())
            continue;
        // Nothing is copied here; each cell yields one signal carrying its source path and the
        // folder joined with its name passed through SafePathComponent.
        emit PhotoExportFile(pCell->SourcePath(), strFolder + amd::SafePathComponent(pCell->Name()));
    }
}
