// The common look and the column set-up of the window's result tables.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

namespace amd {

namespace {

void SetWidths(QTableView* table, std::initializer_list<int> widths)
{
    int column = 0;
    for (int w : widths)
        table->setColumnWidth(column++, w);
}

void HideColumns(QTableView* table, std::initializer_list<int> columns)
{
    for (int c : columns)
        table->setColumnHidden(c, true);
}

} // namespace

void CMainForm::SetTableStyle(QTableView* table)
{
    table->setFrameShape(QFrame::NoFrame);
    table->setFrameShadow(QFrame::Sunken);
    table->clearSpans();
    table->setDragDropMode(QAbstractItemView::NoDragDrop);
    table->setDragEnabled(false);
    table->setSortingEnabled(true);
    table->setShowGrid(true);
    table->setTextElideMode(Qt::ElideRight);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(100);
    header->setSortIndicatorShown(false);
    header->setFixedHeight(22);
    table->verticalHeader()->setHidden(true);
}

void CMainForm::InitPhotoTable()
{
    QTableView* t = ui.frame_DiskManager_PhotoTableWidget;
    SetTableStyle(t);
    SetWidths(t, {240, 240, 240, 340, 100});
    HideColumns(t, {3, 4, 5});
}

void CMainForm::InitMusicVideoTables()
{
    QTableView* music = ui.frame_DiskManager_MusicTableWidget;
    SetTableStyle(music);
    SetWidths(music, {240, 200, 200, 200, 340});
    HideColumns(music, {6});
    QTableView* videos = ui.frame_DiskManager_VideosTableWidget;
    SetTableStyle(videos);
    SetWidths(videos, {240, 200, 200, 200, 340});
    HideColumns(videos, {5, 6});
}

void CMainForm::InitBooksTable()
{
    QTableView* t = ui.frame_DiskManager_BooksTableWidget;
    SetTableStyle(t);
    SetWidths(t, {240, 240, 240, 340, 10});
    HideColumns(t, {4, 5});
}

void CMainForm::InitAppTables()
{
    QTableView* user = ui.frame_DiskManager_UserAppTableWidget;
    SetTableStyle(user);
    SetWidths(user, {200, 100, 100, 150, 650});
    HideColumns(user, {5});
    QTableView* system = ui.frame_DiskManager_SystemAppTableWidget;
    SetTableStyle(system);
    SetWidths(system, {200, 350, 100, 100, 100, 150});
    HideColumns(system, {6});
}

void CMainForm::InitUserDataTable()
{
    QTableView* t = ui.frame_DiskManager_UserDataTableWidget;
    SetTableStyle(t);
    SetWidths(t, {250, 200, 200});
    HideColumns(t, {3, 4});
    ui.frame_DiskManager_UserDataTreeWidget->header()->hide();
}

void CMainForm::InitAppCleanerTable(QTableView* table)
{
    SetTableStyle(table);
    SetWidths(table, {250, 100, 200, 400});
    HideColumns(table, {4});
}

void CMainForm::InitSystemCleanTable(QTableView* table)
{
    SetTableStyle(table);
    SetWidths(table, {450, 300, 200});
    HideColumns(table, {3});
}

void CMainForm::InitFindLargeFilesTables()
{
    for (QTableView* t : {static_cast<QTableView*>(ui.frame_FindLargeFiles_UserAppAbove100),
                          static_cast<QTableView*>(ui.frame_FindLargeFiles_UserApp2TO100_2)}) {
        SetTableStyle(t);
        SetWidths(t, {250, 400, 100, 100});
        HideColumns(t, {4});
    }
    for (QTableView* t : {static_cast<QTableView*>(ui.frame_FindLargeFiles_UserDataAbove100),
                          static_cast<QTableView*>(ui.frame_FindLargeFiles_UserData2TO100_2)}) {
        SetTableStyle(t);
        SetWidths(t, {250, 400, 100});
        HideColumns(t, {3});
    }
}

} // namespace amd
