// The call history of a backup.
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QPointer>
#include <QTableWidget>

using namespace twbackup;

namespace {

// ROWID last: the clean-up removes exactly the listed call by it.
const char kCallsQuery[] = "select ZADDRESS,ZDATE,ZDURATION,ZORIGINATED,ZCALLTYPE,ZLOCATION,ROWID from ZCALLRECORD";

}  // namespace

int CBackupReader::ReadCallHistory(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the call history");
    if (!scope.Ok()) return 0;
    const QString path = LocateDatabase(strFolder, pTable,
                                        {BackupFilePath(QLatin1String(kCallHistoryDb), false),
                                         BackupFilePath(QLatin1String(kOldCallHistoryDb), false),
                                         BackupFilePath(QLatin1String(kCallHistoryDb), true)},
                                        QStringLiteral("The backup holds no call history."));
    if (path.isEmpty()) return 0;
    QPointer<QTableWidget> table(pTable);
    ClearCallHistory();

    int count = 0;
    {
        Database db(path);
        if (!db.IsOpen()) {
            m_strLastError = QStringLiteral("The call history cannot be opened.");
        } else {
            QVector<Row> rows;
            if (!QueryAll(db, kCallsQuery, &rows)) m_strLastError = QStringLiteral("The call history cannot be read.");
            count = rows.size();
            const bool filled = FillRows(table, rows, [&](int r, const Row& row) {
                auto* call = new PRCallHistoryNode;
                QString address;
                int duration = 0;
                bool outgoing = false;
                if (row[0].IsPresent()) {
                    address = m_pHelper->HtmlToPlainText(QString::fromUtf8(row[0].text));
                    PutText(table, r, 1, address);
                    call->SetAddress(address);
                }
                if (row[1].IsPresent()) {
                    const QString date = m_pHelper->AppleTimeString(ParseLeadingInt64(row[1].text), false);
                    PutText(table, r, 2, date);
                    call->SetDate(date);
                }
                if (row[2].IsPresent()) {
                    duration = ParseLeadingInt32(row[2].text);
                    call->SetDuration(duration);
                }
                if (row[3].IsPresent()) {
                    outgoing = ParseLeadingInt32(row[3].text) == 5;
                    const QString direction = outgoing ? QStringLiteral("Outgoing") : QStringLiteral("Incoming");
                    PutText(table, r, 3, direction);
                    call->SetDirection(direction);
                }
                if (row[4].IsPresent()) call->SetCallType(ParseLeadingInt32(row[4].text));
                if (row[6].IsPresent()) call->SetRowId(ParseLeadingInt64(row[6].text));

                QString durationText;
                if (duration > 0)
                    durationText = m_pHelper->DurationWords(static_cast<quint32>(duration));
                else
                    durationText = outgoing ? QStringLiteral("Cancelled") : QStringLiteral("Missed");
                call->SetDurationText(durationText);
                m_vecCallHistory.append(call);

                // Names come from the contacts' e-mail addresses.
                QString name;
                const QString key = NormalisedAddress(address);
                if (!key.isEmpty()) {
                    for (PelloryContactNode* contact : qAsConst(m_vecContacts)) {
                        if (NormalisedAddress(contact->GetEmails()).contains(key)) {
                            name = contact->GetName();
                            break;
                        }
                    }
                }
                PutCell(table, r, 0, NewCheckItem(name));
                table->setRowHeight(r, 23);
                PutText(table, r, 4, durationText);
                const QString direction = outgoing ? QStringLiteral("Outgoing") : QStringLiteral("Incoming");
                const qint64 size = (address + durationText + direction).size() + 1;
                if (pTotal) *pTotal += size;
                PutText(table, r, 5, QString::number(size));
            });
            if (!filled) return 0;
        }
    }
    if (table)
        for (int c = 0; c < 6; ++c) table->setColumnWidth(c, 126);
    return count;
}
