// The call history of a backup: the call-history database of current
// systems (ZCALLRECORD), or the older call database (table "call") of
// systems up to 7.
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QHash>
#include <QPointer>
#include <QTableWidget>

#include <sqlite3.h>

using namespace twbackup;

namespace {

// Both give, in this order: address, date, duration, direction, call type,
// answered (null where the database keeps no such thing), ROWID. The ROWID
// lets the clean-up remove exactly the listed call.
const char kCallsQuery[] =
    "select ZADDRESS,ZDATE,ZDURATION,ZORIGINATED,ZCALLTYPE,ZANSWERED,ROWID from ZCALLRECORD";
const char kCallsQueryNoAnswered[] =
    "select ZADDRESS,ZDATE,ZDURATION,ZORIGINATED,ZCALLTYPE,NULL,ROWID from ZCALLRECORD";
// Older systems: a 1970-based date, and flags whose lowest bit marks a
// call the user made.
const char kOlderCallsQuery[] = "select address,date,duration,flags,NULL,NULL,ROWID from call";

enum Column { kAddress, kDate, kDuration, kDirection, kCallType, kAnswered, kRowId };

}  // namespace

int CBackupReader::ReadCallHistory(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the call history");
    if (!scope.Ok()) return 0;
    const QStringList candidates = {BackupFilePath(QLatin1String(kCallHistoryDb), false),
                                    BackupFilePath(QLatin1String(kOldCallHistoryDb), false),
                                    BackupFilePath(QLatin1String(kCallHistoryDb), true)};
    QString source;
    const QString path =
        LocateDatabase(strFolder, pTable, candidates, QStringLiteral("The backup holds no call history."), &source);
    if (path.isEmpty()) return 0;
    QPointer<QTableWidget> table(pTable);
    ClearCallHistory();
    m_strCallHistorySource = source;

    // What a row shows beyond its record.
    struct Shown {
        bool bAddress = false, bDate = false, bDirection = false;
        QString state;
        QString name;
    };
    QVector<Shown> shown;
    {
        Database db(path);
        if (!db.IsOpen()) {
            m_strLastError = QStringLiteral("The call history cannot be opened.");
            return 0;
        }
        const bool recent = db.IsTable({"ZCALLRECORD"});
        const bool older = !recent && db.IsTable({"call"});
        Statement current(db, recent ? kCallsQuery : "");
        Statement fallback(db, recent && !current.IsPrepared() ? kCallsQueryNoAnswered : "");
        Statement oldest(db, older ? kOlderCallsQuery : "");
        Statement& stmt = older ? oldest : current.IsPrepared() ? current : fallback;
        const ContactDirectory directory(m_vecContacts);
        QHash<QString, QString> names;
        QHash<int, QString> durationTexts;
        int n = 0;
        while (stmt.Step()) {
            ProcessPendingEventsEvery(n++);
            auto* call = new PRCallHistoryNode;
            Shown row;
            // The address as stored, converted once: shown (without marks)
            // and kept in the identity.
            const QString storedAddress = stmt.Text(kAddress);
            if (stmt.IsPresent(kAddress)) {
                call->SetAddress(m_pHelper->HtmlToPlainText(storedAddress));
                row.bAddress = true;
            }
            if (stmt.IsPresent(kDate)) {
                call->SetDate(m_pHelper->AppleTimeString(stmt.Int64(kDate), false));
                row.bDate = true;
            }
            if (stmt.IsPresent(kDuration)) call->SetDuration(stmt.Int32(kDuration));
            bool outgoing = false;
            if (stmt.IsPresent(kDirection)) {
                const qint64 value = stmt.Int64(kDirection);
                outgoing = older ? (value & 1) != 0 : value == 5;
                call->SetDirection(outgoing ? QStringLiteral("Outgoing") : QStringLiteral("Incoming"));
                row.bDirection = true;
            }
            if (stmt.IsPresent(kCallType)) call->SetCallType(stmt.Int32(kCallType));
            if (stmt.IsPresent(kRowId)) call->SetRowId(stmt.Int64(kRowId));
            call->SetIdentity({stmt.Text(kDate), storedAddress});
            // The state, where the database keeps one.
            if (stmt.IsPresent(kAnswered)) {
                row.state = QStringLiteral("Answered");
                if (stmt.Int64(kAnswered) == 0)
                    row.state = outgoing ? QStringLiteral("Not answered") : QStringLiteral("Missed");
            }
            const int duration = call->GetDuration();
            if (duration > 0) {
                // Calls of the same length share one text.
                auto words = durationTexts.constFind(duration);
                if (words == durationTexts.constEnd())
                    words = durationTexts.insert(duration, m_pHelper->DurationWords(static_cast<quint32>(duration)));
                call->SetDurationText(*words);
            }
            else
                call->SetDurationText(outgoing ? QStringLiteral("Cancelled") : QStringLiteral("Missed"));
            // The caller: a saved phone number, else an e-mail address.
            auto name = names.constFind(call->GetAddress());
            if (name == names.constEnd()) {
                int contact = directory.FindByPhone(call->GetAddress());
                if (contact < 0) contact = directory.FindByEmail(call->GetAddress());
                name = names.insert(call->GetAddress(), contact >= 0 ? m_vecContacts.at(contact)->GetName() : QString());
            }
            row.name = *name;
            m_vecCallHistory.append(call);
            shown.append(row);
            if (pTotal) {
                const QString direction = outgoing ? QStringLiteral("Outgoing") : QStringLiteral("Incoming");
                *pTotal += call->GetAddress().size() + call->GetDurationText().size() + direction.size() + 1;
            }
        }
        // A database that breaks off part-way lists nothing.
        if (!stmt.IsPrepared() || stmt.LastCode() != SQLITE_DONE) {
            m_strLastError = QStringLiteral("The call history cannot be read.");
            ClearCallHistory();
            shown.clear();
        }
    }
    if (!table) return 0;

    const int count = m_vecCallHistory.size();
    {
        RepeatedTextItems directions, states, durations;
        TableFillGuard guard(table);
        ResetRows(table, count, kReaderRowHeight);
        FillNotices notices(table);
        for (int r = 0; r < count; ++r) {
            ProcessPendingEventsEvery(r, &notices);
            if (!table) return 0;
            const PRCallHistoryNode* call = m_vecCallHistory.at(r);
            const Shown& row = shown.at(r);
            PutCell(table, r, 0, NewCheckItem(row.name));
            if (row.bAddress) PutText(table, r, 1, call->GetAddress());
            if (row.bDate) PutText(table, r, 2, call->GetDate());
            if (row.bDirection) PutText(table, r, 3, call->GetDirection(), &directions);
            if (!row.state.isEmpty()) PutText(table, r, 4, row.state, &states);
            PutText(table, r, 5, call->GetDurationText(), &durations);
        }
    }
    if (table)
        for (int c = 0; c < 6; ++c) table->setColumnWidth(c, 126);
    return count;
}
