// The call history of a backup: the call-history database of current
// systems (ZCALLRECORD), or the older call database (table "call") of
// systems up to 7.
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QHash>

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

int CBackupReader::ReadCallHistory(const QString& strFolder)
{
    CBackupReaderScope scope(this, "the call history");
    return scope.Ok() ? ReadCallRecords(strFolder) : 0;
}

int CBackupReader::ReadCallHistory(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the call history");
    if (!scope.Ok() || !HasFolderAndTable(strFolder, pTable)) return 0;
    ReadCallRecords(strFolder);
    return FillRows(Kind::Calls, pTable, pTotal, {});
}

int CBackupReader::ReadCallRecords(const QString& strFolder)
{
    DropRows(Kind::Calls);
    const QStringList candidates = {BackupFilePath(QLatin1String(kCallHistoryDb), false),
                                    BackupFilePath(QLatin1String(kOldCallHistoryDb), false),
                                    BackupFilePath(QLatin1String(kCallHistoryDb), true)};
    QString source;
    const QString path = LocateDatabase(strFolder, candidates, QStringLiteral("The backup holds no call history."),
                                        QStringLiteral("call history"), &source);
    if (path.isEmpty()) return 0;
    ClearCallHistory();
    m_strCallHistorySource = source;

    Database db(path, m_pStop);
    if (!db.IsOpen()) {
        m_strLastError = CannotBeOpened(QStringLiteral("The call history"), db);
        return 0;
    }
    // Each row's cells are made as its call is read: its record and what
    // the row shows beyond it (the caller's name, the state).
    MadeRows& rows = NewRows(Kind::Calls, 6);
    RepeatedTextItems directions, states, durations;
    const bool recent = db.IsTable({"ZCALLRECORD"});
    const bool older = !recent && db.IsTable({"call"});
    Statement current(db, recent ? kCallsQuery : "");
    Statement fallback(db, recent && !current.IsPrepared() ? kCallsQueryNoAnswered : "");
    Statement oldest(db, older ? kOlderCallsQuery : "");
    Statement& stmt = older ? oldest : current.IsPrepared() ? current : fallback;
    const ContactDirectory directory(m_vecContacts);
    QHash<QString, QString> names;
    QHash<int, QString> durationTexts;
    while (stmt.Step()) {
        auto* call = new PRCallHistoryNode;
        const int r = rows.AddRow();
        // The address as stored, converted once: shown (without marks)
        // and kept in the identity.
        const QString storedAddress = stmt.Text(kAddress);
        if (stmt.IsPresent(kAddress)) {
            call->SetAddress(m_pHelper->HtmlToPlainText(storedAddress));
            rows.Set(r, 1, NewTextItem(call->GetAddress()));
        }
        if (stmt.IsPresent(kDate)) {
            call->SetDate(m_pHelper->AppleTimeString(stmt.Int64(kDate), false));
            rows.Set(r, 2, NewTextItem(call->GetDate()));
        }
        if (stmt.IsPresent(kDuration)) call->SetDuration(stmt.Int32(kDuration));
        bool outgoing = false;
        if (stmt.IsPresent(kDirection)) {
            const qint64 value = stmt.Int64(kDirection);
            outgoing = older ? (value & 1) != 0 : value == 5;
            call->SetDirection(outgoing ? QStringLiteral("Outgoing") : QStringLiteral("Incoming"));
            rows.Set(r, 3, directions.New(call->GetDirection()));
        }
        if (stmt.IsPresent(kCallType)) call->SetCallType(stmt.Int32(kCallType));
        if (stmt.IsPresent(kRowId)) call->SetRowId(stmt.Int64(kRowId));
        call->SetIdentity({stmt.Text(kDate), storedAddress});
        // The state, where the database keeps one.
        if (stmt.IsPresent(kAnswered)) {
            QString state = QStringLiteral("Answered");
            if (stmt.Int64(kAnswered) == 0)
                state = outgoing ? QStringLiteral("Not answered") : QStringLiteral("Missed");
            rows.Set(r, 4, states.New(state));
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
        rows.Set(r, 5, durations.New(call->GetDurationText()));
        // The caller: a saved phone number, else an e-mail address.
        auto name = names.constFind(call->GetAddress());
        if (name == names.constEnd()) {
            int contact = directory.FindByPhone(call->GetAddress());
            if (contact < 0) contact = directory.FindByEmail(call->GetAddress());
            name = names.insert(call->GetAddress(), contact >= 0 ? m_vecContacts.at(contact)->GetName() : QString());
        }
        rows.Set(r, 0, NewCheckItem(*name));
        m_vecCallHistory.append(call);
        const QString direction = outgoing ? QStringLiteral("Outgoing") : QStringLiteral("Incoming");
        rows.total += call->GetAddress().size() + call->GetDurationText().size() + direction.size() + 1;
    }
    // A database that breaks off part-way lists nothing.
    if (!stmt.IsPrepared() || stmt.LastCode() != SQLITE_DONE) {
        m_strLastError = QStringLiteral("The call history cannot be read.");
        ClearCallHistory();
        rows.Clear();
        rows.total = 0;
    }
    return m_vecCallHistory.size();
}
