#include "app/Prompt.h"

#include <QFileDialog>
#include <QMessageBox>

namespace amd {

IPrompt::~IPrompt() = default;

QString IPrompt::ChooseFile(QWidget* parent, const QString& title, const QString& start, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, start, filter);
}

namespace {

// Texts often carry names from the device or its backup: they are shown as
// they are, never read as markup.
int PlainWarning(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(QMessageBox::Warning, title, text, buttons, parent);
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
