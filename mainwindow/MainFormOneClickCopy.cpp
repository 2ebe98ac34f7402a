// The One-Click Copy page.
// Its controls are wired; the page itself is still to be built.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

namespace amd {

void CMainForm::ResponeTopBotton_OneClickCopyScan()
{
}

void CMainForm::OneClickCopy_CameraRoll()
{
}

void CMainForm::OneClickCopy_PhotoLibrary()
{
}

void CMainForm::OneClickCopy_Music()
{
}

void CMainForm::OneClickCopy_PhotoStream()
{
}

void CMainForm::OneClickCopy_Videos()
{
}

void CMainForm::OneClickCopy_Contacts()
{
}

void CMainForm::OneClickCopy_Messages()
{
}

void CMainForm::OneClickCopy_Reminders()
{
}

void CMainForm::OneClickCopy_CallLogs()
{
}

void CMainForm::OneClickCopy_Notes()
{
}

void CMainForm::OneClickCopy_Bookmark()
{
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_BackupFinish()
{
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_CarmerRollFinish()
{
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_PhotoLibraryFinish()
{
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_PhotoStreamFinish()
{
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_MusicFinish()
{
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_VideosFinish()
{
}

void CMainForm::SlotTimer()
{
}

} // namespace amd
