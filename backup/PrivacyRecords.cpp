#include "backup/PrivacyRecords.h"

#include <charconv>

PRMessageNode::~PRMessageNode()
{
    qDeleteAll(m_vecItems);
}

void PRMessageNode::AddItem(PRMessageItem* pItem)
{
    if (pItem) m_vecItems.append(pItem);
}

static_assert(sizeof(PelloryContactNode) <= twbackup::CellRegion::kLargest &&
                  sizeof(PRMessageNode) <= twbackup::CellRegion::kLargest,
              "a read's region holds every record");

QStringList ContactIdentity(const QStringList& names, QStringList values)
{
    values.sort();
    // Made at its size: one is kept for every person of an address book.
    QStringList identity;
    identity.reserve(names.size() + values.size());
    identity << names << values;
    return identity;
}

QString ContactValueKey(qint64 property, const QString& value)
{
    // One string, of its size: one is kept for every value of a person.
    char number[24];
    const int length = int(std::to_chars(number, number + sizeof number, property).ptr - number);
    return QLatin1String(number, length) % QLatin1Char(':') % value;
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
