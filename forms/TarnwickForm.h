#pragma once
// The main window's form: the window itself (chrome, Device Status page and
// the frames of the other pages) and, one form each, what those frames hold.
// setupUi makes all of it at once; a window that shows itself before its
// pages are wanted makes the window first and the pages after its first
// paint. Either way the members come out in the same order and the widgets
// are made in that order.

#include "ui_Tarnwick.h"
#include "ui_TarnwickAppCleaner.h"
#include "ui_TarnwickDiskManager.h"
#include "ui_TarnwickFindLargeFiles.h"
#include "ui_TarnwickOneClickCopy.h"
#include "ui_TarnwickPrivacyClean.h"
#include "ui_TarnwickSystemClean.h"

class TarnwickForm : public Ui_TarnwickClass,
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
    void setupWindow(QDialog* window) { Ui_TarnwickClass::setupUi(window); }
    void setupPages()
    {
        Ui_TarnwickDiskManager::setupUi(frame_DiskManager);
        Ui_TarnwickOneClickCopy::setupUi(frame_OneClickCopy);
        Ui_TarnwickAppCleaner::setupUi(frame_AppCleaner);
        Ui_TarnwickFindLargeFiles::setupUi(frame_FindLargeFiles);
        Ui_TarnwickSystemClean::setupUi(frame_SystemClean);
        Ui_TarnwickPrivacyClean::setupUi(frame_PrivacyClean);
    }
};
