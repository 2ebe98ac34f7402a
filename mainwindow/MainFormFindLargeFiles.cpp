// The Find Large Files page.
// Its controls are wired; the page itself is still to be built.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

namespace amd {

void CMainForm::ResponeTopBotton_FindLargeFilesScan()
{
}

void CMainForm::ResponeTopBotton_FindLargeFilesRemove()
{
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_UserData()
{
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_Apps()
{
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_BackButton()
{
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_UserDataAbove100RemoveButton()
{
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_UserData2to100RemoveButton()
{
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_UserAppAbove100RemoveButton()
{
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_UserApp2To100RemoveButton()
{
}

void CMainForm::FindLargeFiles_UserDataAbove100TabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
}

void CMainForm::FindLargeFiles_UserData2TO100TabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
}

void CMainForm::FindLargeFiles_UserAppAbove100TabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
}

void CMainForm::FindLargeFiles_UserAppa2TO100TabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
}

void CMainForm::ResetFindLargeFilesPage()
{
}

void CMainForm::ShowFindLargeFilesPage(int nPage)
{
    Q_UNUSED(nPage);
}

} // namespace amd
