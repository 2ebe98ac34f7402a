#include "app/Prompt.h"

#include <QFileDialog>
#include <QMessageBox>

namespace amd {

IPrompt::~IPrompt() = default;

QString IPrompt::ChooseFile(QWidget* parent, const QString& title, const QString& start, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, start, filter);
}

bool CDefaultPrompt::Confirm(QWidget* parent, const QString& title, const QString& text)
{
    const int answer = QMessageBox::warning(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                            QMessageBox::Ok);
    return answer != QMessageBox::Cancel;
}

void CDefaultPrompt::Warn(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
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
