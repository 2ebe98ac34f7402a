/*
 * Loads and stores two settings in an INI file in the program's folder and shows them in a
 * frameless dialog with its own close button and a draggable top strip. The static helpers let
 * other code read the same file without opening the dialog.
 */
#include "widgets/OptionForm.h"

#include "widgets/CommonButton.h"

#include "app/ProgramFolder.h"

#include <QBrush>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>

const char* const COptionForm::KeyExportPath = "/config/ExportPath";
const char* const COptionForm::KeySlider = "/config/Slider";

QString COptionForm::ConfigFilePath()
{
    return QDir(tw::ProgramFolder()).filePath(QStringLiteral("config.ini"));
}

QString COptionForm::ExportPath()
{
    QString strPath;
    const QString strConfig = ConfigFilePath();
    // A missing file, or an empty or absent key, falls back to the Documents folder.
    if (QFile::exists(strConfig)) {
        QSettings settings(strConfig, QSettings::IniFormat);
        strPath = settings.value(QLatin1String(KeyExportPath), QString()).toString();
    }
    if (strPath.isEmpty())
        strPath = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return strPath;
}

COptionForm::COptionForm(QWidget* pParent)
    : QDialog(pParent)
    , m_ptDrag(0, 0)
{
    ui.setupUi(this);
    setFixedSize(590, 392);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    CommonButton* pBtnClose = new CommonButton(4, this, QString(), 38, 23);
    pBtnClose->setGeometry(width() - 39, -2, 38, 28);
    pBtnClose->setFocusPolicy(Qt::NoFocus);
    connect(pBtnClose, &QAbstractButton::clicked, this, &COptionForm::ResponeBtnClose);

    connect(ui.horizontalSlider, &QSlider::valueChanged, this, &COptionForm::ResponeSlider);

    int nThreshold = 2;
    const QString strConfig = ConfigFilePath();
    if (QFile::exists(strConfig)) {
        QSettings settings(strConfig, QSettings::IniFormat);
        // The value is read as text and converted, so text that is no number gives 0; without a
        // file the threshold stays 2.
        nThreshold = settings.value(QLatin1String(KeySlider), QStringLiteral("2")).toString().toInt();
    }

    ui.lineEdit->setText(ExportPath());
    // QSlider emits valueChanged, and so refreshes the label through ResponeSlider, only when this
    // differs from its current value.
    ui.horizontalSlider->setValue(nThreshold);
}

void COptionForm::ResponeBtnClose()
{
    {
        // The inner scope destroys this object, after sync has written both keys, before the
        // dialog closes.
        QSettings settings(ConfigFilePath(), QSettings::IniFormat);
        settings.setValue(QLatin1String(KeyExportPath), ui.lineEdit->text());
        settings.setValue(QLatin1String(KeySlider), ui.horizontalSlider->value());
        settings.sync();
    }
    close();
}

void COptionForm::ResponeBtnMin()
{
    setWindowState(Qt::WindowMinimized);
}

void COptionForm::ResponeSlider(int n)
{
    ui.label_3->setText(QStringLiteral("Minimum Large File Size: ") + QString::number(n) + QStringLiteral("MB"));
}

void COptionForm::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() == Qt::LeftButton) {
        // Offset of the cursor from the window's top-left; mouseMoveEvent drags only while its y
        // lies strictly between 0 and 28, the top strip.
        m_ptDrag = pEvent->globalPos() - frameGeometry().topLeft();
        pEvent->accept();
    }
}

void COptionForm::mouseReleaseEvent(QMouseEvent*)
{
    // (0, 0) fails the y > 0 test, so no drag happens until the next left press.
    m_ptDrag = QPoint(0, 0);
}

void COptionForm::mouseMoveEvent(QMouseEvent* pEvent)
{
    if ((pEvent->buttons() & Qt::LeftButton) && m_ptDrag.y() > 0 && m_ptDrag.y() < 28) {
        move(pEvent->globalPos() - m_ptDrag);
        pEvent->accept();
    }
}

void COptionForm::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(QBrush(QPixmap(QStringLiteral(":/Skin/MainTop.png"))));
    // Only the top 142 pixels get the tiled header image; the rest is not painted here.
    painter.drawRect(0, 0, width(), 142);
}
