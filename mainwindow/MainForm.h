#pragma once
#include <QDialog>
namespace amd {
// The main window; the window issues complete it.
class CMainForm : public QDialog {
    Q_OBJECT
public:
    explicit CMainForm(QWidget* parent = nullptr);
    ~CMainForm() override;
};
}  // namespace amd
