/*
 * Carves notes and note bodies out of the raw pages of the notes database, then writes them as one
 * HTML page. ScanNotes walks every table-leaf page twice: once for note rows found by a byte
 * anchor, and once for body rows. Both kinds are held on the heap until bodies are joined to notes
 * by id. The small byte tests pick where a record's columns start and which columns are
 * variable-length. The chosen layout depends on the database journal mode and the stored version
 * string. SetBackupFolder must run before run(), which scans and then emits signalFinish.
 */
#include "backup/CarverNote.h"

#include "app/AppHelper.h"
#include "app/SafePath.h"
#include "app/SqlitePageReader.h"
#include "backup/CarverCommon.h"

#include <QFile>
#include <QVector>

using carver::CarverDatabase;
using carver::FieldCursor;

namespace {
// The two database names handed to FindDatabase as alternatives; an empty result ends the scan.
const char* const kNotesDb = "ca3bc056d4da0bbf88b5fb3be254f3b7147e639c";
const char* const kNotesDbOther = "740b7eaf93d6ea5d305e88bb349c8e9643f48c3b";
// A forward walk that finds nothing within reach counts as far.
constexpr int kFar = 65536;
}

// The parent argument is ignored; the thread is always built without a Qt parent.
CScanNoteThread::CScanNoteThread(QObject* /*parent*/)
    : QThread(nullptr)
    , m_pHelper(CAppHelper::Instance())
{
}

CScanNoteThread::~CScanNoteThread() = default;

void CScanNoteThread::SetBackupFolder(const QString& backupFolder, const QString& version)
{
    m_strBackupFolder = backupFolder;
    m_strVersion = version;
    m_strExportFolder = carver::ExportFolder(QStringLiteral("Note"));
}

// signalFinish is emitted even when ScanNotes returns early without writing a page.
void CScanNoteThread::run()
{
    ScanNotes(m_strBackupFolder);
    emit signalFinish();
}

// With n 15 the result is a distance from ForwardTo, or kFar when no zero byte is reachable. With
// n 19 it is 1 only when the byte is not 0x03 and the next byte is not 0x01. Any other n gives 0.
int CScanNoteThread::TitleTypeTest(const carver::CarverDatabase& db, quint64 offset, int n)
{
    if (n == 15) {
        const int count = carver::ForwardTo(db, offset, 0x00);
        return count < 0 ? kFar : count;
    }
    if (n == 19)
        return (carver::ByteOf(db, offset) != 0x03 &&
                carver::ByteOf(db, offset + 1) != 0x01) ? 1 : 0;
    return 0;
}

// A nonzero flag always yields 0, so the caller never sees kFar in that case.
int CScanNoteThread::IndexOf03(const carver::CarverDatabase& db, quint64 offset, int flag)
{
    if (flag != 0) return 0;
    const int count = carver::ForwardTo(db, offset, 0x03);
    return count < 0 ? kFar : count;
}

// Mode 0 measures up to the next 0x00 and mode 1 up to the next 0x03; any other mode gives 0.
int CScanNoteThread::CountBytesBefore(const carver::CarverDatabase& db, quint64 offset, int mode)
{
    if (mode != 0 && mode != 1) return 0;
    const int count = carver::ForwardTo(db, offset, mode == 0 ? 0x00 : 0x03);
    return count < 0 ? kFar : count;
}

int CScanNoteThread::IsLongTextType(const carver::CarverDatabase& db, quint64 offset)
{
    return carver::ByteInRange(db, offset, carver::kLongTextLow, carver::kLongTextHigh);
}

int CScanNoteThread::IsLongTextType2(const carver::CarverDatabase& db, quint64 offset)
{
    return IsLongTextType(db, offset);
}

// Gives 1 when byte +3 is at least 0x10 and byte +4 or byte +5 is zero. Body candidates must pass
// this after the "010101" anchor.
int CScanNoteThread::IsBodyHeader(const carver::CarverDatabase& db, quint64 offset)
{
    return (carver::ByteOf(db, offset + 3) >= 0x10 &&
            (carver::ByteOf(db, offset + 4) == 0x00 ||
             carver::ByteOf(db, offset + 5) == 0x00)) ? 1 : 0;
}

int CScanNoteThread::HeaderSizeAt(const carver::CarverDatabase& db, quint64 offset)
{
    return carver::ByteOf(db, offset) == 0x00 ? 19 : 15;
}

void CScanNoteThread::ScanNotes(QString backupFolder)
{
    // Cleared first so that LastPageFile stays empty when any later step returns early.
    m_strLastPage.clear();
    const QString path = carver::FindDatabase(backupFolder, kNotesDb, kNotesDbOther);
    if (path.isEmpty()) return;
    CarverDatabase db(m_pHelper);
    if (!db.Open(path)) return;
    // Picks the layout. Non-WAL databases take the first branch. WAL databases take the second
    // branch only for version "7.0" and the third otherwise. WAL databases also refuse the second
    // anchor.
    const bool wal = db.IsWal();
    const int pageSize = int(db.PageSize());

    QVector<PRNoteNode*> notes;
    QVector<PRNoteBodyNode*> bodies;
    auto dateText = [&](const FieldCursor& cur, bool variant) {
        return m_pHelper->AppleTimeString(cur.Number(), variant);
    };

    for (quint32 p = 0; p < db.PageCount(); ++p) {
        if (db.PageType(p) != twsql::PageTableLeaf) continue;
        const quint64 P = db.PageStart(p);
        // Page-relative offset read from page offset 8. The record signature is checked 4 bytes
        // past it.
        const int c0 = db.Word(P + 8);
        const QByteArray window = db.PageWindow(p, 8);

        if (m_pHelper->FindRecordSignature(db.Hex(P + quint64(c0) + 4, 14).constData(), twsql::KindNotes, 14) == 1) {
            // Every byte offset of the page is tried as an anchor, so both cell content and free
            // space are searched.
            for (int i = 0; i < pageSize; ++i) {
                const quint64 j = P + quint64(i);
                const bool plainAnchor = carver::WindowStartsWith(window, i, "01010101010105");
                if (!plainAnchor && (wal || !carver::WindowStartsWith(window, i, "01010101020105"))) continue;
                // The field cursor starts one byte before the anchor.
                const quint64 R = j - 1;
                auto* note = new PRNoteNode;
                if (!wal) {
                    const int h = twsql::HeaderSizeFor(db, j + 13);
                    // Example: h 19 reads bytes j+18 and j+19, and w becomes 1 unless byte j+18 is
                    // 0x03 or byte j+19 is 0x01.
                    const int w = h == 15 ? TitleTypeTest(db, j + 14, 15) : TitleTypeTest(db, j + 18, 19);
                    int bodyStart = 19;
                    int e = 0;
                    if (w == 1) { bodyStart = 20; e = IndexOf03(db, j + 19, 0); }
                    else e = IndexOf03(db, j + 18, 0);
                    // Example: w 1 sets bodyStart to 20; a 0x03 found further on (e > 0) raises it
                    // to 21.
                    if (e > 0) ++bodyStart;
                    FieldCursor cur(db, R, 0, bodyStart);
                    auto read = [&](int col, bool varint = false) {
                        cur.Read(col, varint ? FieldCursor::Varint : FieldCursor::Plain);
                    };
                    if (h == 15) {
                        for (int col = 1; col <= 10; ++col) read(col);
                        read(11); note->SetId(int(cur.Number()));
                        read(12); note->SetDate(dateText(cur, false));
                        read(13);
                        // The title column is read as a varint-length field only when w is 1.
                        read(14, w == 1); if (cur.NotEmpty()) note->SetTitle(cur.Text());
                        if (w == 0) read(15);
                        read(16);
                        read(17);
                        read(18, e != 0);
                    } else {
                        for (int col = 1; col <= 9; ++col) read(col);
                        read(10); note->SetId(int(cur.Number()));
                        read(11);
                        read(12); note->SetDate(dateText(cur, false));
                        for (int col = 13; col <= 16; ++col) read(col);
                        read(17, e != 0);
                        if (e == 0) { read(18, w != 0); if (cur.NotEmpty()) note->SetTitle(cur.Text()); }
                        else { read(19, w != 0); if (cur.NotEmpty()) note->SetTitle(cur.Text()); }
                    }
                } else if (m_strVersion == QLatin1String("7.0")) {
                    const int a = IsLongTextType(db, j + 17);
                    int bodyStart = 20;
                    int x = 0;
                    if (a == 0) x = IsLongTextType2(db, j + 18);
                    else { bodyStart = 21; x = IsLongTextType2(db, j + 19); }
                    // Each long-text hit shifts the body start by one byte. The starts run from 20
                    // (no hits) to 22 (both hits).
                    if (x == 1) ++bodyStart;
                    FieldCursor cur(db, R, 0, bodyStart);
                    auto read = [&](int col, bool varint = false) {
                        cur.Read(col, varint ? FieldCursor::Varint : FieldCursor::Plain);
                    };
                    for (int col = 1; col <= 10; ++col) read(col);
                    read(11); note->SetId(int(cur.Number()));
                    read(12);
                    read(13);
                    read(14); note->SetDate(dateText(cur, true));
                    for (int col = 15; col <= 17; ++col) read(col);
                    read(18, a == 1);
                    read(a == 0 ? 19 : 20, x == 1);
                    note->SetTitle(cur.Text());
                } else {
                    const int c = CountBytesBefore(db, j + 18, 1);
                    // Counts 0, 1 and 2 give body starts 19, 20 and 21.
                    const int bodyStart = c == 0 ? 19 : c == 1 ? 20 : c == 2 ? 21 : 0;
                    FieldCursor cur(db, R, 0, bodyStart);
                    auto read = [&](int col, bool varint = false) {
                        cur.Read(col, varint ? FieldCursor::Varint : FieldCursor::Plain);
                    };
                    for (int col = 1; col <= 9; ++col) read(col);
                    read(10); note->SetId(int(cur.Number()));
                    read(11);
                    read(12);
                    read(13); note->SetDate(dateText(cur, false));
                    for (int col = 14; col <= 17; ++col) read(col);
                    if (c == 0) {
                        read(18);
                        if (cur.NotEmpty()) note->SetTitle(cur.Text());
                    } else {
                        read(18, true);
                        if (c == 1) {
                            // Column 19 is read through ReadAt using the anchor minus 4 and a
                            // length of 4, instead of by the sequential read lambda.
                            cur.ReadAt(19, FieldCursor::Varint2, j - 4, 4, bodyStart);
                            if (cur.NotEmpty()) note->SetTitle(cur.Text());
                        } else if (c == 2) {
                            read(19, true);
                            if (cur.NotEmpty()) note->SetTitle(cur.Text());
                        }
                    }
                }
                notes.append(note);
            }
        }

        // The same signature lookup over 6 bytes selects pages that hold body rows. A page can
        // match both tests.
        if (m_pHelper->FindRecordSignature(db.Hex(P + quint64(c0) + 4, 6).constData(), twsql::KindNotes, 6) == 1) {
            for (int i = 0; i < pageSize; ++i) {
                if (!carver::WindowStartsWith(window, i, "010101")) continue;
                const quint64 m = P + quint64(i);
                if (IsBodyHeader(db, m) != 1) continue;
                auto* body = new PRNoteBodyNode;
                // Body columns start 7 bytes into the record; column 3 is the id of the owning
                // note.
                FieldCursor cur(db, m - 1, 0, 7);
                cur.Read(1, FieldCursor::Plain);
                cur.Read(2, FieldCursor::Plain);
                cur.Read(3, FieldCursor::Plain);
                body->SetId(int(cur.Number()));
                cur.Read(4, FieldCursor::Plain);
                if (cur.NotEmpty()) body->SetText(cur.Text());
                bodies.append(body);
            }
        }
    }

    // The page: every text in it comes from the backup and is escaped; the
    // placeholders of a row are filled in one pass.
    QString page = QStringLiteral("<html><body><p><table width=\"100%\"  border=\"0\"  cellspacing=\"1\"  "
                                  "bgcolor=\"#000000\"><caption><font size=\"10\">%1</font></caption>")
                       .arg(QStringLiteral("iPhone's Notes"));
    page += QStringLiteral("<tr><td bgcolor=\"#FFFFFF\">%1</td ><td bgcolor=\"#FFFFFF\">%2</td><td bgcolor=\"#FFFFFF\">%3</td></tr>")
                .arg(QStringLiteral("Title"), QStringLiteral("Date"), QStringLiteral("Date"));
    // Each body walks all notes in order. The last note with a matching id supplies the title and
    // date. A body with no match gets an empty title and date.
    for (const PRNoteBodyNode* body : bodies) {
        PRNoteNode row;
        int previous = 0;
        for (PRNoteNode* note : notes) {
            // A note whose id equals the previous note's id is bumped by one, and the change stays
            // for later bodies. Example: ids 5, 5, 6 become 5, 6, 7.
            if (note->GetId() == previous) note->SetId(note->GetId() + 1);
            if (body->GetId() == note->GetId()) {
                row.SetDate(note->GetDate());
                row.SetTitle(note->GetTitle());
            }
            previous = note->GetId();
        }
        row.SetContent(body->GetText());
        page += QStringLiteral("<tr><td bgcolor=\"#FFFFFF\">%1</td><td bgcolor=\"#FFFFFF\">%2</td><td bgcolor=\"#FFFFFF\">%3</td></tr>")
                    .arg(row.GetTitle().toHtmlEscaped(), row.GetDate().toHtmlEscaped(), row.GetContent().toHtmlEscaped());
    }
    page += QStringLiteral("</tr></table></body>");
    // The nodes are freed only after the page text holds copies of all their strings.
    qDeleteAll(notes);
    qDeleteAll(bodies);

    // Without an export folder the built page is discarded.
    if (m_strExportFolder.isEmpty()) return;
    const QString joined = amd::CheckedJoin(m_strExportFolder, QStringLiteral("iPhone's Notes.html"));
    if (joined.isEmpty()) return;
    // An earlier page is never overwritten: a new run takes the next free
    // "_N" name.
    const QString target = amd::UniqueFilePath(joined);
    QFile file(target);
    // NewOnly makes the open fail if the file already exists, so a file that appears after
    // UniqueFilePath picked the name is left untouched.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
    file.write(page.toUtf8());
    file.close();
    // Recorded only after the write, so LastPageFile names a file this run created.
    m_strLastPage = target;
}
