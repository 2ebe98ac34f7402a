#include "widgets/OptionForm.h"

#include "widgets/CommonButton.h"

#include <QBrush>
#include <QCoreApplication>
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
    QString strDir = qEnvironmentVariable("TARNWICK_CONFIG_DIR");
    if (strDir.isEmpty())
        strDir = QCoreApplication::applicationDirPath();
    return QDir(strDir).filePath(QStringLiteral("config.ini"));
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
    QString strExportPath;
    const QString strConfig = ConfigFilePath();
    if (QFile::exists(strConfig)) {
        QSettings settings(strConfig, QSettings::IniFormat);
        strExportPath = settings.value(QLatin1String(KeyExportPath), QString()).toString();
        nThreshold = settings.value(QLatin1String(KeySlider), QStringLiteral("2")).toString().toInt();
    }
    if (strExportPath.isEmpty())
        strExportPath = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);

    ui.lineEdit->setText(strExportPath);
    ui.horizontalSlider->setValue(nThreshold);
}

void COptionForm::ResponeBtnClose()
{
    {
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
        m_ptDrag = pEvent->globalPos() - frameGeometry().topLeft();
        pEvent->accept();
    }
}

void COptionForm::mouseReleaseEvent(QMouseEvent*)
{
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
    painter.drawRect(0, 0, width(), 142);
}
