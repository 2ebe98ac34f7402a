// The address book of a backup: persons, their phone numbers, e-mail
// addresses, home pages, postal addresses and pictures.
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QFile>
#include <QPointer>
#include <QTableWidget>

using namespace twbackup;

namespace {

const char kPersonsQuery[] =
    "select DISTINCT Rowid, first, Department,DisplayName,firstPhonetic,jobTitle,organization,middle,"
    "middlePhonetic,CreationDate,Last,Note,Nickname,prefix, suffix, Birthday from abperson ";
const char kValuesQuery[] = "select property,label,value, UID from abmultivalue where record_id = ? ";

qint64 ContactSize(const PelloryContactNode& c)
{
    return (c.GetName() + c.GetPhones() + c.GetEmails() + c.GetHomepages() + c.GetOrganization() +
            c.GetBirthday() + c.GetNote() + c.GetAddresses())
        .size();
}

}  // namespace

int CBackupReader::ReadContacts(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the contacts");
    if (!scope.Ok()) return 0;

    ClearContacts();
    if (pTable)
        for (int c = 0; c < 3; ++c) pTable->setColumnWidth(c, 250);
    if (strFolder.isEmpty() || !pTable) {
        m_strLastError = QStringLiteral("No backup folder or table.");
        return 0;
    }
    QPointer<QTableWidget> table(pTable);

    const QString book = FindDatabase(
        strFolder, {BackupFilePath(QLatin1String(kAddressBookDb), false), BackupFilePath(QLatin1String(kAddressBookDb), true)});
    if (book.isEmpty()) {
        m_strLastError = QStringLiteral("The backup holds no address book.");
        return 0;
    }

    // Pictures first: they are matched to the persons by ROWID.
    QVector<ContactImage> images;
    {
        QString imageDb = strFolder + BackupFilePath(QLatin1String(kContactImagesDb), false);
        const char* imageQuery = "select record_id, data from ABFullSizeImage";
        if (!QFile::exists(imageDb)) {
            imageDb = strFolder + BackupFilePath(QLatin1String(kContactImagesDb), true) + QStringLiteral(".mddata");
            imageQuery = "select record_id, data from ABImage";
        }
        if (QFile::exists(imageDb)) {
            Database db(imageDb);
            Statement stmt(db, imageQuery);
            while (stmt.Step()) {
                ContactImage image;
                image.record_id = ParseLeadingInt32(stmt.Bytes(0));
                image.image = std::make_shared<QImage>(QImage::fromData(stmt.Blob(1)));
                images.append(image);
            }
        }
    }

    Database db(book);
    if (!db.IsOpen()) {
        m_strLastError = QStringLiteral("The address book cannot be opened.");
        return 0;
    }
    {
        Statement persons(db, kPersonsQuery);
        if (!persons.IsPrepared()) m_strLastError = QStringLiteral("The address book cannot be read.");
        while (persons.Step()) {
            ProcessPendingEvents();
            auto text = [&](int column) { return m_pHelper->HtmlToPlainText(QString::fromUtf8(persons.Bytes(column))); };
            auto present = [&](int column) { return !persons.IsNull(column) && !persons.Bytes(column).isEmpty(); };
            auto* contact = new PelloryContactNode;
            if (present(0)) {
                const int rowId = ParseLeadingInt32(persons.Bytes(0));
                if (rowId != 0) contact->SetRowId(rowId);
            }
            if (present(1)) contact->SetName(text(1));
            if (present(2)) contact->SetOrganization(text(2));
            for (int column : {5, 6, 7})
                if (present(column)) contact->SetOrganization(text(column) + QLatin1Char(' ') + contact->GetOrganization());
            if (present(10)) contact->SetName(text(10) + QLatin1Char(' ') + contact->GetName());
            if (present(11)) contact->SetNote(text(11));
            if (present(15)) contact->SetBirthday(text(15));
            m_vecContacts.append(contact);
        }
        if (persons.IsPrepared() && persons.LastCode() != 101 /* SQLITE_DONE */) {
            m_strLastError = QStringLiteral("The address book is damaged.");
            ClearContacts();
        }
    }
    if (!table) return 0;

    const int count = m_vecContacts.size();
    TableFillGuard guard(table);
    ResetRows(table, count);
    Statement values(db, kValuesQuery);
    for (int i = 0; i < count; ++i) {
        ProcessPendingEvents();
        if (!table) return 0;
        PelloryContactNode* contact = m_vecContacts[i];
        for (const ContactImage& image : images)
            if (image.record_id == contact->GetRowId()) contact->SetPhoto(image.image);

        if (values.IsPrepared()) {
            values.Reset();
            values.BindInt64(1, contact->GetRowId());
            while (values.Step()) {
                if (values.IsNull(2) || values.Bytes(2).isEmpty()) continue;
                const QString value = QLatin1Char(' ') + m_pHelper->HtmlToPlainText(QString::fromUtf8(values.Bytes(2)));
                switch (ParseLeadingInt32(values.Bytes(0))) {
                case 3: contact->SetPhones(contact->GetPhones() + value); break;
                case 4: contact->SetEmails(contact->GetEmails() + value); break;
                case 22: contact->SetHomepages(contact->GetHomepages() + value); break;
                case 5: contact->SetAddresses(contact->GetAddresses() + value); break;
                default: break;
                }
            }
        }

        table->setRowHeight(i, 23);
        PutCell(table, i, 0, NewCheckItem(contact->GetName()));
        PutText(table, i, 1, contact->GetEmails());
        PutText(table, i, 2, contact->GetPhones());
        PutText(table, i, 3, QString::number(i));
        const qint64 size = ContactSize(*contact);
        if (pTotal) *pTotal += size;
        PutText(table, i, 4, QString::number(size));
    }
    return count;
}
