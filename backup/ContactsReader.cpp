// The address book of a backup: persons, their phone numbers, e-mail
// addresses, home pages, postal addresses and pictures.
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "app/Picture.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QHash>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sqlite3.h>

using namespace twbackup;

namespace {

const char kPersonsQuery[] =
    "select DISTINCT Rowid, first, Department,DisplayName,firstPhonetic,jobTitle,organization,middle,"
    "middlePhonetic,CreationDate,Last,Note,Nickname,prefix, suffix, Birthday from abperson ";
constexpr int kPersonColumns = 16;
// A contact picture is shown 60 pixels wide at most: it is kept decoded at
// that size. (A vCard takes the picture's stored bytes, read again when it
// is written.)
constexpr int kContactPictureSide = 60;
// The decoded pictures of one address book together, however many the
// book gives pictures (a picture of a few bytes may decode to the largest
// size kept): 4,660 persons' at the size shown, and in a larger book each
// is kept smaller, so that every one is shown.
constexpr qint64 kMaxContactPicturesBytes = 64ll << 20;
constexpr qint64 kKeptBytesPerPixel = 4;

// The side each of count pictures is kept at: the size shown, or less
// when that many would pass the bound together.
int KeptPictureSide(qint64 count)
{
    int side = kContactPictureSide;
    while (side > 1 && count * side * side * kKeptBytesPerPixel > kMaxContactPicturesBytes) --side;
    return side;
}

struct ContactPicture {
    SharedImage image;
    StoredPicture stored;
};

// The stored bytes of one picture row, read straight into one buffer of
// their size (never the database's own copy and another), and only when
// they are within what a picture may be.
QByteArray ReadPictureRow(const Database& db, const StoredPicture& where, QString* why, bool* tooLarge = nullptr)
{
    sqlite3_blob* blob = nullptr;
    QByteArray bytes;
    if (!db.IsOpen() ||
        sqlite3_blob_open(db.Handle(), "main", where.table.constData(), "data", where.rowid, 0, &blob) != SQLITE_OK) {
        if (why) *why = QStringLiteral("it cannot be read");
    } else if (sqlite3_blob_bytes(blob) > tw::kMaxPictureBytes) {
        if (why) *why = QStringLiteral("it is larger than a picture may be");
        if (tooLarge) *tooLarge = true;
    } else {
        bytes.resize(sqlite3_blob_bytes(blob));
        if (sqlite3_blob_read(blob, bytes.data(), bytes.size(), 0) != SQLITE_OK) {
            bytes.clear();
            if (why) *why = QStringLiteral("it cannot be read");
        }
    }
    sqlite3_blob_close(blob);
    return bytes;
}

// Which row of a picture table each person takes (of several for one
// person the last one counts, rows of no person are passed over), read in
// rowid order. A damaged page stops a scan where it lies, and every row
// after it would go with it: the walk goes on past the damage instead,
// seeking the next rowid that can be read, so that only the rows on the
// damaged pages are lost, as reading each row by its rowid finds them.
class PictureRows {
public:
    PictureRows(const Database& db, const QByteArray& table, const std::vector<qint32>& persons)
        : m_db(db), m_table(table), m_persons(persons),
          m_rows(db, table == "ABImage" ? "select rowid, record_id from ABImage where rowid >= ? order by rowid"
                                        : "select rowid, record_id from ABFullSizeImage where rowid >= ? order by rowid")
    {
    }

    // False when the table cannot be read, or broke off for another reason
    // than a damaged page (past its bounds or its time): what was read
    // before stays.
    bool Read()
    {
        if (!m_rows.IsPrepared()) return false;
        qint64 next = LLONG_MIN;  // the first rowid not read yet
        for (;;) {
            m_rows.Reset();
            m_rows.BindInt64(1, next);
            while (m_rows.Step()) {
                const qint64 rowid = m_rows.Int64(0);
                if (m_gapFrom) m_passedOver += rowid - *m_gapFrom;
                m_gapFrom.reset();
                const qint32 person = m_rows.Int32(1);
                if (std::binary_search(m_persons.begin(), m_persons.end(), person)) m_byPerson.insert(person, rowid);
                m_any = true;
                if (rowid == LLONG_MAX) return true;
                next = rowid + 1;
            }
            if (m_rows.LastCode() == SQLITE_DONE) return true;
            if (!IsDamage(m_rows.LastCode())) return false;
            m_damaged = true;
            // Rowids start at 1 where nothing was read yet.
            if (!m_any) next = qMax<qint64>(next, 1);
            if (!m_gapFrom) m_gapFrom = next;
            const int code = SeekPastDamage(next - 1, &next);
            if (code == SQLITE_ROW) continue;
            LoseTail();
            return code == SQLITE_DONE || IsDamage(code);
        }
    }

    const QHash<qint32, qint64>& ByPerson() const { return m_byPerson; }
    bool Damaged() const { return m_damaged; }
    // Rows lost on damaged pages, at most (the rowids passed over); -1 when
    // the damage reached the table's end and how far it goes is not known.
    qint64 PassedOver() const { return m_passedOver; }

private:
    static bool IsDamage(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

    // The first rowid after last (the last one read, or one whose seek
    // leads into the damage) whose seek leads past the damage, into *next:
    // SQLITE_ROW; else the code that ended the search (SQLITE_DONE: nothing
    // follows the damage).
    // Rowid by rowid first, as a phone numbers its pictures; past that in
    // doubling steps, then back by halves to where the damage ends. The
    // seeks of one read are bounded, whatever the rowids.
    int SeekPastDamage(qint64 last, qint64* next)
    {
        qint64 failed = last;
        qint64 step = 0;
        for (int probe = 0;; ++probe) {
            step = probe < kRowByRowProbes ? 1 : step > LLONG_MAX / 2 ? LLONG_MAX : step * 2;
            if (m_probes >= kMaxProbes || failed > LLONG_MAX - step) return SQLITE_DONE;
            const qint64 at = failed + step;
            const int code = Seek(at);
            if (code == SQLITE_ROW) {
                qint64 bad = failed, good = at;
                while (good - bad > 1 && m_probes < kMaxProbes) {
                    const qint64 middle = bad + (good - bad) / 2;
                    (Seek(middle) == SQLITE_ROW ? good : bad) = middle;
                }
                *next = good;
                return SQLITE_ROW;
            }
            if (!IsDamage(code)) return code;
            failed = at;
        }
    }

    int Seek(qint64 rowid)
    {
        ++m_probes;
        m_rows.Reset();
        m_rows.BindInt64(1, rowid);
        m_rows.Step();
        return m_rows.LastCode();
    }

    // The damage reaches the end: a table that numbers its rows itself
    // (AUTOINCREMENT) tells how many it held at most.
    void LoseTail()
    {
        const QByteArray sql = "select seq from sqlite_sequence where name = '" + m_table + "'";
        Statement sequence(m_db, sql.constData());
        const qint64 last = sequence.Step() ? sequence.Int64(0) : 0;
        if (m_gapFrom && last >= *m_gapFrom) m_passedOver += last - *m_gapFrom + 1;
        else m_passedOver = -1;
        m_gapFrom.reset();
    }

    // A damaged page of a real table costs a seek for each row it held.
    static constexpr int kRowByRowProbes = 4096;
    static constexpr int kMaxProbes = 100000;

    const Database& m_db;
    const QByteArray m_table;
    const std::vector<qint32>& m_persons;
    Statement m_rows;
    QHash<qint32, qint64> m_byPerson;
    std::optional<qint64> m_gapFrom;  // the first rowid passed over, while passing over damage
    qint64 m_passedOver = 0;
    int m_probes = 0;
    bool m_any = false;
    bool m_damaged = false;
};

// The persons' pictures. The table is walked twice: first for which row
// each person takes (PictureRows), reading no picture; then for each person
// taken, its picture alone, decoded no larger than it is kept, its bytes
// let go before the next is read. A picture that cannot be decoded leaves
// its person a null picture. Damage to the table is named in *problem, with
// how many pictures were kept and how many could not be read; one larger
// than a picture may be keeps no stored picture either (why is logged). A
// read given up (stop) decodes no more.
std::vector<std::pair<qint32, ContactPicture>> ReadContactPictures(const QString& database, const QByteArray& table,
                                                                   std::vector<qint32> persons, QString* problem,
                                                                   const std::atomic<bool>* stop)
{
    std::vector<std::pair<qint32, ContactPicture>> pictures;
    std::sort(persons.begin(), persons.end());
    Database db(database, stop);
    if (!db.IsOpen()) {
        *problem = CannotBeOpened(QStringLiteral("The address book's pictures"), db);
        return pictures;
    }
    if (!db.IsTable({table.constData()})) {
        *problem = QStringLiteral("The address book's pictures cannot be read.");
        return pictures;
    }
    PictureRows walk(db, table, persons);
    const bool read = walk.Read();
    const QHash<qint32, qint64>& rows = walk.ByPerson();
    pictures.reserve(size_t(rows.size()));
    const int side = KeptPictureSide(rows.size());
    qint64 unread = 0, kept = 0;
    for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
        if (stop && stop->load()) {
            *problem = QStringLiteral("The address book's pictures were not read.");
            return pictures;
        }
        const qint32 person = row.key();
        ContactPicture picture{std::make_shared<QImage>(), StoredPicture{database, table, row.value()}};
        QString why;
        bool tooLarge = false;
        const QByteArray bytes = ReadPictureRow(db, picture.stored, &why, &tooLarge);
        if (bytes.isEmpty() && !why.isEmpty()) {
            qWarning("The picture of contact %d is left out: %s.", person, qPrintable(why));
            picture.stored = StoredPicture();
            unread += tooLarge ? 0 : 1;
        } else if (!bytes.isEmpty()) {
            ++kept;
            QImage image = tw::DecodePictureData(bytes, QSize(side, side));
            // Deep pixels (a 16-bit picture) are kept as any others.
            if (!image.isNull() && image.depth() > 8 * kKeptBytesPerPixel)
                image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            *picture.image = KeptInRegion(image);
        }
        pictures.emplace_back(person, std::move(picture));
    }
    const QString damaged = QStringLiteral("The address book's pictures are damaged");
    if (!read)
        *problem = damaged + QStringLiteral("; not every picture could be read.");
    else if (walk.Damaged() && walk.PassedOver() < 0)
        *problem = damaged + QStringLiteral(": %1 pictures were kept; the rest could not be read.").arg(kept);
    else if (walk.Damaged())
        *problem = damaged + QStringLiteral(": %1 pictures were kept; up to %2 could not be read.")
                                 .arg(kept)
                                 .arg(unread + walk.PassedOver());
    else if (unread > 0)
        *problem = damaged + QStringLiteral(": %1 of them could not be read.").arg(unread);
    return pictures;
}
// Every person's values in one pass, in the order a query per person gives
// them (the table's own order).
const char kValuesQuery[] = "select record_id,property,label,value, UID from abmultivalue";

qint64 ContactSize(const PelloryContactNode& c)
{
    return c.GetName().size() + c.GetPhones().size() + c.GetEmails().size() + c.GetHomepages().size() +
           c.GetOrganization().size() + c.GetBirthday().size() + c.GetNote().size() + c.GetAddresses().size();
}

// A label as the address book stores the ones it knows ("_$!<Mobile>!$_");
// the owner's own labels are plain text.
QString LabelText(const QString& stored)
{
    const QString open = QStringLiteral("_$!<"), close = QStringLiteral(">!$_");
    if (stored.startsWith(open) && stored.endsWith(close) && stored.size() > open.size() + close.size())
        return stored.mid(open.size(), stored.size() - open.size() - close.size());
    return stored;
}

}  // namespace

int CBackupReader::ReadContacts(const QString& strFolder)
{
    CBackupReaderScope scope(this, "the contacts");
    return scope.Ok() ? ReadContactRecords(strFolder) : 0;
}

int CBackupReader::ReadContacts(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the contacts");
    if (!scope.Ok()) return 0;
    if (!HasFolderAndTable(strFolder, pTable)) {
        ClearContacts();
        DropRows(Kind::Contacts);
        if (pTable) FillRows(Kind::Contacts, pTable, nullptr, {});
        return 0;
    }
    ReadContactRecords(strFolder);
    return FillRows(Kind::Contacts, pTable, pTotal, {});
}

int CBackupReader::ReadContactRecords(const QString& strFolder)
{
    ClearContacts();
    DropRows(Kind::Contacts);
    const QString book = LocateDatabase(
        strFolder, {BackupFilePath(QLatin1String(kAddressBookDb), false), BackupFilePath(QLatin1String(kAddressBookDb), true)},
        QStringLiteral("The backup holds no address book."), QStringLiteral("address book"));
    if (book.isEmpty()) return 0;

    // Closed once read: the table's cells then take the memory it used.
    auto database = std::make_unique<Database>(book, m_pStop);
    Database& db = *database;
    if (!db.IsOpen()) {
        m_strLastError = CannotBeOpened(QStringLiteral("The address book"), db);
        return 0;
    }
    if (!db.IsTable({"abperson"})) {
        m_strLastError = QStringLiteral("The address book cannot be read: it holds no table of persons.");
        return 0;
    }
    {
        Statement persons(db, kPersonsQuery);
        if (!persons.IsPrepared()) m_strLastError = QStringLiteral("The address book cannot be read.");
        while (persons.Step()) {
            // Each column is converted once: what the address book stores
            // (kept in the identity) and its plain text, which is the very
            // same string where there are no marks to remove.
            QString stored[kPersonColumns];
            QString plain[kPersonColumns];
            bool converted[kPersonColumns] = {};
            auto raw = [&](int column) -> const QString& {
                if (!converted[column]) {
                    stored[column] = persons.Text(column);
                    plain[column] = m_pHelper->HtmlToPlainText(stored[column]);
                    converted[column] = true;
                }
                return stored[column];
            };
            auto text = [&](int column) -> const QString& {
                raw(column);
                return plain[column];
            };
            auto present = [&](int column) { return persons.IsPresent(column); };
            auto* contact = new PelloryContactNode;
            if (present(0)) contact->SetRowId(persons.Int32(0));
            if (present(1)) contact->SetName(text(1));
            if (present(2)) contact->SetOrganization(text(2));
            for (int column : {5, 6, 7})
                if (present(column)) contact->SetOrganization(text(column) % QLatin1Char(' ') % contact->GetOrganization());
            if (present(10)) contact->SetName(text(10) % QLatin1Char(' ') % contact->GetName());
            if (present(11)) contact->SetNote(text(11));
            if (present(15)) contact->SetBirthday(text(15));
            PelloryContactNode::NameParts parts;
            for (auto part : {std::make_pair(&parts.first, 1), std::make_pair(&parts.last, 10),
                              std::make_pair(&parts.middle, 7), std::make_pair(&parts.prefix, 13),
                              std::make_pair(&parts.suffix, 14), std::make_pair(&parts.company, 6),
                              std::make_pair(&parts.department, 2), std::make_pair(&parts.jobTitle, 5)})
                if (present(part.second)) *part.first = text(part.second);
            contact->SetNameParts(parts);
            // The stored names, completed with the values below.
            contact->SetIdentity({raw(1), raw(10), raw(7), raw(13), raw(14)});
            m_vecContacts.append(contact);
        }
        if (persons.IsPrepared() && persons.LastCode() != SQLITE_DONE) {
            m_strLastError = QStringLiteral("The address book is damaged.");
            ClearContacts();
        }
    }

    // The values go straight to their persons, in the order read: every
    // person of a row id gets them (a damaged book may repeat one). The
    // persons by row id, in list order within one row id:
    const int count = m_vecContacts.size();
    std::vector<std::pair<qint64, int>> byRowId;
    byRowId.reserve(size_t(count));
    for (int i = 0; i < count; ++i) byRowId.emplace_back(m_vecContacts.at(i)->GetRowId(), i);
    std::sort(byRowId.begin(), byRowId.end());
    // Each person's values as stored, for its identity.
    std::vector<QStringList> storedValues(static_cast<size_t>(count));
    // Labels are kept once, in their own table, and named by ROWID.
    QHash<qint64, QString> labels;
    if (db.IsTable({"abmultivaluelabel"})) {
        // Labels read in part would give some values none.
        if (!ForEachRow(db, "select ROWID, value from ABMultiValueLabel", [&labels](const Statement& row) {
                qint64 id = 0;
                if (row.IntegerKey(0, &id) && row.IsPresent(1)) labels.insert(id, LabelText(row.Text(1)));
            }))
            m_strLastError = QStringLiteral("The address book's phone numbers and addresses are damaged.");
    }
    if (db.IsTable({"abmultivalue"})) {
        Statement stmt(db, kValuesQuery);
        while (stmt.Step()) {
            qint64 record = 0;
            if (!stmt.IsPresent(3) || !stmt.IntegerKey(0, &record)) continue;
            const qint64 property = stmt.Int64(1);
            if (!IsContactValueProperty(property)) continue;
            const auto persons = std::equal_range(byRowId.begin(), byRowId.end(), std::make_pair(record, 0),
                                                  [](const auto& a, const auto& b) { return a.first < b.first; });
            if (persons.first == persons.second) continue;
            const QString stored = stmt.Text(3);
            qint64 label = 0;
            const QString labelText = stmt.IntegerKey(2, &label) ? labels.value(label) : QString();
            // A row id that the book repeats joins each value with every
            // person of it: what that join makes counts as the values'
            // rows, under their bounds.
            const qint64 others = (persons.second - persons.first) - 1;
            if (others > 0 && !stmt.Count(others, others * (stored.size() + labelText.size()))) break;
            const QString text = m_pHelper->HtmlToPlainText(stored);
            const QString key = ContactValueKey(property, stored);
            for (auto person = persons.first; person != persons.second; ++person) {
                PelloryContactNode* contact = m_vecContacts.at(person->second);
                switch (property) {
                case 3: contact->AddPhone(text, labelText); break;
                case 4: contact->AddEmail(text, labelText); break;
                case 22: contact->AddHomepage(text); break;
                case 5: contact->AddAddress(text, labelText); break;
                default: break;
                }
                storedValues[size_t(person->second)].append(key);
            }
        }
        if (stmt.IsPrepared() && stmt.LastCode() != SQLITE_DONE)
            m_strLastError = QStringLiteral("The address book's phone numbers and addresses are damaged.");
    }
    // Values read only from real tables: a view in their place is not
    // taken for none.
    if (db.HoldsOtherThanTable({"abmultivalue", "abmultivaluelabel"}))
        m_strLastError = QStringLiteral("The address book's phone numbers and addresses cannot be read: they are not in a table.");
    std::vector<std::pair<qint64, int>>().swap(byRowId);
    labels.clear();
    database.reset();

    // The pictures, matched to the persons by ROWID. Each is kept decoded
    // no larger than a contact picture is shown, and where it is stored
    // (what a vCard embeds, as stored).
    QHash<qint32, ContactPicture> images;
    {
        const QStringList candidates = {BackupFilePath(QLatin1String(kContactImagesDb), false),
                                        BackupFilePath(QLatin1String(kContactImagesDb), true) + QStringLiteral(".mddata")};
        QString imageDb = PlainBackupFile(strFolder, candidates[0]);
        QByteArray imageTable = "ABFullSizeImage";
        if (imageDb.isEmpty()) {
            imageDb = PlainBackupFile(strFolder, candidates[1]);
            imageTable = "ABImage";
        }
        if (!imageDb.isEmpty()) {
            std::vector<qint32> persons;
            persons.reserve(size_t(count));
            for (const PelloryContactNode* contact : std::as_const(m_vecContacts)) persons.push_back(contact->GetRowId());
            QString problem;
            for (auto& [person, picture] : ReadContactPictures(imageDb, imageTable, std::move(persons), &problem, m_pStop))
                images.insert(person, std::move(picture));
            // Named as a damaged part of the book is: the pictures it drops
            // are missing from the page and the vCards.
            if (!problem.isEmpty() && m_strLastError.isEmpty()) m_strLastError = problem;
        } else {
            // Pictures behind a link are refused, and named so.
            const QString link = LinkRefusal(strFolder, candidates, QStringLiteral("address book's pictures"));
            if (!link.isEmpty() && m_strLastError.isEmpty()) m_strLastError = link;
        }
    }
    if (Stopped()) {
        ClearContacts();
        return 0;
    }

    // Many persons come to the same size: those cells share their item's text.
    RepeatedTextItems sizes;
    MadeRows& rows = NewRows(Kind::Contacts, 5);
    for (int i = 0; i < count; ++i) {
        PelloryContactNode* contact = m_vecContacts[i];
        const auto image = images.constFind(contact->GetRowId());
        if (image != images.constEnd()) {
            contact->SetPhoto(image->image);
            contact->SetStoredPhoto(image->stored);
        }
        contact->SetIdentity(ContactIdentity(contact->GetIdentity(), std::move(storedValues[size_t(i)])));

        const int r = rows.AddRow();
        rows.Set(r, 0, NewCheckItem(contact->GetName()));
        rows.Set(r, 1, NewTextItem(contact->GetPhones()));
        rows.Set(r, 2, NewTextItem(contact->GetEmails()));
        rows.Set(r, 3, NewTextItem(QString::number(i)));
        const qint64 size = ContactSize(*contact);
        rows.total += size;
        rows.Set(r, 4, sizes.New(QString::number(size)));
    }
    return count;
}

QByteArray ReadStoredPicture(const StoredPicture& where, QString* why)
{
    if (where.IsNull()) return QByteArray();
    return ReadPictureRow(Database(where.database), where, why);
}
