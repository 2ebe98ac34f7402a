/*
 * Declares the device's video table: a media table that adds nothing of its own.
 */
#pragma once
#include "TableView/MenuTableWidget.h"

// The device's videos.
class CVideoTableWidget : public CMediaTableWidget
{
    Q_OBJECT
public:
    explicit CVideoTableWidget(QWidget* pParent) : CMediaTableWidget(pParent) {}
};
