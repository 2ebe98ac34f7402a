#include "app/Prompt.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QMessageBox>

namespace amd {

IPrompt::~IPrompt() = default;

QString IPrompt::ChooseFile(QWidget* parent, const QString& title, const QString& start, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, start, filter);
}

QString FitMessageText(const QString& text, const QFontMetrics& metrics, int maxWidth)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QStringList words = line.split(QLatin1Char(' '));
        for (QString& word : words) {
            if (metrics.horizontalAdvance(word) > maxWidth)
                word = metrics.elidedText(word, Qt::ElideMiddle, maxWidth);
        }
        line = words.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

// Texts often carry names from the device or its backup: they are shown as
// they are, never read as markup. A box wraps its text between words only:
// a path or a name wider than the box may be is cut in its middle, so that
// the box stays on the screen (the toolkit's own limit on its width).
int PlainWarning(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(QMessageBox::Warning, title, QString(), buttons, parent);
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    const int boxLimit = screenWidth <= 1024 ? screenWidth : qMin(screenWidth - 480, 1000);
    // What the box's icon and margins take beside its text.
    constexpr int kBeside = 160;
    box.setText(FitMessageText(text, box.fontMetrics(), qMax(200, boxLimit - kBeside)));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec();
}

} // namespace

bool CDefaultPrompt::Confirm(QWidget* parent, const QString& title, const QString& text)
{
    return PlainWarning(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Cancel;
}

void CDefaultPrompt::Warn(QWidget* parent, const QString& title, const QString& text)
{
    PlainWarning(parent, title, text, QMessageBox::Ok);
}

QString CDefaultPrompt::ChooseFolder(QWidget* parent, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

namespace {
CDefaultPrompt g_defaultPrompt;
IPrompt* g_prompt = nullptr;
} // namespace

IPrompt* Prompt()
{
    return g_prompt ? g_prompt : &g_defaultPrompt;
}

void SetPrompt(IPrompt* prompt)
{
    g_prompt = prompt;
}

} // namespace amd
