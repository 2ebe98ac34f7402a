// The Disk Manager page and its entries on the Device Status page.
// Its controls are wired; the page itself is still to be built.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

namespace amd {

void CMainForm::ResponeTopFrame_Device_PhotoButton()
{
}

void CMainForm::ResponeTopFrame_Device_MusicButton()
{
}

void CMainForm::ResponeTopFrame_Device_VideoButton()
{
}

void CMainForm::ResponeTopFrame_Device_BookButton()
{
}

void CMainForm::ResponeTopFrame_Device_UserAppButton()
{
}

void CMainForm::ResponeTopFrame_Device_SystemAppButton()
{
}

void CMainForm::ResponeTopFrame_Device_UserDataButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_PhotoButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_MusicButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_VideoButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_BooksButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserAppButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_SystemAppButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserDataButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_BackButton()
{
}

void CMainForm::DiskManagerScan_PhotoTabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
}

void CMainForm::ResponeTopBotton_DiskManagerScan_PhotoExportButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_PhotoExportAllButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_PhotoRemoveButton()
{
}

void CMainForm::DiskManagerScan_MusicTabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
}

void CMainForm::ResponeTopBotton_DiskManagerScan_MusicExportButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_MusicExportAllButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_MusicRemoveButton()
{
}

void CMainForm::DiskManagerScan_VideosTabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
}

void CMainForm::ResponeTopBotton_DiskManagerScan_VideosExportButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_VideosExportAllButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_VideosRemoveButton()
{
}

void CMainForm::DiskManagerScan_BooksTabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
}

void CMainForm::ResponeTopBotton_DiskManagerScan_BooksExportButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_BooksExportAllButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_BooksRemoveButton()
{
}

void CMainForm::DiskManagerScan_UserAppTabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserAppExportButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserAppExportAllButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserAppRemoveButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserDataExportButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserDataRemoveButton()
{
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserData(QTreeWidgetItem* item, int column)
{
    Q_UNUSED(item);
    Q_UNUSED(column);
}

void CMainForm::ResetDiskManagerPage()
{
}

void CMainForm::ShowDiskManagerPage(int nPage)
{
    Q_UNUSED(nPage);
}

} // namespace amd
