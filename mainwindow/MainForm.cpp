#include "mainwindow/MainForm.h"
namespace amd {
CMainForm::CMainForm(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("Tarnwick")); }
CMainForm::~CMainForm() = default;
}  // namespace amd
