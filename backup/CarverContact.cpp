/*
 * Rebuilds address-book persons and their multi-value entries from the raw pages of the backup's
 * address-book database, then writes each person as a vCard. ScanContacts walks table-leaf pages
 * from the last down to page 1. Where a page's first cell carries the contact signature, it reads
 * person records at fixed anchors through a FieldCursor and numbers them from the bytes before
 * each record; where it carries the value signature, it reads value records. Values are then
 * joined to persons by row id, and every carved node is freed once the files are written.
 * SetBackupFolder must run before start(), since run() uses the version and export folder it sets.
 */
#include "backup/CarverContact.h"

#include "app/AppHelper.h"
#include "app/SafePath.h"
#include "app/SqlitePageReader.h"
#include "backup/BackupReader.h"
#include "backup/CarverCommon.h"

#include <QFile>
#include <QSet>

#include <cstring>

using carver::CarverDatabase;
using carver::FieldCursor;

namespace {
// File name of the address-book database in the backup; FindDatabase is given no second name for
// it.
const char* const kAddressBookDb = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";

// A text field counts only with 1 to maxLength bytes of text.
bool UsableText(const FieldCursor& cur, int maxLength)
{
    const int n = cur.TextLength();
    return n >= 1 && n <= maxLength;
}
}

// The parent argument is ignored and the thread gets no QObject parent, so whoever creates it must
// delete it.
CScanContactThread::CScanContactThread(QObject* /*parent*/)
    : QThread(nullptr)
    , m_pHelper(CAppHelper::Instance())
{
}

CScanContactThread::~CScanContactThread() = default;

void CScanContactThread::SetBackupFolder(const QString& backupFolder, const QString& version)
{
    m_strBackupFolder = backupFolder;
    m_strVersion = version;
    m_strExportFolder = carver::ExportFolder(QStringLiteral("Contact"));
}

void CScanContactThread::run()
{
    ScanContacts(m_strBackupFolder);
    // ScanContacts has already freed the nodes it carved, so the list kept here is the backup
    // reader's, not the carved one.
    m_vecContacts = m_pBackupReader ? m_pBackupReader->GetContactList() : QVector<PelloryContactNode*>();
    emit signalFinish();
}

int CScanContactThread::MatchTypePair(const carver::CarverDatabase& db, quint64 offset, int count, int kind)
{
    // One accepted list per kind, 1 to 7. Only the first two bytes (four hex characters) are
    // compared: bytes 13 00 with kind 2 match "1300" and give 1, while any other kind or a count
    // of 0 gives 0.
    static const QVector<QVector<const char*>> lists = {
        {"0900", "0a00"},
        {"1300", "2300", "2200"},
        {"2000", "2100", "2200", "2a00", "2b00", "2c00"},
        {"2300", "2400", "2500", "2600"},
        {"0c00", "1400", "1900", "0d00", "1500", "1a00"},
        {"1400", "1500"},
        {"2000", "2100", "2200", "2a00", "2b00", "2c00"},
    };
    if (kind < 1 || kind > 7 || count <= 0) return 0;
    QByteArray hex(2 * count + 1, '\0');
    twsql::ReadHex(db, offset, count, hex.data());
    for (const char* entry : lists[kind - 1])
        if (std::strncmp(hex.constData(), entry, 4) == 0) return 1;
    return 0;
}

int CScanContactThread::IsByte8x(const carver::CarverDatabase& db, quint64 offset)
{
    return carver::ByteInRange(db, offset, carver::kWideTypeLow, carver::kWideTypeHigh);
}

int CScanContactThread::IsNot09(const carver::CarverDatabase& db, quint64 offset)
{
    return carver::ByteIsNot(db, offset, 0x09);
}

int CScanContactThread::CountBytesToZero(const carver::CarverDatabase& db, quint64 offset)
{
    // No zero byte within reach: the record gets no extra header bytes.
    const int n = carver::BackTo(db, offset, 0x00);
    return n < 0 ? 0 : n;
}

QString CScanContactThread::PageText(const char* block, int length)
{
    QString text;
    if (!block || length <= 0) return text;
    text.reserve(length);
    // Printable ASCII (32 to 126) is kept and every other byte becomes '.', so the bytes 41 00 42
    // give "A.B".
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(block[i]);
        text += (c >= 32 && c <= 126) ? QChar(c) : QLatin1Char('.');
    }
    return text;
}

QString CScanContactThread::LookUpPhone(const QString& /*text*/, const QString& /*name*/)
{
    return QString();
}

void CScanContactThread::ScanContacts(const QString& backupFolder)
{
    const QString path = carver::FindDatabase(backupFolder, kAddressBookDb);
    if (path.isEmpty()) return;
    CarverDatabase db(m_pHelper);
    if (!db.Open(path)) return;
    const quint32 pageSize = db.PageSize();

    QVector<PelloryContactNode*> contacts;
    QVector<PelloryContactNode*> pending;
    QVector<PRMultiValueNode*> multiValues;
    int last = 0;
    int maximum = 0;
    bool pendingDone = false;
    QString lastPageText;

    // Pages run from the last down to page 1, and page 0 is never scanned. The order matters
    // because a person with no readable id takes one less than the id of the person found before
    // it.
    for (quint32 p = db.PageCount(); p >= 1 && db.PageCount() > 0; --p) {
        const quint64 P = db.PageStart(p);
        if (p == db.PageCount() - 1) {
            const QByteArray page = db.PageWindow(p, 0);
            lastPageText = PageText(page.constData(), page.size());
        }
        if (db.PageType(p) != twsql::PageTableLeaf) continue;
        // The first cell pointer sits at byte 8 of a table-leaf page; a pointer at or past the
        // page size is no cell of this page, so the page is skipped.
        const int c0 = db.Word(P + 8);
        if (c0 >= int(pageSize)) continue;

        const QByteArray personProbe = db.Hex(P + quint64(c0) + 30, 10);
        if (m_pHelper->FindRecordSignature(personProbe.constData(), twsql::KindContacts, 10) == 1) {
            const QByteArray window = db.PageWindow(p, 8);
            for (int i = 0; i < int(pageSize); ++i) {
                auto starts = [&](const char* hex) { return carver::WindowStartsWith(window, i, hex); };
                if (!starts("0f0f080801") && !starts("0000040401") && !starts("0000040400") && !starts("0000040413"))
                    continue;
                const quint64 d = P + quint64(i);
                // The record start R and the body start n come from the bytes near the anchor d.
                // The zero-byte walk a widens both, a wide type byte w adds one to both, and a
                // byte other than 09 at d + 6 adds one to n. For example, version "12.0" with a =
                // 2, w = 0 and 09 at d + 6 gives back = 29, n = 36 and R = d - 29.
                int back = 27;
                int n = m_strVersion == QLatin1String("7.0") ? 36 : 34;
                const int a = CountBytesToZero(db, d - 12);
                back += a;
                n += a;
                const int w = IsByte8x(db, d - quint64(a) - 19);
                if (w == 1) { ++back; ++n; }
                if (IsNot09(db, d + 6) == 1) ++n;
                const quint64 R = d - quint64(back);

                auto* person = new PelloryContactNode;
                FieldCursor cur(db, R, 3, n);
                QString name;
                QString organisation;
                // Columns 20 and up use the cursor's own geometry (skip 3); the others are read
                // from R with skip 0 on the same body position. Column 10 is not read at all when
                // w is set.
                for (int col = 1; col <= 34; ++col) {
                    if (col == 10 && w == 1) continue;
                    const FieldCursor::Form form = col >= 20 ? FieldCursor::Plain2
                                                 : (col == 9 && w == 1) ? FieldCursor::Varint
                                                                        : FieldCursor::Plain;
                    if (form == FieldCursor::Plain2) cur.Read(col, form);
                    else cur.ReadAt(col, form, R, 0, n);
                    const bool usable = UsableText(cur, 259);
                    switch (col) {
                    case 1: if (usable) name = cur.Text(); break;
                    case 2:
                    // Name parts join with one space, so "Ann" and "Lee" give "Ann Lee", and an
                    // unusable first part leaves a leading space; organisation parts join with no
                    // separator.
                    case 3: if (usable) name = name + QLatin1Char(' ') + cur.Text(); break;
                    case 7: if (usable) organisation = cur.Text(); break;
                    case 8: if (usable) organisation = organisation + cur.Text(); break;
                    case 9: if (usable && cur.NotEmpty()) person->SetNote(cur.Text()); break;
                    case 13: if (usable) person->SetExtra(cur.Text()); break;
                    default: break;
                    }
                }
                person->SetName(name);
                person->SetOrganization(organisation);

                // The two bytes before R are matched against the kind's type pair. The id is then
                // the byte at R - 2, or a two-byte varint decoded with the byte at R - 3 when that
                // byte lies in 0x81 to 0x89. A raw id of 0 takes last + 1, and maximum keeps the
                // largest raw id for the pending persons.
                int id = 0;
                if (MatchTypePair(db, R - 1, 2, twsql::KindContacts) == 1) {
                    const int b1 = carver::ByteOf(db, R - 2);
                    const int b2 = carver::ByteOf(db, R - 3);
                    const int raw = (b2 >= 0x81 && b2 <= 0x89) ? m_pHelper->DecodeVarint2(b2, b1) : b1;
                    id = raw == 0 ? last + 1 : raw;
                    if (raw > maximum) maximum = raw;
                } else if (last == 0) {
                    person->SetRowId(0);
                    pending.append(person);
                    continue;
                } else {
                    id = last - 1;
                }
                person->SetRowId(id);
                last = id;
                contacts.append(person);
            }
        }

        // At the end of the first page that held pending persons, they get ids above maximum in
        // reverse order: with maximum 40 and three pending, the last gets 41 and the first 43.
        // Persons held back after this stay in pending, are only freed at the end, and get no
        // vCard.
        if (!pendingDone && !pending.isEmpty()) {
            const int size = pending.size();
            for (int k = size - 1; k >= 0; --k) {
                pending[k]->SetRowId(maximum + size - k);
                contacts.append(pending[k]);
            }
            pending.clear();
            pendingDone = true;
        }

        const QByteArray valueProbe = db.Hex(P + quint64(c0) + 4, 8);
        if (m_pHelper->FindRecordSignature(valueProbe.constData(), twsql::KindContacts, 8) == 1) {
            const QByteArray window = db.PageWindow(p, 8);
            // Offsets run backwards from the page size; the 8 extra window bytes cover the
            // four-byte signature at the last offset. Each match starts a value record 4 bytes
            // before it.
            for (int i = int(pageSize); i >= 1; --i) {
                char hex[9];
                if (m_pHelper->MatchRecordSignature(carver::WindowHex(window, i, 4, hex), twsql::KindContacts) != 1) continue;
                const quint64 e = P + quint64(i);
                auto* value = new PRMultiValueNode;
                FieldCursor cur(db, e - 4, 3, 6);
                // Column 1 is the owning row id (0 read as 1) and column 2 the property code.
                // Column 5, read after stepping over 3 and 4, is the value text of up to 1023
                // bytes.
                cur.Read(1, FieldCursor::Plain2);
                const int recordId = int(cur.Number());
                value->SetRecordId(recordId == 0 ? 1 : recordId);
                cur.Read(2, FieldCursor::Plain2);
                value->SetProperty(int(cur.Number()));
                cur.Read(3, FieldCursor::Plain2);
                cur.Read(4, FieldCursor::Plain2);
                cur.Read(5, FieldCursor::Plain2);
                if (UsableText(cur, 1023)) value->SetValue(cur.Text());
                multiValues.append(value);
            }
        }
    }

    // One vCard per person. Names come from the backup: each becomes one
    // safe file name inside the export folder, and an earlier file is never
    // overwritten.
    QSet<QString> taken;
    for (PelloryContactNode* person : contacts) {
        QString phones, emails, pages;
        // Values join their person by row id: property 3 feeds phones, 4 e-mails and 22 home
        // pages, each concatenated with no separator.
        for (const PRMultiValueNode* v : multiValues) {
            if (v->GetRecordId() != person->GetRowId()) continue;
            if (v->GetProperty() == 3) phones += v->GetValue();
            else if (v->GetProperty() == 4) emails += v->GetValue();
            else if (v->GetProperty() == 22) pages += v->GetValue();
        }
        // A phone text shorter than three characters is replaced by LookUpPhone's answer for the
        // last page's text and the name without spaces.
        if (phones.size() < 3) {
            QString compact = person->GetName();
            compact.remove(QLatin1Char(' '));
            phones = LookUpPhone(lastPageText, compact);
        }
        person->SetPhones(phones);
        person->SetEmails(emails);
        person->SetHomepages(pages);

        const QString card = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\n") +
                             QStringLiteral("N:") + carver::VCardEscape(person->GetName()) + QStringLiteral("\r\n") +
                             QStringLiteral("ORG:") + carver::VCardEscape(person->GetOrganization()) + QStringLiteral("\r\n") +
                             QStringLiteral("EMAIL;INTERNET;HOME;PREF:") + carver::VCardEscape(emails) + QStringLiteral("\r\n") +
                             QStringLiteral("TEL;CELL;PREF:") + carver::VCardEscape(phones) + QStringLiteral("\r\n") +
                             QStringLiteral("URL:") + carver::VCardEscape(pages) + QStringLiteral("\r\n") +
                             QStringLiteral("END:VCARD");

        if (m_strExportFolder.isEmpty()) continue;
        // Each path step can refuse with an empty path, in which case the person is skipped; the
        // final path must still lie inside the export folder.
        const QString base = amd::SafePathComponent(person->GetName(), QStringLiteral("Unkown"));
        const QString joined = amd::CheckedJoin(m_strExportFolder, base + QStringLiteral(".vcf"));
        if (joined.isEmpty()) continue;
        const QString target = amd::UniqueFilePath(joined, &taken);
        if (target.isEmpty() || !amd::IsInsideRoot(m_strExportFolder, target)) continue;
        QFile file(target);
        // NewOnly makes the open fail instead of replacing an existing file, and that person is
        // then skipped.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) continue;
        file.write(card.toUtf8());
        file.close();
    }

    // Every carved node is freed here, including pending ones that were never listed; no pointer
    // to them survives the scan.
    qDeleteAll(contacts);
    qDeleteAll(pending);
    qDeleteAll(multiValues);
}
