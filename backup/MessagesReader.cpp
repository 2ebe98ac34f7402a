// The text messages of a backup, grouped into one conversation per address.
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QHash>
#include <QPointer>
#include <QTableWidget>

using namespace twbackup;

namespace {

const char kMessagesQuery[] =
    "select message.ROWID,message.text,message.date,message.handle_id,handle.id,is_from_me,message.guid from message "
    "left join handle on message.handle_id=handle.ROWID";
const char kMessagesQueryNoGuid[] =
    "select message.ROWID,message.text,message.date,message.handle_id,handle.id,is_from_me,NULL from message "
    "left join handle on message.handle_id=handle.ROWID";
const int kGuidColumn = 6;
// The attachments' rows, to tell which listed file each one names.
const char kAttachmentsQuery[] = "select guid, filename from attachment";
// Databases of older systems keep the other party in group_member.
const char kOldMessagesQuery[] =
    "select message.ROWID,message.group_id,subject, text,date,group_member.address,svc_center,flags,association_id "
    "from message left join  group_member on  message.group_id= group_member.group_id";

}  // namespace

int CBackupReader::ReadMessages(const QString& strFolder, QTableWidget* pTable, const QString& strProductVersion,
                                qint64* pTotal)
{
    Q_UNUSED(strProductVersion);
    CBackupReaderScope scope(this, "the messages");
    if (!scope.Ok()) return 0;
    if (strFolder.isEmpty() || !pTable) {
        m_strLastError = QStringLiteral("No backup folder or table.");
        return 0;
    }
    QPointer<QTableWidget> table(pTable);
    table->setColumnWidth(0, 170);
    table->setColumnWidth(1, 180);

    const QString path = LocateDatabase(
        strFolder, pTable, {BackupFilePath(QLatin1String(kSmsDb), false), BackupFilePath(QLatin1String(kSmsDb), true)},
        QStringLiteral("The backup holds no message database."));
    if (path.isEmpty()) return 0;
    ClearConversations();

    Database db(path);
    if (!db.IsOpen()) m_strLastError = QStringLiteral("The message database cannot be opened.");
    if (db.IsOpen()) {
        // A query only over real tables: a view could run for ever.
        const bool currentTables = db.IsTable({"message", "handle"});
        Statement withGuid(db, currentTables ? kMessagesQuery : "");
        Statement noGuid(db, currentTables && !withGuid.IsPrepared() ? kMessagesQueryNoGuid : "");
        Statement& current = withGuid.IsPrepared() ? withGuid : noGuid;
        const bool oldLayout = !current.IsPrepared();
        Statement old(db, oldLayout && db.IsTable({"message", "group_member"}) ? kOldMessagesQuery : "");
        Statement& stmt = oldLayout ? old : current;
        if (!stmt.IsPrepared())
            m_strLastError = QStringLiteral("The message database cannot be read: it holds no tables of messages.");

        // Column positions of text, date, address and direction per layout.
        const int textColumn = oldLayout ? 3 : 1;
        const int dateColumn = oldLayout ? 4 : 2;
        const int addressColumn = oldLayout ? 5 : 4;

        // The conversation of each address, and its contact, found once:
        // a phone number first, then an e-mail address (which also brings
        // the contact's picture).
        const ContactDirectory directory(m_vecContacts);
        QHash<QString, PRMessageNode*> byAddress;
        int rowIndex = 0;
        while (stmt.Step()) {
            ProcessPendingEventsEvery(rowIndex++);
            const qint64 messageRowId = stmt.Int64(0);
            // The stored text is decoded once: the identity keeps it as
            // stored, the row its plain text, one string where the two are
            // the same.
            const QString storedText = stmt.Text(textColumn);
            const QString text = stmt.IsPresent(textColumn) ? m_pHelper->HtmlToPlainText(storedText) : QString();
            const QString date = stmt.IsPresent(dateColumn)
                                     ? m_pHelper->AppleTimeString(stmt.Int64(dateColumn), false)
                                     : QString();
            const int handleRowId = !oldLayout && stmt.IsPresent(3) ? stmt.Int32(3) : 0;
            const QString storedAddress = stmt.Text(addressColumn);
            const QString address =
                stmt.IsPresent(addressColumn) ? m_pHelper->HtmlToPlainText(storedAddress) : QString();
            QString direction = QStringLiteral("unknown");
            if (!oldLayout) {
                if (stmt.IsPresent(5)) {
                    const qint64 fromMe = stmt.Int64(5);
                    if (fromMe == 1) direction = QStringLiteral("Send");
                    else if (fromMe == 0) direction = QStringLiteral("Received");
                } else {
                    direction = QString();
                }
            } else if (stmt.IsPresent(7)) {
                const qint64 flags = stmt.Int64(7);
                if (flags == 2 || flags == 22) direction = QStringLiteral("Received");
                else if (flags == 3 || flags == 16387) direction = QStringLiteral("Send");
            }

            PRMessageNode*& conversation = byAddress[address];
            if (!conversation) {
                conversation = new PRMessageNode;
                m_pConversationList->append(conversation);
                conversation->SetAddress(address);
                int contact = directory.FindByPhone(address);
                if (contact >= 0) {
                    conversation->SetName(m_vecContacts.at(contact)->GetName());
                } else if ((contact = directory.FindByEmail(address)) >= 0) {
                    conversation->SetName(m_vecContacts.at(contact)->GetName());
                    conversation->SetImage(m_vecContacts.at(contact)->GetSharedPhoto());
                }
            }
            auto* item = new PRMessageItem;
            item->SetText(text);
            item->SetDate(date);
            item->SetDirection(direction);
            item->SetRowId(messageRowId);
            item->SetIdentity(MessageIdentity(oldLayout ? QString() : stmt.Text(kGuidColumn), stmt.Text(dateColumn),
                                              storedText));
            if (handleRowId != 0) {
                conversation->SetRowId(handleRowId);
                conversation->AddHandle(handleRowId, storedAddress);
            }
            conversation->SetSize(conversation->GetSize() + text.size() + date.size() + direction.size() + 1);
            conversation->AddItem(item);
        }
        if (stmt.IsPrepared() && stmt.LastCode() != 101 /* SQLITE_DONE */) {
            m_strLastError = QStringLiteral("The message database is damaged.");
            ClearConversations();
        }
        // Which attachment row names each listed attachment file: the
        // clean-up finds the file's row again by its guid.
        if (m_pAttachmentList && !m_pAttachmentList->isEmpty() && db.IsTable({"attachment"})) {
            QHash<QString, QString> guids;
            Statement attachments(db, kAttachmentsQuery);
            while (attachments.Step()) {
                const QString relative = AttachmentRelativePath(attachments.Text(1));
                if (!relative.isEmpty()) guids.insert(relative, attachments.Text(0));
            }
            for (PRItemNode* node : qAsConst(*m_pAttachmentList))
                if (node) node->SetGuid(guids.value(node->GetRelativePath()));
        }
        // Read only from a real table: a view in its place is not taken for
        // none.
        if (db.HoldsOtherThanTable({"attachment"}))
            m_strLastError = QStringLiteral("The message database's attachments cannot be read: they are not in a table.");
    }
    if (!table) return 0;

    const int count = m_pConversationList->size();
    TableFillGuard guard(table);
    table->setColumnCount(4);
    ResetRows(table, count, kReaderRowHeight);
    for (int i = 0; i < count; ++i) {
        ProcessPendingEventsEvery(i);
        if (!table) return 0;
        const PRMessageNode* conversation = m_pConversationList->at(i);
        PutCell(table, i, 0, NewCheckItem(conversation->GetName()));
        PutText(table, i, 1, conversation->GetAddress());
        PutText(table, i, 2, QStringLiteral("0|") + QString::number(i));
        PutText(table, i, 3, QString::number(conversation->GetSize()));
        if (pTotal) *pTotal += conversation->GetSize();
    }
    table->setColumnHidden(2, true);
    table->setColumnHidden(3, true);
    return count;
}
