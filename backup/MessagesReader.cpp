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
    "select message.ROWID,message.text,message.date,message.handle_id,handle.id,is_from_me from message "
    "left join handle on message.handle_id=handle.ROWID";
// Databases of older systems keep the other party in group_member.
const char kOldMessagesQuery[] =
    "select message.ROWID,message.group_id,subject, text,date,group_member.address,svc_center,flags,association_id "
    "from message left join  group_member on  message.group_id= group_member.group_id";
// The chat that holds this handle and nobody else: the conversation's own.
const char kChatQuery[] =
    "select chat_id from chat_handle_join where handle_id = ? and chat_id not in "
    "(select chat_id from chat_handle_join where handle_id <> ?) order by chat_id limit 1";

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

    const QString path =
        FindDatabase(strFolder, {BackupFilePath(QLatin1String(kSmsDb), false), BackupFilePath(QLatin1String(kSmsDb), true)});
    if (path.isEmpty()) {
        m_strLastError = QStringLiteral("The backup holds no message database.");
        return 0;
    }
    ClearConversations();

    Database db(path);
    if (!db.IsOpen()) m_strLastError = QStringLiteral("The message database cannot be opened.");
    if (db.IsOpen()) {
        bool oldLayout = false;
        Statement current(db, kMessagesQuery);
        Statement old(db, current.IsPrepared() ? "" : kOldMessagesQuery);
        Statement& stmt = current.IsPrepared() ? current : old;
        oldLayout = !current.IsPrepared();
        if (!stmt.IsPrepared()) m_strLastError = QStringLiteral("The message database cannot be read.");

        // Column positions of text, date, address and direction per layout.
        const int textColumn = oldLayout ? 3 : 1;
        const int dateColumn = oldLayout ? 4 : 2;
        const int addressColumn = oldLayout ? 5 : 4;

        QHash<QString, PRMessageNode*> byAddress;
        while (stmt.Step()) {
            ProcessPendingEvents();
            auto present = [&](int column) { return !stmt.IsNull(column) && !stmt.Bytes(column).isEmpty(); };
            auto text = [&](int column) { return m_pHelper->HtmlToPlainText(QString::fromUtf8(stmt.Bytes(column))); };

            PRMessageNode row;
            qint64 messageRowId = 0;
            if (present(0)) {
                messageRowId = ParseLeadingInt64(stmt.Bytes(0));
                if (messageRowId != 0) row.SetRowId(ParseLeadingInt32(stmt.Bytes(0)));
            }
            if (present(textColumn)) row.SetText(text(textColumn));
            if (present(dateColumn))
                row.SetDate(m_pHelper->AppleTimeString(ParseLeadingInt64(stmt.Bytes(dateColumn)), false));
            int handleRowId = 0;
            if (!oldLayout && present(3)) handleRowId = ParseLeadingInt32(stmt.Bytes(3));
            if (present(addressColumn)) row.SetAddress(text(addressColumn));
            QString direction = QStringLiteral("unknown");
            if (!oldLayout) {
                if (present(5)) {
                    const int fromMe = ParseLeadingInt32(stmt.Bytes(5));
                    if (fromMe == 1) direction = QStringLiteral("Send");
                    else if (fromMe == 0) direction = QStringLiteral("Received");
                } else {
                    direction = QString();
                }
            } else if (present(7)) {
                const int flags = ParseLeadingInt32(stmt.Bytes(7));
                if (flags == 2 || flags == 22) direction = QStringLiteral("Received");
                else if (flags == 3 || flags == 16387) direction = QStringLiteral("Send");
            }
            row.SetDirection(direction);

            // The contact: first by phone number, then by e-mail address
            // (which also brings the contact's picture).
            const QString address = NormalisedAddress(row.GetAddress());
            if (!address.isEmpty()) {
                for (PelloryContactNode* contact : qAsConst(m_vecContacts)) {
                    if (NormalisedAddress(contact->GetPhones()).contains(address)) {
                        row.SetName(contact->GetName());
                        break;
                    }
                }
                if (row.GetName().isEmpty()) {
                    for (PelloryContactNode* contact : qAsConst(m_vecContacts)) {
                        if (NormalisedAddress(contact->GetEmails()).contains(address)) {
                            row.SetName(contact->GetName());
                            row.SetImage(contact->GetSharedPhoto());
                            break;
                        }
                    }
                }
            }

            PRMessageNode* conversation = byAddress.value(row.GetAddress());
            if (!conversation) {
                conversation = new PRMessageNode;
                m_pConversationList->append(conversation);
                byAddress.insert(row.GetAddress(), conversation);
            }
            auto* item = new PRMessageItem;
            item->SetText(row.GetText());
            item->SetDate(row.GetDate());
            item->SetDirection(row.GetDirection());
            item->SetRowId(messageRowId);
            conversation->SetName(row.GetName());
            conversation->SetImage(row.GetSharedImage());
            conversation->SetAddress(row.GetAddress());
            if (handleRowId != 0) conversation->SetRowId(handleRowId);
            const qint64 size = (row.GetText() + row.GetDate() + row.GetDirection()).size() + 1;
            conversation->SetSize(conversation->GetSize() + size);
            conversation->AddItem(item);
        }
        if (stmt.IsPrepared() && stmt.LastCode() != 101 /* SQLITE_DONE */) {
            m_strLastError = QStringLiteral("The message database is damaged.");
            ClearConversations();
        }

        // Each conversation's own chat, so that a clean-up can remove it
        // without touching group chats the same handle takes part in.
        Statement chat(db, kChatQuery);
        if (chat.IsPrepared()) {
            for (PRMessageNode* conversation : qAsConst(*m_pConversationList)) {
                if (conversation->GetRowId() == 0) continue;
                chat.Reset();
                chat.BindInt64(1, conversation->GetRowId());
                chat.BindInt64(2, conversation->GetRowId());
                if (chat.Step()) conversation->SetChatRowId(ParseLeadingInt32(chat.Bytes(0)));
            }
        }
    }
    if (!table) return 0;

    const int count = m_pConversationList->size();
    TableFillGuard guard(table);
    table->setColumnCount(4);
    ResetRows(table, count);
    for (int i = 0; i < count; ++i) {
        ProcessPendingEvents();
        if (!table) return 0;
        const PRMessageNode* conversation = m_pConversationList->at(i);
        table->setRowHeight(i, 23);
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
