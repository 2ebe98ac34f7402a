#pragma once
#include <QDialog>
#include <QPoint>

#include "widgets/KeyRelease.h"
#include "ui_OptionForm.h"

// The settings dialog: the export folder and the large-file threshold.  It
// reads "config.ini" when it opens and writes both keys back only when the
// user closes it with its close button; Escape closes it without saving.
//
// The settings file lives in the program's folder (app/ProgramFolder.h);
// everything that reads the settings goes through ConfigFilePath().
class COptionForm : public QDialog
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    explicit COptionForm(QWidget* pParent);

    // Full path of "config.ini".
    static QString ConfigFilePath();
    // The folder exports go below: "ExportPath" of the settings, else the
    // user's Documents folder.
    static QString ExportPath();

    static const char* const KeyExportPath; // "/config/ExportPath"
    static const char* const KeySlider;     // "/config/Slider"

    // The generated form, for the owner and tests.
    Ui_OptionFormClass& Form() { return ui; }

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private slots:
    void ResponeBtnClose();
    void ResponeBtnMin();
    void ResponeSlider(int n);

private:
    QPoint m_ptDrag;
    Ui_OptionFormClass ui;
};
