#pragma once
// The seven hidden row stores of One-Click Copy (CContactsTableWidget,
// CMessagesTableWidget, CCallHistoryTableWidget, CNoteTableWidget,
// CBookMarkTableWidget, CCalenderTableWidget, CRemindersTableWidget) and the
// fill helper TableFillGuard live with the table base.
#include "TableView/Pellory_abstractTableWidget.h"
