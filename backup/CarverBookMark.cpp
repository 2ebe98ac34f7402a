/*
 * Carves bookmark records out of the raw pages of the bookmark database without running SQLite.
 * ScanBookmarks keeps only table-leaf pages whose first cell matches the bookmark signature. It
 * guesses a header variant of 11, 19 or 24 from RecordShape, then walks every byte for runs of
 * 0x01 that anchor a record. The small int helpers probe bytes around each anchor to fix the
 * variant, the back offset and the body start. A FieldCursor then reads the title and URL, and
 * each kept node is emitted through signalBookMarkNode.
 */
#include "backup/CarverBookMark.h"

#include "app/AppHelper.h"
#include "app/SqlitePageReader.h"
#include "backup/BackupReader.h"
#include "backup/CarverCommon.h"

using carver::CarverDatabase;
using carver::FieldCursor;

// The parent argument is dropped, so the thread has no QObject parent; registering the pointer
// type lets the node signal cross queued connections.
CScanBookMarkThread::CScanBookMarkThread(QObject* /*parent*/)
    : QThread(nullptr)
    , m_pHelper(CAppHelper::Instance())
{
    qRegisterMetaType<PRBookMarkNode*>("PRBookMarkNode*");
}

CScanBookMarkThread::~CScanBookMarkThread() = default;

void CScanBookMarkThread::SetBackupFolder(const QString& backupFolder)
{
    m_strBackupFolder = backupFolder;
}

void CScanBookMarkThread::run()
{
    // No scan happens here; only signalFinish is emitted.
    emit signalFinish();
}

int CScanBookMarkThread::RecordShape(const carver::CarverDatabase& db, quint64 o)
{
    // Result 1 stands for variant 19, 2 for 24 and 0 for the plain 11. A zero at o sends the test
    // to the byte at o-1; any other byte needs a zero at o+1 and uses the byte at o-2. Example:
    // 0x1a then 0x00 at o gives c = 26, so 2.
    const int b = carver::ByteOf(db, o);
    if (b >= 0x14 && b <= 0x16) return 1;
    if (b >= 0x19 && b <= 0x1b) return 2;
    int c = 0;
    if (b == 0x00) {
        c = carver::ByteOf(db, o - 1);
    } else {
        if (carver::ByteOf(db, o + 1) != 0x00) return 0;
        c = carver::ByteOf(db, o - 2);
    }
    if (c >= 25) return 2;
    if (c >= 16) return 1;
    return 0;
}

int CScanBookMarkThread::CheckHeaderVariant(const carver::CarverDatabase& db, quint64 o, int variant)
{
    if (variant != 19 && variant != 24) return -1;
    // Returns 1 when the byte just before the nearest zero fits the variant, -1 when it fits
    // neither range tested, and 0 when that byte is zero too.
    const int n = carver::BackTo(db, o, 0x00);
    // No zero byte within reach: nothing tells the variant apart.
    if (n < 0 || o < quint64(n) + 1) return 0;
    const int c = carver::ByteOf(db, o - quint64(n) - 1);
    if (variant == 19 && c >= 0x14 && c <= 0x17) return 1;
    if (variant == 24 && c >= 0x19 && c <= 0x1c) return 1;
    return c == 0x00 ? 0 : -1;
}

int CScanBookMarkThread::CountBytesToOne(const carver::CarverDatabase& db, quint64 o)
{
    // No 0x01 within reach counts as far away: the record keeps its plain
    // geometry.
    const int n = carver::BackTo(db, o, 0x01);
    // 65536 equals neither 1 nor 2, the only distances ScanBookmarks acts on.
    return n < 0 ? 65536 : n;
}

int CScanBookMarkThread::IsWideType(const carver::CarverDatabase& db, quint64 o, int variant)
{
    if (variant != 24) return 0;
    const int b = carver::ByteOf(db, o);
    return (b != 0x00 && b != 0x01) ? 1 : 0;
}

int CScanBookMarkThread::IsWideTypePair(const carver::CarverDatabase& db, quint64 o, int variant)
{
    if (variant != 24) return 0;
    const int a = carver::ByteOf(db, o);
    const int b = carver::ByteOf(db, o + 1);
    return (a != 0x00 && a != 0x01 && b != 0x00 && b != 0x01) ? 1 : 0;
}

void CScanBookMarkThread::ScanBookmarks(const QString& backupFolder)
{
    const QString path = carver::FindDatabase(backupFolder, CBackupReader::kBookmarksDb, CBackupReader::kOldBookmarksDb);
    if (path.isEmpty()) return;
    CarverDatabase db(m_pHelper);
    if (!db.Open(path)) return;

    for (quint32 p = 0; p < db.PageCount(); ++p) {
        if (db.PageType(p) != twsql::PageTableLeaf) continue;
        const quint64 P = db.PageStart(p);
        // In the SQLite page header, the word at offset 8 of a leaf page is the first cell
        // pointer; the guard keeps the probe at c0+9 inside the page.
        const int c0 = db.Word(P + 8);
        if (c0 + 17 >= int(db.PageSize())) continue;
        const QByteArray probe = db.Hex(P + quint64(c0) + 9, 8);
        if (m_pHelper->FindRecordSignature(probe.constData(), twsql::KindBookmarks, 8) != 1) continue;

        int V = 11;
        const int shape = RecordShape(db, P + quint64(c0) + 3);
        if (shape == 1) V = 19;
        else if (shape == 2) V = 24;
        bool settled = false;
        quint64 mark = 0;

        // Eight spare bytes let anchors that start near the page end still be compared.
        const QByteArray window = db.PageWindow(p, 8);
        for (int i = 0; i < int(db.PageSize()); ++i) {
            const quint64 d = P + quint64(i);
            auto starts = [&](const char* hex) { return carver::WindowStartsWith(window, i, hex); };
            bool anchor = false;
            if (V == 11 || V == 24) anchor = starts("01010101");
            else if (V == 19) anchor = starts("0101010155") || starts("010101010101");
            if (!anchor) continue;

            // The variant is rechecked until one anchor confirms it. A contradiction flips 19 to
            // 24, and the 24 check then runs on the same anchor.
            if (!settled) {
                if (V == 19) {
                    const int r = CheckHeaderVariant(db, d - 6, 19);
                    if (r == -1) V = 24;
                    else if (r == 1) settled = true;
                }
                if (V == 24 && !settled) {
                    const int r = CheckHeaderVariant(db, d - 6, 24);
                    if (r == -1) V = 19;
                    else if (r == 1) settled = true;
                }
            }
            if (V == 19) {
                // mark is the last six-byte run; a short anchor less than V bytes after it is
                // treated as part of that record and skipped.
                if (starts("010101010101")) mark = d;
                if (starts("0101010155") && d - mark < 19) continue;
            } else if (V == 24) {
                if (starts("010101010101")) mark = d;
                if ((starts("010101010155") || starts("0101010155")) && d - mark < 24) continue;
            }

            int H = V;
            int back = 9;
            // One or two bytes from d-3 back to a 0x01 move the record start that far back and the
            // body start that far on. Example: V = 19 and n = 1 give back 10 and H 20.
            const int n = CountBytesToOne(db, d - 3);
            if (n == 1) { back = 10; H = V + 1; }
            else if (n == 2) { back = 11; H = V + 2; }
            if (IsWideType(db, d + 11, V) == 1) ++H;
            if (IsWideTypePair(db, d + 5, V) == 1) ++H;

            auto* node = new PRBookMarkNode;
            FieldCursor cur(db, d - quint64(back), 3, H);
            // Columns 1 to 3 are read only to move the cursor to the title.
            for (int col = 1; col <= 3; ++col) cur.Read(col, FieldCursor::Plain2);
            cur.Read(4, n == 0 ? FieldCursor::Plain2 : FieldCursor::Varint2);
            if (cur.NotEmpty()) node->SetTitle(cur.Text());
            if (n == 0) {
                cur.Read(5, FieldCursor::Plain2);
            } else {
                // With n nonzero, the URL comes from column 6 and column 5 is never read.
                cur.Read(6, n == 1 ? FieldCursor::Plain2 : FieldCursor::Varint2);
            }
            if (cur.NotEmpty()) node->SetUrl(cur.Text());

            const QString title = node->GetTitle();
            if (title == QLatin1String("Root") || title == QLatin1String("com.apple.ReadingList")) {
                delete node;
                continue;
            }
            emit signalBookMarkNode(node);
            // The node is not deleted after the emit; ReleaseUnlessReceived is told whether any
            // slot is connected.
            carver::ReleaseUnlessReceived(isSignalConnected(QMetaMethod::fromSignal(&CScanBookMarkThread::signalBookMarkNode)), node);
        }
    }
}
