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
        Ui_TarnwickDiskManager::setupUi(frame_DiskManager);
        Ui_TarnwickOneClickCopy::setupUi(frame_OneClickCopy);
        Ui_TarnwickAppCleaner::setupUi(frame_AppCleaner);
        Ui_TarnwickFindLargeFiles::setupUi(frame_FindLargeFiles);
        Ui_TarnwickSystemClean::setupUi(frame_SystemClean);
        Ui_TarnwickPrivacyClean::setupUi(frame_PrivacyClean);
    }
    // Once the pages are set up.
    void retranslateUi(QDialog* window)
    {
        Ui_TarnwickWindow::retranslateUi(window);
        Ui_TarnwickDiskManager::retranslateUi(frame_DiskManager);
        Ui_TarnwickOneClickCopy::retranslateUi(frame_OneClickCopy);
        Ui_TarnwickAppCleaner::retranslateUi(frame_AppCleaner);
        Ui_TarnwickFindLargeFiles::retranslateUi(frame_FindLargeFiles);
        Ui_TarnwickSystemClean::retranslateUi(frame_SystemClean);
        Ui_TarnwickPrivacyClean::retranslateUi(frame_PrivacyClean);
    }
};
