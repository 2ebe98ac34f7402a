/*
 * Song table: the media table's columns and menu, adding nothing of its own.
 */
#pragma once
#include "TableView/MenuTableWidget.h"

// The device's songs.
class CMusicTableWidget : public CMediaTableWidget
{
    Q_OBJECT
public:
    explicit CMusicTableWidget(QWidget* pParent) : CMediaTableWidget(pParent) {}
};
