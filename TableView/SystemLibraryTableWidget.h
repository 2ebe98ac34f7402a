#pragma once
#include "TableView/MenuTableWidget.h"

// Files of the System Library browser.
class CSystemLibraryTableWidget : public CFileListTableWidget
{
    Q_OBJECT
public:
    explicit CSystemLibraryTableWidget(QWidget* pParent) : CFileListTableWidget(pParent, 260, 180) {}
};
