/*
 * Carves calendar events from the raw pages of the backup's calendar database. Only table-leaf
 * pages whose first cell matches the calendar signature are walked, byte by byte. In WAL files a
 * record is anchored on runs of 0x08 bytes; otherwise it is anchored on a six-byte signature
 * match. Around each anchor the small helpers adjust the record's back offset and body start n.
 * FieldCursor then reads two or three texts plus a start and end date, and each anchored record is
 * emitted as one PRCalenderNode.
 */
#include "backup/CarverCalender.h"

#include "app/AppHelper.h"
#include "app/SqlitePageReader.h"
#include "backup/CarverCommon.h"

using carver::CarverDatabase;
using carver::FieldCursor;

namespace {
// File name of the calendar database inside the backup folder, passed to FindDatabase.
const char* const kCalendarDb = "2041457d5fe04d39d0ab481178355df6781e6858";
}

CScanCalenderThread::CScanCalenderThread(QObject* /*parent*/)
    : QThread(nullptr)
    , m_pHelper(CAppHelper::Instance())
{
    // The parent argument is dropped; registering the pointer type lets the node signal cross
    // queued connections.
    qRegisterMetaType<PRCalenderNode*>("PRCalenderNode*");
}

CScanCalenderThread::~CScanCalenderThread() = default;

void CScanCalenderThread::SetBackupFolder(const QString& backupFolder, const QString& version)
{
    m_strBackupFolder = backupFolder;
    m_strVersion = version;
}

void CScanCalenderThread::run()
{
    emit signalFinish();
}

int CScanCalenderThread::IsNotZero(const carver::CarverDatabase& db, quint64 offset)
{
    return carver::ByteIsNot(db, offset, 0x00);
}

int CScanCalenderThread::IsNot55(const carver::CarverDatabase& db, quint64 offset, int mode)
{
    // Only mode 1 tests the byte; any other mode reports 0.
    if (mode != 1) return 0;
    return carver::ByteIsNot(db, offset, 0x55);
}

int CScanCalenderThread::IsPairNotZero(const carver::CarverDatabase& db, quint64 offset, int mode)
{
    if (mode != 1) return 0;
    return (carver::ByteOf(db, offset) != 0x00 &&
            carver::ByteOf(db, offset + 1) != 0x00) ? 1 : 0;
}

int CScanCalenderThread::HeaderSizeByte(const carver::CarverDatabase& db, quint64 offset, int mode)
{
    const int c = carver::ByteOf(db, offset);
    // Returns one less than a header size byte in the mode's range, else 0. Example: 43 gives 42
    // in mode 1 but 0 in mode 0.
    if (mode == 1 && c >= 42 && c <= 45) return c - 1;
    if (mode == 0 && c >= 32 && c <= 35) return c - 1;
    return 0;
}

int CScanCalenderThread::IsWideTitle(const carver::CarverDatabase& db, quint64 offset, int mode)
{
    // Outside mode 1 the test is the shared wide type range; in mode 1 any byte but 0x00, 0x01,
    // 0x08 and 0x09 counts.
    if (mode != 1) return carver::ByteInRange(db, offset, carver::kWideTypeLow, carver::kWideTypeHigh);
    const int b = carver::ByteOf(db, offset);
    return (b != 0x08 && b != 0x00 && b != 0x01 && b != 0x09) ? 1 : 0;
}

void CScanCalenderThread::ScanCalendar(const QString& backupFolder)
{
    const QString path = carver::FindDatabase(backupFolder, kCalendarDb);
    if (path.isEmpty()) return;
    CarverDatabase db(m_pHelper);
    if (!db.Open(path)) return;
    // The WAL flag chooses the probe length, the anchor and the record geometry for every page.
    const int W = db.IsWal() ? 1 : 0;

    auto textOf = [&](FieldCursor& cur) { return cur.Text(); };
    auto dateOf = [&](FieldCursor& cur) { return m_pHelper->AppleTimeString(cur.Number(), true); };
    // Start date at column first, end date at column last; the column
    // between (when given, else 0) is read only to move the cursor past it.
    auto readDates = [&](FieldCursor& cur, PRCalenderNode* node, int first, int between, int last) {
        cur.Read(first, FieldCursor::Plain2);
        node->SetDate1(dateOf(cur));
        if (between > 0) cur.Read(between, FieldCursor::Plain2);
        cur.Read(last, FieldCursor::Plain2);
        node->SetDate2(dateOf(cur));
    };

    for (quint32 p = 0; p < db.PageCount(); ++p) {
        if (db.PageType(p) != twsql::PageTableLeaf) continue;
        const quint64 P = db.PageStart(p);
        const int c0 = db.Word(P + 8);
        // The first cell pointer must fall inside the page.
        if (c0 >= int(db.PageSize())) continue;
        // The probe is 10 bytes at c0+14 for WAL files and 12 otherwise.
        const QByteArray probe = db.Hex(P + quint64(c0) + 14, W == 1 ? 10 : 12);
        if (m_pHelper->FindRecordSignature(probe.constData(), twsql::KindCalendar, 12) != 1) continue;

        const QByteArray window = db.PageWindow(p, 8);
        for (int i = 0; i < int(db.PageSize()); ++i) {
            const quint64 d = P + quint64(i);
            // A node is made for each byte and deleted at once when no record is anchored there.
            auto* node = new PRCalenderNode;
            if (W == 1) {
                if (!carver::WindowStartsWith(window, i, "080808080808") &&
                    !carver::WindowStartsWith(window, i, "080800080808")) {
                    delete node;
                    continue;
                }
                // Base body start is 51 from version 6 and 41 before; back is the distance from
                // the anchor to the record start.
                int n = carver::VersionAtLeast(m_strVersion, 6) ? 51 : 41;
                int back = 15;
                quint64 q = d - 11;
                // A wide title byte at d-9 and a nonzero byte at q each push the record start one
                // byte back and the body one byte on. The wide title also moves q one byte
                // earlier.
                const int x = IsWideTitle(db, d - 9, 1);
                if (x == 1) { ++n; ++back; --q; }
                const int y = IsNotZero(db, q);
                if (y == 1) { ++n; ++back; }
                const int z = HeaderSizeByte(db, y == 1 ? d - 13 : d - 12, 1);
                // A header size byte above n replaces it. Example: before version 6, with x = y =
                // 0 and 45 at d-12, z is 44, so n becomes 44 and the two tests below are skipped.
                if (n < z) n = z;
                if (z < n) {
                    int o = 11;
                    // A byte other than 0x55 at d+14 adds one and moves the pair test one byte on.
                    if (IsNot55(db, d + 14, 1) == 1) { ++n; o = 12; }
                    if (IsPairNotZero(db, d + quint64(o) + 5, 1) == 1) ++n;
                }
                FieldCursor cur(db, d - quint64(back), 4, n);
                cur.Read(1, y == 1 ? FieldCursor::Varint2 : FieldCursor::Plain2);
                node->SetText1(textOf(cur));
                cur.Read(2, FieldCursor::Plain2);
                cur.Read(3, x == 1 ? FieldCursor::Varint2 : FieldCursor::Plain2);
                node->SetText2(textOf(cur));
                if (x == 0)
                    readDates(cur, node, 4, 5, 6);
                else
                    readDates(cur, node, 5, 6, 7);
                cur.Read(x == 0 ? 7 : 8, FieldCursor::Plain2);
                if (x == 0) cur.Read(8, FieldCursor::Plain2);
            } else {
                char hex[13];
                // hex holds six bytes as 12 lower-case digits plus the terminator.
                if (m_pHelper->MatchRecordSignature(carver::WindowHex(window, i, 6, hex), twsql::KindCalendar) != 1) {
                    delete node;
                    continue;
                }
                int n = 31;
                int back = 14;
                const int x = IsWideTitle(db, d - 9, 0);
                if (x == 1) { ++n; ++back; }
                FieldCursor cur(db, d - quint64(back), 3, n);
                cur.Read(1, FieldCursor::Plain2);
                node->SetText1(textOf(cur));
                cur.Read(2, FieldCursor::Plain2);
                node->SetText3(textOf(cur));
                cur.Read(3, x == 1 ? FieldCursor::Varint2 : FieldCursor::Plain2);
                node->SetText2(textOf(cur));
                if (x == 0)
                    readDates(cur, node, 4, 5, 6);
                else
                    readDates(cur, node, 5, 0, 7);
            }
            emit signalCalenderNode(node);
            carver::ReleaseUnlessReceived(isSignalConnected(QMetaMethod::fromSignal(&CScanCalenderThread::signalCalenderNode)), node);
        }
    }
}
