#pragma once
// What the window's page files need of the other parts of the program.

#include "app/AppHelper.h"
#include "device/AfcService.h"
#include "device/BaseInfo.h"
#include "device/CFConvert.h"
#include "device/DeviceCallBack.h"
#include "device/DeviceManager.h"
#include "app/Prompt.h"
#include "TableView/Pellory_abstractTableWidget.h"
#include "widgets/CommonButton.h"
#include "widgets/WaitOper.h"
#include "workers/ExportFile.h"
#include "workers/FileOperThreads.h"
#include "app/SafePath.h"
#include "workers/ScanAppCleanerThread.h"
#include "workers/ScanFindFileLargerThread.h"
#include "workers/ScanRecords.h"
#include "workers/ScanSystemCleanThread.h"

#include "workers/ScanDiskManagerThread.h"
#include "workers/ScanOneClickCopyThread.h"
#include "workers/PreviewCopyThread.h"
#include "backup/BackupReader.h"
#include "TableView/RowStoreTables.h"
#include "mainwindow/PageDisposer.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
