#pragma once
// What the window's page files need of the other parts of the program. The
// backup subsystem and the One-Click Copy copier may be missing from a build;
// the window then keeps their slots but does not reach them.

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
#define TW_HAVE_DISKMANAGER 1

#include "workers/ScanOneClickCopyThread.h"
#define TW_HAVE_ONECLICKCOPY 1

#include "backup/BackupReader.h"
#define TW_HAVE_BACKUP 1

#include "TableView/RowStoreTables.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
