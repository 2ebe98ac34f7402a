// The App Cleaner page (no control of the window leads to it).
// Its controls are wired; the page itself is still to be built.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

namespace amd {

void CMainForm::ResponeTopBotton_AppCleanerScan()
{
}

void CMainForm::ResponeTopBotton_AppCleanerRemoveAll()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_DocumentButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_AppCleanerButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_AppCookiesButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_AppJunkFilesButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_BackButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_DocumentDataExportButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_DocumentDataRemoveButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_DocumentDataRemoveAllButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_CacheExportButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_CacheRemoveButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_CacheRemoveAllButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_CookiesExportButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_CookiesRemoveButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_CookiesRemoveAllButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_JunkFilesExportButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_JunkFilesRemoveButton()
{
}

void CMainForm::ResponeTopBotton_AppCleanerScan_JunkFilesRemoveAllButton()
{
}

void CMainForm::ResetAppCleanerPage()
{
}

void CMainForm::ShowAppCleanerPage(int nPage)
{
    Q_UNUSED(nPage);
}

} // namespace amd
