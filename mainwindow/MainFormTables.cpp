// The common look and the column set-up of the window's result tables.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

namespace amd {

// Beyond the program's common table look: grid lines and selection of
// several rows at once.
void CMainForm::SetTableStyle(QTableView* table)
{
    // The common look is applied first, so the grid and selection settings below win over anything
    // it sets for the same properties.
    CAppHelper::Instance()->StyleTableView(table);
    table->setShowGrid(true);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// Widths go to columns 0, 1, 2 and so on in the order listed, and columns past the list keep their
// width. Hidden holds column indices, which need not match the widths. For example, the photo
// table sizes columns 0 to 4 and hides 3, 4 and 5.
void CMainForm::SetUpTable(QTableView* table, std::initializer_list<int> widths, std::initializer_list<int> hidden)
{
    SetTableStyle(table);
    int column = 0;
    for (int w : widths)
        table->setColumnWidth(column++, w);
    for (int c : hidden)
        table->setColumnHidden(c, true);
}

void CMainForm::InitPhotoTable()
{
    // Columns 3 and 4 get widths but are hidden, while column 5 is hidden at its default width.
    SetUpTable(ui.frame_DiskManager_PhotoTableWidget, {240, 240, 240, 340, 100}, {3, 4, 5});
}

void CMainForm::InitMusicVideoTables()
{
    SetUpTable(ui.frame_DiskManager_MusicTableWidget, {240, 200, 200, 200, 340}, {6});
    SetUpTable(ui.frame_DiskManager_VideosTableWidget, {240, 200, 200, 200, 340}, {5, 6});
}

void CMainForm::InitBooksTable()
{
    SetUpTable(ui.frame_DiskManager_BooksTableWidget, {240, 240, 240, 340, 10}, {4, 5});
}

void CMainForm::InitAppTables()
{
    SetUpTable(ui.frame_DiskManager_UserAppTableWidget, {200, 100, 100, 150, 650}, {5});
    // Six columns are sized, and the seventh (index 6) is hidden.
    SetUpTable(ui.frame_DiskManager_SystemAppTableWidget, {200, 350, 100, 100, 100, 150}, {6});
}

void CMainForm::InitUserDataTable()
{
    SetUpTable(ui.frame_DiskManager_UserDataTableWidget, {250, 200, 200}, {3, 4});
    // The user data tree shows no header row, and its columns are not sized here.
    ui.frame_DiskManager_UserDataTreeWidget->header()->hide();
}

void CMainForm::InitAppCleanerTable(QTableView* table)
{
    SetUpTable(table, {250, 100, 200, 400}, {4});
}

void CMainForm::InitSystemCleanTable(QTableView* table)
{
    SetUpTable(table, {450, 300, 200}, {3});
}

void CMainForm::InitFindLargeFilesTables()
{
    SetUpTable(ui.frame_FindLargeFiles_UserAppAbove100, {250, 400, 100, 100}, {4});
    SetUpTable(ui.frame_FindLargeFiles_UserApp2TO100_2, {250, 400, 100, 100}, {4});
    SetUpTable(ui.frame_FindLargeFiles_UserDataAbove100, {250, 400, 100}, {3});
    SetUpTable(ui.frame_FindLargeFiles_UserData2TO100_2, {250, 400, 100}, {3});
}

} // namespace amd
