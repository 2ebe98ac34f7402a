#include "backup/PrivacyRecords.h"

PRMessageNode::~PRMessageNode()
{
    qDeleteAll(m_vecItems);
}

void PRMessageNode::AddItem(PRMessageItem* pItem)
{
    if (pItem) m_vecItems.append(pItem);
}

QStringList ContactIdentity(const QStringList& names, QStringList values)
{
    values.sort();
    return names + values;
}

QString ContactValueKey(qint64 property, const QString& value)
{
    return QString::number(property) % QLatin1Char(':') % value;
}

bool IsContactValueProperty(qint64 property)
{
    // Phone numbers, e-mail addresses, postal addresses, home pages.
    return property == 3 || property == 4 || property == 5 || property == 22;
}

QStringList MessageIdentity(const QString& guid, const QString& date, const QString& text)
{
    return {guid, date, text};
}
