// The Privacy Clean page.
// Its controls are wired; the page itself is still to be built.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

namespace amd {

void CMainForm::ResponeFrame_PrivacyCleanScan()
{
}

void CMainForm::ResponeFrame_PrivacyCleanRemoveAll()
{
}

void CMainForm::ResponePrivacyContactCleanButton()
{
}

void CMainForm::ResponePrivacyMessageCleanButton()
{
}

void CMainForm::ResponePrivacyMessageAttachCleanButton()
{
}

void CMainForm::ResponePrivacyWebCacheCleanUpButton()
{
}

void CMainForm::ResponePrivacyCallLogCleanButton()
{
}

void CMainForm::Responeframe_PrivacyCleanBackButton()
{
}

void CMainForm::ResponePrivacyScan_BackupFinish()
{
}

void CMainForm::ResponePrivacyScan_CleanUpFinish()
{
}

void CMainForm::ResponeSignaleTurnOffFindMyPhone()
{
}

} // namespace amd
