// The text messages of a backup, grouped into one conversation per chat.
//
// A conversation is a chat of the message database (a group, in the older
// layout): the owner's messages to a group and every member's messages in
// it stay together, each message captioned by its own sender, and a
// person's messages in a group never join their one-to-one chat. A message
// the database joins to several chats is listed in each of them. Messages
// that lie in no chat (a database can hold a few) are kept with the others
// of their address, as a conversation of their own.
//
// In the older layout a message's group (message.group_id) is its chat,
// whether or not group_member still lists the group's members: the owner's
// messages carry no address, so grouping them by address would join the
// owner's side of every such group into one conversation, and removing
// that conversation would remove it from all of them.
//
// Every conversation gets a name a user can tell apart: its display name,
// else its members, else whom its messages came from, else the chat's own
// identifier, else the group's number. A group is named as one even when
// a single person is left in it, and messages in no chat say so, so that
// neither reads like the one-to-one chat with that person; conversations
// that would still read the same are told apart by their service, else by
// a number.
//
// A message's words are its text; where a phone keeps them only as an
// attributed string (message.attributedBody, the text empty), they are
// taken from that (AttributedBody.h).
//
// Each table is read once, in a statement of its own: the messages, the
// chats, their members and which chat each message lies in. A join of the
// messages with the members of their group would give every message once
// per member; the bound on what a statement gives (twdb::Statement) would
// then call a real database with a group of a few dozen members damaged.
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/AttributedBody.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace twbackup;

namespace {

// Every layout's message statement gives the same columns: ROWID, text,
// date, the handle (the group, in the older layout), the address, the
// direction's value, the guid, and the attributed string where the text is
// empty (the columns a layout lacks read as null).
#define TW_MESSAGE_COLUMNS(guid, body)                                                                   \
    "select message.ROWID,message.text,message.date,message.handle_id,handle.id,is_from_me," guid ","     \
    "case when message.text is null or message.text='' then " body " end from message "                 \
    "left join handle on message.handle_id=handle.ROWID"
const char kMessagesQuery[] = TW_MESSAGE_COLUMNS("message.guid", "message.attributedBody");
const char kMessagesQueryNoBody[] = TW_MESSAGE_COLUMNS("message.guid", "NULL");
const char kMessagesQueryNoGuid[] = TW_MESSAGE_COLUMNS("NULL", "message.attributedBody");
const char kMessagesQueryNeither[] = TW_MESSAGE_COLUMNS("NULL", "NULL");
#undef TW_MESSAGE_COLUMNS
// Databases of older systems keep a message's group in group_id, its
// members in group_member, and the other party of a message in address.
const char kOldMessagesQuery[] = "select ROWID,text,date,group_id,address,flags,NULL,NULL from message";
const char kOldMessagesQueryNoAddress[] = "select ROWID,text,date,group_id,NULL,flags,NULL,NULL from message";
const int kTextColumn = 1;
const int kDateColumn = 2;
const int kPlaceColumn = 3;
const int kAddressColumn = 4;
const int kDirectionColumn = 5;
const int kGuidColumn = 6;
const int kBodyColumn = 7;

// The chats: ROWID, display name, identifier, guid, style (43 a group, 45
// one other party) and service (the columns a layout lacks read as null).
const char kChatsQuery[] = "select ROWID,display_name,chat_identifier,guid,style,service_name from chat";
const char kChatsQueryNoService[] = "select ROWID,display_name,chat_identifier,guid,style,NULL from chat";
const char kChatsQueryNoStyle[] = "select ROWID,display_name,chat_identifier,guid,NULL,NULL from chat";
const char kChatsQueryNoName[] = "select ROWID,NULL,chat_identifier,guid,NULL,NULL from chat";
const char kChatsQueryPlain[] = "select ROWID,NULL,NULL,NULL,NULL,NULL from chat";
const int kGroupStyle = 43;
const int kOneToOneStyle = 45;
const char kHandlesQuery[] = "select ROWID,id from handle";
const char kChatMembersQuery[] = "select chat_id,handle_id from chat_handle_join";
const char kChatMessagesQuery[] = "select message_id,chat_id from chat_message_join";
const char kOldGroupMembersQuery[] = "select group_id,address from group_member";

// The attachments' rows, to tell which listed file each one names.
const char kAttachmentsQuery[] = "select guid, filename from attachment";

// The first of the statements that prepares (a column the layout lacks
// keeps one from preparing); an unprepared one when none does.
std::unique_ptr<Statement> FirstPrepared(const Database& db, std::initializer_list<const char*> queries)
{
    std::unique_ptr<Statement> statement;
    for (const char* sql : queries) {
        statement = std::make_unique<Statement>(db, sql);
        if (statement->IsPrepared()) break;
    }
    return statement;
}

// Steps a statement over one table to its end. False when it failed part
// way (a damaged database, or more than the file can hold); one that did
// not prepare reads nothing.
bool ReadRows(Statement* statement, const std::function<void(const Statement&)>& onRow)
{
    if (!statement || !statement->IsPrepared()) return true;
    while (statement->Step()) onRow(*statement);
    return statement->LastCode() == SQLITE_DONE;
}

// A chat (or an older layout's group) as the database describes it, and
// its conversation once one of its messages is read.
struct Chat {
    QString displayName;
    QString identifier;
    QString guid;
    QString service;
    // Whether the phone keeps it as a group: by its style, else by its
    // guid ("service;+;id" a group, "service;-;address" one other party);
    // unknown (the older layout, a database without either) it is a group
    // when it has members more than one.
    enum class Kind { Unknown, Group, OneToOne } kind = Kind::Unknown;
    QStringList members;  // addresses, each once, in the order read
    QSet<QString> memberSet;
    QStringList senders;  // whom its messages came from, each once
    QSet<QString> senderSet;
    PRMessageNode* conversation = nullptr;
    static void AddOnce(QStringList* list, QSet<QString>* set, const QString& address)
    {
        if (address.isEmpty() || set->contains(address)) return;
        set->insert(address);
        *list << address;
    }
    void AddMember(const QString& address) { AddOnce(&members, &memberSet, address); }
    void AddSender(const QString& address) { AddOnce(&senders, &senderSet, address); }
};

// Who an address is: the contact found for it (by phone number, else by
// e-mail address, which also brings the contact's picture) and the caption
// of what it sends (the contact's name, else the address). Found once per
// address, and shared by every message that names it.
struct Party {
    QString name;
    SharedImage image;
    QString caption;
};

// Conversations that would read the same in the list and on their pages
// (a one-to-one chat with a person by text and another by iMessage, a
// group named as a person is) are told apart: by their service where that
// tells them apart, else by a number after the first. What a conversation
// reads as is its name, or its address where it has no name.
void TellApart(QList<PRMessageNode*>* conversations, const QHash<const PRMessageNode*, QString>& services)
{
    auto shown = [](const PRMessageNode* c) { return c->GetName().isEmpty() ? c->GetAddress() : c->GetName(); };
    QHash<QString, QVector<PRMessageNode*>> byShown;
    for (PRMessageNode* c : qAsConst(*conversations)) byShown[shown(c).toCaseFolded()].append(c);
    QSet<QString> taken;
    for (auto it = byShown.cbegin(); it != byShown.cend(); ++it) taken.insert(it.key());
    for (PRMessageNode* first : qAsConst(*conversations)) {
        const QVector<PRMessageNode*> same = byShown.take(shown(first).toCaseFolded());
        if (same.size() < 2) continue;
        QSet<QString> distinct;
        for (const PRMessageNode* c : same) {
            const QString service = services.value(c);
            if (service.isEmpty()) break;
            distinct.insert(service.toCaseFolded());
        }
        const bool byService = distinct.size() == same.size();
        int number = 1;
        for (int i = 0; i < same.size(); ++i) {
            PRMessageNode* c = same[i];
            const QString base = shown(c);
            QString name;
            if (byService) {
                name = base + QStringLiteral(" (") + services.value(c) + QLatin1Char(')');
            } else if (i == 0) {
                continue;
            } else {
                do {
                    name = base + QStringLiteral(" (") + QString::number(++number) + QLatin1Char(')');
                } while (taken.contains(name.toCaseFolded()));
            }
            taken.insert(name.toCaseFolded());
            c->SetName(name);
        }
    }
}

}  // namespace

int CBackupReader::ReadMessages(const QString& strFolder)
{
    CBackupReaderScope scope(this, "the messages");
    return scope.Ok() ? ReadMessageRecords(strFolder) : 0;
}

int CBackupReader::ReadMessages(const QString& strFolder, QTableWidget* pTable, const QString& strProductVersion,
                                qint64* pTotal)
{
    Q_UNUSED(strProductVersion);
    CBackupReaderScope scope(this, "the messages");
    if (!scope.Ok() || !HasFolderAndTable(strFolder, pTable)) return 0;
    ReadMessageRecords(strFolder);
    return FillRows(Kind::Conversations, pTable, pTotal, {});
}

int CBackupReader::ReadMessageRecords(const QString& strFolder)
{
    DropRows(Kind::Conversations);
    const QString path = LocateDatabase(
        strFolder, {BackupFilePath(QLatin1String(kSmsDb), false), BackupFilePath(QLatin1String(kSmsDb), true)},
        QStringLiteral("The backup holds no message database."), QStringLiteral("message database"));
    if (path.isEmpty()) return 0;
    ClearConversations();

    Database db(path, m_pStop);
    if (!db.IsOpen()) m_strLastError = CannotBeOpened(QStringLiteral("The message database"), db);
    if (db.IsOpen()) {
        // A query only over real tables: a view could run for ever.
        const bool currentTables = db.IsTable({"message", "handle"});
        std::unique_ptr<Statement> stmt = FirstPrepared(
            db, {currentTables ? kMessagesQuery : "", currentTables ? kMessagesQueryNoBody : "",
                 currentTables ? kMessagesQueryNoGuid : "", currentTables ? kMessagesQueryNeither : ""});
        const bool oldLayout = !stmt->IsPrepared();
        if (oldLayout && db.IsTable({"message", "group_member"}))
            stmt = FirstPrepared(db, {kOldMessagesQuery, kOldMessagesQueryNoAddress});
        if (!stmt->IsPrepared())
            m_strLastError = QStringLiteral("The message database cannot be read: it holds no tables of messages.");

        // The chats with their members, and the chat of each message.
        QHash<qint64, Chat> chats;
        // The chats of each message, each once (a message may lie in several).
        QMultiHash<qint64, qint64> chatsOfMessage;
        bool sideTablesRead = true;
        if (stmt->IsPrepared() && !oldLayout && db.IsTable({"chat", "chat_message_join"})) {
            std::unique_ptr<Statement> chatRows = FirstPrepared(
                db, {kChatsQuery, kChatsQueryNoService, kChatsQueryNoStyle, kChatsQueryNoName, kChatsQueryPlain});
            sideTablesRead = ReadRows(chatRows.get(), [&](const Statement& row) {
                Chat& chat = chats[row.Int64(0)];
                chat.displayName = row.Text(1).trimmed();
                chat.identifier = m_pHelper->HtmlToPlainText(row.Text(2));
                chat.guid = row.Text(3);
                chat.service = m_pHelper->HtmlToPlainText(row.Text(5)).trimmed();
                const qint64 style = row.IsPresent(4) ? row.Int64(4) : 0;
                if (style == kGroupStyle || (style != kOneToOneStyle && chat.guid.contains(QLatin1String(";+;"))))
                    chat.kind = Chat::Kind::Group;
                else if (style == kOneToOneStyle || chat.guid.contains(QLatin1String(";-;")))
                    chat.kind = Chat::Kind::OneToOne;
            });
            if (sideTablesRead && !chats.isEmpty() && db.IsTable({"chat_handle_join"})) {
                QHash<qint64, QString> addressOfHandle;
                Statement handles(db, kHandlesQuery);
                sideTablesRead = ReadRows(&handles, [&](const Statement& row) {
                    if (row.IsPresent(1)) addressOfHandle.insert(row.Int64(0), m_pHelper->HtmlToPlainText(row.Text(1)));
                });
                Statement members(db, kChatMembersQuery);
                sideTablesRead = sideTablesRead && ReadRows(&members, [&](const Statement& row) {
                    const auto chat = chats.find(row.Int64(0));
                    if (chat != chats.end()) chat->AddMember(addressOfHandle.value(row.Int64(1)));
                });
            }
            Statement joins(db, kChatMessagesQuery);
            sideTablesRead = sideTablesRead && ReadRows(&joins, [&](const Statement& row) {
                const qint64 chat = row.Int64(1);
                if (chats.contains(chat) && !chatsOfMessage.contains(row.Int64(0), chat))
                    chatsOfMessage.insert(row.Int64(0), chat);
            });
        } else if (stmt->IsPrepared() && oldLayout) {
            Statement members(db, kOldGroupMembersQuery);
            sideTablesRead = ReadRows(&members, [&](const Statement& row) {
                if (!row.IsPresent(0) || !row.IsPresent(1)) return;
                chats[row.Int64(0)].AddMember(m_pHelper->HtmlToPlainText(row.Text(1)));
            });
        }
        // Chats that are not in a table are not read: their messages stay
        // listed, by address.
        if (db.HoldsOtherThanTable({"chat", "chat_message_join", "chat_handle_join"}))
            m_strLastError = QStringLiteral("The message database's chats cannot be read: they are not in a table.");

        const ContactDirectory directory(m_vecContacts);
        QHash<QString, Party> parties;
        auto partyOf = [&](const QString& address) -> const Party& {
            auto found = parties.find(address);
            if (found != parties.end()) return *found;
            Party party;
            int contact = directory.FindByPhone(address);
            if (contact >= 0) {
                party.name = m_vecContacts.at(contact)->GetName();
            } else if ((contact = directory.FindByEmail(address)) >= 0) {
                party.name = m_vecContacts.at(contact)->GetName();
                party.image = m_vecContacts.at(contact)->GetSharedPhoto();
            }
            party.caption = party.name.isEmpty() ? address : party.name;
            return *parties.insert(address, party);
        };
        // A chat of one other party is named by who it is (with their
        // picture), as a conversation with an address always was; a group
        // by its display name, else by its members.
        auto nameConversation = [&](PRMessageNode* conversation, const QStringList& members,
                                    const QString& displayName, bool group) {
            conversation->SetAddress(members.join(QStringLiteral(", ")));
            if (members.size() == 1 && group) {
                conversation->SetName(QStringLiteral("Group chat with ") + partyOf(members.first()).caption);
            } else if (members.size() == 1) {
                const Party& party = partyOf(members.first());
                conversation->SetName(party.name);
                conversation->SetImage(party.image);
            } else {
                QStringList names;
                names.reserve(members.size());
                for (const QString& member : members) names << partyOf(member).caption;
                conversation->SetName(names.join(QStringLiteral(", ")));
            }
            if (!displayName.isEmpty()) conversation->SetName(displayName);
        };

        // Messages in no chat, by address.
        QHash<QString, PRMessageNode*> byAddress;
        // Messages whose words lie in an attributed string that cannot be read.
        int unreadWords = 0;
        QVarLengthArray<qint64, 4> places;
        while (stmt->IsPrepared() && sideTablesRead && stmt->Step()) {
            const Statement& row = *stmt;
            const qint64 messageRowId = row.Int64(0);
            // The stored text is decoded once: the identity keeps it as
            // stored, the row its plain text, one string where the two are
            // the same.
            const QString storedText = row.Text(kTextColumn);
            QString text = row.IsPresent(kTextColumn) ? m_pHelper->HtmlToPlainText(storedText) : QString();
            if (!row.IsPresent(kTextColumn) && row.IsPresent(kBodyColumn)) {
                QString words;
                if (AttributedBodyText(row.Blob(kBodyColumn), &words) == BodyResult::Text)
                    text = m_pHelper->HtmlToPlainText(words);
                else
                    ++unreadWords;
            }
            const QString date = row.IsPresent(kDateColumn)
                                     ? m_pHelper->AppleTimeString(row.Int64(kDateColumn), false)
                                     : QString();
            const int handleRowId = !oldLayout && row.IsPresent(kPlaceColumn) ? row.Int32(kPlaceColumn) : 0;
            const QString storedAddress = row.Text(kAddressColumn);
            const QString address =
                row.IsPresent(kAddressColumn) ? m_pHelper->HtmlToPlainText(storedAddress) : QString();
            QString direction = QStringLiteral("unknown");
            if (!oldLayout) {
                if (row.IsPresent(kDirectionColumn)) {
                    const qint64 fromMe = row.Int64(kDirectionColumn);
                    if (fromMe == 1) direction = QStringLiteral("Send");
                    else if (fromMe == 0) direction = QStringLiteral("Received");
                } else {
                    direction = QString();
                }
            } else if (row.IsPresent(kDirectionColumn)) {
                const qint64 flags = row.Int64(kDirectionColumn);
                if (flags == 2 || flags == 22) direction = QStringLiteral("Received");
                else if (flags == 3 || flags == 16387) direction = QStringLiteral("Send");
            }
            const QStringList identity = MessageIdentity(row.Text(kGuidColumn), row.Text(kDateColumn), storedText);
            const qint64 size = text.size() + date.size() + direction.size() + 1;

            // Where it was said: its chats, in the order joined (an older
            // layout's group, members listed or not), else its address.
            places.clear();
            if (oldLayout) {
                if (row.IsPresent(kPlaceColumn) && row.Int64(kPlaceColumn) != 0) places.append(row.Int64(kPlaceColumn));
            } else {
                for (auto it = chatsOfMessage.constFind(messageRowId);
                     it != chatsOfMessage.cend() && it.key() == messageRowId; ++it)
                    places.append(it.value());
                std::reverse(places.begin(), places.end());
            }
            auto addItem = [&](PRMessageNode* conversation, const Chat* chat) {
                auto* item = new PRMessageItem;
                item->SetText(text);
                item->SetDate(date);
                item->SetDirection(direction);
                item->SetRowId(messageRowId);
                item->SetIdentity(identity);
                if (direction != QLatin1String("Send")) {
                    if (!address.isEmpty())
                        item->SetSender(partyOf(address).caption);
                    else if (chat && chat->members.size() == 1)
                        item->SetSender(partyOf(chat->members.first()).caption);
                }
                conversation->SetSize(conversation->GetSize() + size);
                conversation->AddItem(item);
            };
            bool placed = false;
            for (const qint64 chatRowId : places) {
                auto chat = chats.find(chatRowId);
                if (chat == chats.end() && oldLayout) chat = chats.insert(chatRowId, Chat());
                if (chat == chats.end()) continue;
                if (!chat->conversation) {
                    chat->conversation = new PRMessageNode;
                    m_pConversationList->append(chat->conversation);
                    chat->conversation->SetChatRowId(chatRowId);
                    chat->conversation->SetChatIdentity(chat->guid);
                }
                chat->AddSender(address);
                if (handleRowId != 0 && chat->members.size() <= 1) chat->conversation->SetRowId(handleRowId);
                addItem(chat->conversation, &*chat);
                placed = true;
            }
            if (!placed) {
                PRMessageNode*& loose = byAddress[address];
                if (!loose) {
                    loose = new PRMessageNode;
                    m_pConversationList->append(loose);
                    if (!address.isEmpty()) {
                        nameConversation(loose, {address}, QString(), false);
                        loose->SetName(QStringLiteral("Messages in no chat with ") + partyOf(address).caption);
                    }
                }
                if (handleRowId != 0) {
                    loose->SetRowId(handleRowId);
                    loose->AddHandle(handleRowId, storedAddress);
                }
                addItem(loose, nullptr);
            }
        }
        // Named once all is read: a chat whose members the database does
        // not keep is named by whom its messages came from.
        QHash<const PRMessageNode*, QString> services;
        for (auto chat = chats.cbegin(); chat != chats.cend(); ++chat) {
            if (!chat->conversation) continue;
            QStringList people = !chat->members.isEmpty() ? chat->members : chat->senders;
            QString identifier = chat->identifier.trimmed();
            if (identifier.isEmpty()) identifier = m_pHelper->HtmlToPlainText(chat->guid).trimmed();
            const bool group = chat->kind == Chat::Kind::Group ||
                               (chat->kind == Chat::Kind::Unknown && chat->members.size() > 1);
            if (people.isEmpty() && !identifier.isEmpty()) {
                nameConversation(chat->conversation, {identifier}, chat->displayName, false);
            } else {
                nameConversation(chat->conversation, people, chat->displayName, group);
            }
            if (chat->conversation->GetName().isEmpty() && chat->conversation->GetAddress().isEmpty())
                chat->conversation->SetName(QStringLiteral("Group chat ") + QString::number(chat.key()));
            services.insert(chat->conversation, chat->service);
        }
        // What lies in no chat and names no one (the owner's own messages).
        if (PRMessageNode* nobody = byAddress.value(QString())) nobody->SetName(QStringLiteral("Messages in no chat"));
        TellApart(m_pConversationList, services);
        if (unreadWords > 0 && m_strLastError.isEmpty())
            m_strLastError = QStringLiteral("The words of %1 message(s) cannot be read: what holds them is damaged, or "
                                            "larger than any message.")
                                 .arg(unreadWords);
        if (!sideTablesRead || (stmt->IsPrepared() && stmt->LastCode() != SQLITE_DONE)) {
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
    const int count = m_pConversationList->size();
    MadeRows& rows = NewRows(Kind::Conversations, 4);
    for (int i = 0; i < count; ++i) {
        const PRMessageNode* conversation = m_pConversationList->at(i);
        const int r = rows.AddRow();
        rows.Set(r, 0, NewCheckItem(conversation->GetName()));
        rows.Set(r, 1, NewTextItem(conversation->GetAddress()));
        rows.Set(r, 2, NewTextItem(QStringLiteral("0|") + QString::number(i)));
        rows.Set(r, 3, NewTextItem(QString::number(conversation->GetSize())));
        rows.total += conversation->GetSize();
    }
    return count;
}
