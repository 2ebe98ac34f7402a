#include "backup/PrivacyRecords.h"

PRMessageNode::~PRMessageNode()
{
    qDeleteAll(m_vecItems);
}

void PRMessageNode::AddItem(PRMessageItem* pItem)
{
    if (pItem) m_vecItems.append(pItem);
}
