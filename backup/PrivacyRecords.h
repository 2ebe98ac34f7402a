#pragma once
// Records the backup readers make from a device backup: contacts, calls,
// conversations with their messages, listed files (message attachments,
// Safari thumbnails) and the Wi-Fi / compass values, plus the manifest entry
// shared by the manifest walks.
//
// Every record is made with new and freed with delete by the list that
// holds it; its memory comes from the read that made it (CellRegion.h). A contact's photo is shared with the conversations
// that show it: it lives until the last of them is freed.
#include "backup/CellRegion.h"

#include <QImage>
#include <QString>
#include <QStringBuilder>
#include <QStringList>
#include <QVector>

#include <memory>

using SharedImage = std::shared_ptr<QImage>;

// Where a contact's picture is kept in its backup. Its bytes are read only
// when they are written out (ReadStoredPicture), one picture at a time, so
// that a read of the address book holds none of them, however many persons
// have one and however large each is.
struct StoredPicture {
    QString database;  // the image database's path
    QByteArray table;  // its table of pictures
    qint64 rowid = 0;  // the picture's row
    bool IsNull() const { return database.isEmpty(); }
};

// The bytes of a stored picture as the address book keeps them, or empty
// (with why, where asked) when there is none, it can no longer be read or
// it is larger than a picture may be.
QByteArray ReadStoredPicture(const StoredPicture& where, QString* why = nullptr);

// One person of the address book.
class PelloryContactNode : public twbackup::FromReadRegion {
public:
    PelloryContactNode() = default;
    ~PelloryContactNode() = default;

    // ROWID in abperson: the clean-up deletes the person by it.
    int GetRowId() const { return m_nRowId; }
    void SetRowId(int nRowId) { m_nRowId = nRowId; }
    QString GetName() const { return m_strName; }
    void SetName(const QString& s) { m_strName = s; }
    QString GetPhones() const { return m_strPhones; }
    void SetPhones(const QString& s) { m_strPhones = s; }
    QString GetEmails() const { return m_strEmails; }
    void SetEmails(const QString& s) { m_strEmails = s; }
    // The same numbers and addresses one by one, in the order read (the
    // texts above join them, each after a blank).
    QStringList GetPhoneList() const { return m_listPhones; }
    void AddPhone(const QString& s, const QString& label = QString())
    {
        m_listPhones << s;
        m_listPhoneLabels << label;
        m_strPhones += QLatin1Char(' ') % s;
    }
    QStringList GetEmailList() const { return m_listEmails; }
    void AddEmail(const QString& s, const QString& label = QString())
    {
        m_listEmails << s;
        m_listEmailLabels << label;
        m_strEmails += QLatin1Char(' ') % s;
    }
    // The label of each number and address above, by position: "Mobile",
    // "Home", "Work", "iPhone", ... or the owner's own words; "" for none.
    QStringList GetPhoneLabels() const { return m_listPhoneLabels; }
    QStringList GetEmailLabels() const { return m_listEmailLabels; }
    // The postal addresses one by one, each with its label (the addresses
    // text joins them, each after a blank).
    QStringList GetAddressList() const { return m_listAddresses; }
    QStringList GetAddressLabels() const { return m_listAddressLabels; }
    void AddAddress(const QString& s, const QString& label = QString())
    {
        m_listAddresses << s;
        m_listAddressLabels << label;
        m_strAddresses += QLatin1Char(' ') % s;
    }
    QString GetHomepages() const { return m_strHomepages; }
    void SetHomepages(const QString& s) { m_strHomepages = s; }
    QStringList GetHomepageList() const { return m_listHomepages; }
    void AddHomepage(const QString& s) { m_listHomepages << s; m_strHomepages += QLatin1Char(' ') % s; }
    // The name's parts and the work fields, each as the address book keeps
    // it (the name and organisation texts above mix them).
    struct NameParts {
        QString first, last, middle, prefix, suffix;
        QString company, department, jobTitle;
    };
    const NameParts& GetNameParts() const { return m_nameParts; }
    void SetNameParts(const NameParts& parts) { m_nameParts = parts; }
    QString GetOrganization() const { return m_strOrganization; }
    void SetOrganization(const QString& s) { m_strOrganization = s; }
    QString GetBirthday() const { return m_strBirthday; }
    void SetBirthday(const QString& s) { m_strBirthday = s; }
    QString GetExtra() const { return m_strExtra; }
    void SetExtra(const QString& s) { m_strExtra = s; }
    QString GetNote() const { return m_strNote; }
    void SetNote(const QString& s) { m_strNote = s; }
    QString GetAddresses() const { return m_strAddresses; }
    void SetAddresses(const QString& s) { m_strAddresses = s; }
    // The picture, or null.
    QImage* GetPhoto() const { return m_pPhoto.get(); }
    SharedImage GetSharedPhoto() const { return m_pPhoto; }
    void SetPhoto(const SharedImage& pPhoto) { m_pPhoto = pPhoto; }
    // Where the picture's bytes are stored (null for none, or for one
    // larger than a picture may be), whether or not they were decoded.
    const StoredPicture& GetStoredPhoto() const { return m_storedPhoto; }
    void SetStoredPhoto(const StoredPicture& where) { m_storedPhoto = where; }
    // The names and values as the address book stores them (see
    // ContactIdentity): with the row id they find this very person in a
    // later backup of the device.
    QStringList GetIdentity() const { return m_listIdentity; }
    void SetIdentity(const QStringList& identity) { m_listIdentity = identity; }

private:
    int m_nRowId = 0;
    QStringList m_listIdentity;
    QString m_strName;
    QString m_strPhones;
    QString m_strEmails;
    QStringList m_listPhones;
    QStringList m_listEmails;
    QStringList m_listPhoneLabels;
    QStringList m_listEmailLabels;
    QStringList m_listAddresses;
    QStringList m_listAddressLabels;
    QString m_strHomepages;
    QStringList m_listHomepages;
    NameParts m_nameParts;
    QString m_strOrganization;
    QString m_strBirthday;
    QString m_strExtra;
    QString m_strNote;
    QString m_strAddresses;
    SharedImage m_pPhoto;
    StoredPicture m_storedPhoto;
};

// One call of the call history.
class PRCallHistoryNode : public twbackup::FromReadRegion {
public:
    PRCallHistoryNode() = default;
    ~PRCallHistoryNode() = default;

    QString GetAddress() const { return m_strAddress; }
    void SetAddress(const QString& s) { m_strAddress = s; }
    QString GetDate() const { return m_strDate; }
    void SetDate(const QString& s) { m_strDate = s; }
    QString GetDirection() const { return m_strDirection; }
    void SetDirection(const QString& s) { m_strDirection = s; }
    QString GetDurationText() const { return m_strDurationText; }
    void SetDurationText(const QString& s) { m_strDurationText = s; }
    int GetCallType() const { return m_nCallType; }
    void SetCallType(int n) { m_nCallType = n; }
    int GetDuration() const { return m_nDuration; }
    void SetDuration(int n) { m_nDuration = n; }
    // ROWID of the call's row in ZCALLRECORD (0 when unknown): the clean-up
    // deletes exactly this row, never every call of the same address.
    qint64 GetRowId() const { return m_nRowId; }
    void SetRowId(qint64 n) { m_nRowId = n; }
    // The date and address as the database stores them: with the row id
    // they find this very call in a later backup of the device.
    QStringList GetIdentity() const { return m_listIdentity; }
    void SetIdentity(const QStringList& identity) { m_listIdentity = identity; }

private:
    QStringList m_listIdentity;
    QString m_strAddress;
    QString m_strDate;
    QString m_strDirection;
    QString m_strDurationText;
    int m_nCallType = 0;
    int m_nDuration = 0;
    qint64 m_nRowId = 0;
};

// One message of a conversation.
class PRMessageItem : public twbackup::FromReadRegion {
public:
    PRMessageItem() = default;
    ~PRMessageItem() = default;

    QString GetText() const { return m_strText; }
    void SetText(const QString& s) { m_strText = s; }
    QString GetDate() const { return m_strDate; }
    void SetDate(const QString& s) { m_strDate = s; }
    QString GetDirection() const { return m_strDirection; }
    void SetDirection(const QString& s) { m_strDirection = s; }
    // Who wrote it, as its caption names them: the contact's name, else
    // the address; "" for what the owner sent, and for a message whose
    // sender the database does not keep. In a group chat every member's
    // messages sit in one conversation, so each carries its own.
    QString GetSender() const { return m_strSender; }
    void SetSender(const QString& s) { m_strSender = s; }
    // ROWID of the message in the message table (0 when unknown): lets the
    // clean-up delete the listed messages themselves.
    qint64 GetRowId() const { return m_nRowId; }
    void SetRowId(qint64 n) { m_nRowId = n; }
    // The guid ("" where the database keeps none), date and text as the
    // database stores them (see MessageIdentity).
    QStringList GetIdentity() const { return m_listIdentity; }
    void SetIdentity(const QStringList& identity) { m_listIdentity = identity; }

private:
    QString m_strText;
    QString m_strDate;
    QString m_strDirection;
    QString m_strSender;
    qint64 m_nRowId = 0;
    QStringList m_listIdentity;
};

// A message row while it is being read, or a conversation: one chat of the
// message database (its group, in the older layout) with every message of
// it, whoever wrote each; a message that lies in no chat is kept with the
// others of its address. A conversation owns its items.
class PRMessageNode : public twbackup::FromReadRegion {
public:
    PRMessageNode() = default;
    ~PRMessageNode();
    PRMessageNode(const PRMessageNode&) = delete;
    PRMessageNode& operator=(const PRMessageNode&) = delete;

    QString GetName() const { return m_strName; }
    void SetName(const QString& s) { m_strName = s; }
    QString GetAddress() const { return m_strAddress; }
    void SetAddress(const QString& s) { m_strAddress = s; }
    QString GetText() const { return m_strText; }
    void SetText(const QString& s) { m_strText = s; }
    QString GetDate() const { return m_strDate; }
    void SetDate(const QString& s) { m_strDate = s; }
    QString GetDirection() const { return m_strDirection; }
    void SetDirection(const QString& s) { m_strDirection = s; }
    bool GetIMessage() const { return m_bIMessage; }
    void SetIMessage(bool b) { m_bIMessage = b; }
    // Row: the message's ROWID. Conversation: the ROWID of the other
    // party's handle (a chat of one member, or messages in no chat); 0 for
    // a group.
    int GetRowId() const { return m_nRowId; }
    void SetRowId(int n) { m_nRowId = n; }
    // Conversation of messages in no chat: every handle of its address (a
    // person reached by SMS and by iMessage has one of each), with the
    // address as stored.
    QVector<qint64> GetHandleRowIds() const { return m_vecHandles; }
    QString GetHandleId() const { return m_strHandleId; }
    void AddHandle(qint64 nRowId, const QString& strStoredId)
    {
        if (!m_vecHandles.contains(nRowId)) m_vecHandles.append(nRowId);
        m_strHandleId = strStoredId;
    }
    // Conversation: the ROWID of its chat (the group's id in the older
    // layout), by which the clean-up removes the chat; 0 for messages in no
    // chat. With it, what else identifies the chat as stored (its guid; ""
    // where the database keeps none).
    qint64 GetChatRowId() const { return m_nChatRowId; }
    void SetChatRowId(qint64 n) { m_nChatRowId = n; }
    QString GetChatIdentity() const { return m_strChatIdentity; }
    void SetChatIdentity(const QString& s) { m_strChatIdentity = s; }
    QImage* GetImage() const { return m_pImage.get(); }
    SharedImage GetSharedImage() const { return m_pImage; }
    void SetImage(const SharedImage& pImage) { m_pImage = pImage; }
    qint64 GetSize() const { return m_nSize; }
    void SetSize(qint64 n) { m_nSize = n; }
    // A copy of the vector; the items stay owned by the conversation.
    QVector<PRMessageItem*> GetItems() const { return m_vecItems; }
    // Takes ownership.
    void AddItem(PRMessageItem* pItem);

private:
    QString m_strName;
    QString m_strAddress;
    QString m_strText;
    QString m_strDate;
    QString m_strDirection;
    bool m_bIMessage = false;
    int m_nRowId = 0;
    QVector<qint64> m_vecHandles;
    QString m_strHandleId;
    qint64 m_nChatRowId = 0;
    QString m_strChatIdentity;
    SharedImage m_pImage;
    qint64 m_nSize = 0;
    QVector<PRMessageItem*> m_vecItems;
};

// One listed item: a message attachment or Safari thumbnail file of the
// backup, a Wi-Fi network or a compass value.
class PRItemNode : public twbackup::FromReadRegion {
public:
    PRItemNode() = default;
    ~PRItemNode() = default;

    QString GetName() const { return m_strName; }
    void SetName(const QString& s) { m_strName = s; }
    QString GetLastJoined() const { return m_strLastJoined; }
    void SetLastJoined(const QString& s) { m_strLastJoined = s; }
    QString GetSizeText() const { return m_strSizeText; }
    void SetSizeText(const QString& s) { m_strSizeText = s; }
    QString GetDetail() const { return m_strDetail; }
    void SetDetail(const QString& s) { m_strDetail = s; }
    // Where the file lies inside the backup folder.
    QString GetFilePath() const { return m_strFilePath; }
    void SetFilePath(const QString& s) { m_strFilePath = s; }
    // The file's path on the device.
    QString GetRelativePath() const { return m_strRelativePath; }
    void SetRelativePath(const QString& s) { m_strRelativePath = s; }
    bool GetSelected() const { return m_bSelected; }
    void SetSelected(bool b) { m_bSelected = b; }
    // A message attachment: the guid of its row in the message database
    // ("" when none names the file).
    QString GetGuid() const { return m_strGuid; }
    void SetGuid(const QString& s) { m_strGuid = s; }

private:
    QString m_strGuid;
    QString m_strName;
    QString m_strLastJoined;
    QString m_strSizeText;
    QString m_strDetail;
    QString m_strFilePath;
    QString m_strRelativePath;
    bool m_bSelected = false;
};

// One entry of a backup manifest.
class PRPhotoAndVideoNode {
public:
    QString GetRelativePath() const { return m_strRelativePath; }
    void SetRelativePath(const QString& s) { m_strRelativePath = s; }
    QString GetFilePath() const { return m_strFilePath; }
    void SetFilePath(const QString& s) { m_strFilePath = s; }
    QString GetDomain() const { return m_strDomain; }
    void SetDomain(const QString& s) { m_strDomain = s; }

private:
    QString m_strRelativePath;
    QString m_strFilePath;
    QString m_strDomain;
};

// What identifies a record beyond its row id, built alike by the readers
// and by the clean-up from the values the database stores.
// A person: the name parts (first, last, middle, prefix, suffix), then one
// "property:value" per phone number, e-mail address, postal address and
// home page, in sorted order.
QStringList ContactIdentity(const QStringList& names, QStringList values);
QString ContactValueKey(qint64 property, const QString& value);
bool IsContactValueProperty(qint64 property);
// A message: guid, date, text.
QStringList MessageIdentity(const QString& guid, const QString& date, const QString& text);
