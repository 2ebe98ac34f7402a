#pragma once
// The main window's form class: the window itself (chrome, Device Status
// page and the frames of the other pages) and, one generated form each,
// what those frames hold. setupUi makes all of it; a window that shows
// itself before its pages are wanted runs setupWindow first and setupPages
// after its first paint. Either way the members come out in the order they
// are declared, and every text is the form's to translate.

#include "ui_TarnwickAppCleaner.h"
#include "ui_TarnwickDiskManager.h"
#include "ui_TarnwickFindLargeFiles.h"
#include "ui_TarnwickOneClickCopy.h"
#include "ui_TarnwickPrivacyClean.h"
#include "ui_TarnwickSystemClean.h"
#include "ui_TarnwickWindow.h"

class Ui_TarnwickClass : public Ui_TarnwickWindow,
                         public Ui_TarnwickDiskManager,
                         public Ui_TarnwickOneClickCopy,
                         public Ui_TarnwickAppCleaner,
                         public Ui_TarnwickFindLargeFiles,
                         public Ui_TarnwickSystemClean,
                         public Ui_TarnwickPrivacyClean {
public:
    void setupUi(QDialog* window)
    {
        setupWindow(window);
        setupPages();
    }
    void setupWindow(QDialog* window) { Ui_TarnwickWindow::setupUi(window); }
    void setupPages()
    {
        ForEachPage([](auto& page, QFrame* frame) { page.setupUi(frame); });
    }
    // Once the pages are set up.
    void retranslateUi(QDialog* window)
    {
        Ui_TarnwickWindow::retranslateUi(window);
        ForEachPage([](auto& page, QFrame* frame) { page.retranslateUi(frame); });
    }

private:
    // Each page's form with the window's frame it fills, in member order.
    template <typename Step>
    void ForEachPage(Step step)
    {
        step(static_cast<Ui_TarnwickDiskManager&>(*this), frame_DiskManager);
        step(static_cast<Ui_TarnwickOneClickCopy&>(*this), frame_OneClickCopy);
        step(static_cast<Ui_TarnwickAppCleaner&>(*this), frame_AppCleaner);
        step(static_cast<Ui_TarnwickFindLargeFiles&>(*this), frame_FindLargeFiles);
        step(static_cast<Ui_TarnwickSystemClean&>(*this), frame_SystemClean);
        step(static_cast<Ui_TarnwickPrivacyClean&>(*this), frame_PrivacyClean);
    }
};
