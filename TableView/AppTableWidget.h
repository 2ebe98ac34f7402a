#pragma once
#include "TableView/MenuTableWidget.h"

// Files of one app's container.
class CAppTableWidget : public CFileListTableWidget
{
    Q_OBJECT
public:
    explicit CAppTableWidget(QWidget* pParent) : CFileListTableWidget(pParent, 230, 200) {}
};
