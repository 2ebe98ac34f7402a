/*
 * Carves text messages from the raw pages of the backup's message database and hands each one to
 * signalMessageNode. ScanMessages chooses one layout. For system version 6 or later,
 * ScanHandleLayout reads the handle records first and then sends each message as it is carved. For
 * older versions, ScanWalLayout (database in WAL mode) or ScanJournalLayout collects all messages,
 * matches them by normalised address to the contacts given to SetBackupFolder, and sends them in
 * carving order after the scan. Every layout finds records at byte anchors inside pages that pass
 * a signature probe and reads their columns with a FieldCursor.
 */
#include "backup/CarverMessages.h"

#include "app/AppHelper.h"
#include "app/SqlitePageReader.h"
#include "backup/CarverCommon.h"
#include "backup/ReaderSupport.h"

#include <QHash>

#include <cstring>

using carver::CarverDatabase;
using carver::FieldCursor;

namespace {
// File name of the message database in the backup, looked up with no second name.
const char* const kSmsDb = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";

// Gives 1 when some signature no longer than window begins at a character position p below length
// - window. p moves one character at a time, so a match may start in the middle of a byte. For a
// 28-character text and window 10, positions 0 to 17 are tried, and "0800010000" at position 6
// gives 1. Null text or a window of 0 gives 0.
int SlideWindow(const char* hex, int window, const QVector<const char*>& signatures)
{
    if (!hex || window <= 0) return 0;
    const int length = int(std::strlen(hex));
    for (int p = 0; p < length - window; ++p) {
        for (const char* s : signatures) {
            const int n = int(std::strlen(s));
            if (n <= window && std::strncmp(hex + p, s, size_t(n)) == 0) return 1;
        }
    }
    return 0;
}

// Direction codes: 2 and 22 read as received, 3 and 16387 as sent, and anything else as "unknown",
// which ScanWalLayout tests for.
QString DirectionCode(qint64 value)
{
    if (value == 2 || value == 22) return QStringLiteral("Received");
    if (value == 3 || value == 16387) return QStringLiteral("Send");
    return QStringLiteral("unknown");
}
}

CScanMessagesThread::CScanMessagesThread(QObject* /*parent*/)
    : QThread(nullptr)
    , m_pHelper(CAppHelper::Instance())
{
    // Registering the pointer type lets signalMessageNode carry nodes through queued connections
    // to receivers in other threads.
    qRegisterMetaType<PRMessageNode*>("PRMessageNode*");
}

CScanMessagesThread::~CScanMessagesThread() = default;

void CScanMessagesThread::SetBackupFolder(const QString& backupFolder, const QString& version,
                                          const QVector<PelloryContactNode*>& contacts)
{
    m_strBackupFolder = backupFolder;
    m_strVersion = version;
    // The contacts are only read, by MatchContact during the run; they are not owned here and must
    // outlive the run.
    m_vecContacts = contacts;
    m_strExportFolder = carver::ExportFolder(QStringLiteral("Contact"));
}

void CScanMessagesThread::run()
{
    ScanMessages(m_strBackupFolder);
    emit signalFinish();
}

int CScanMessagesThread::IsContentType(const carver::CarverDatabase& db, quint64 offset, int kind)
{
    // Kind 2 asks whether the byte is 14 or more. Kind 6 gives the distance forward to the next
    // zero byte, which is 0 when the byte itself is zero or when no zero lies within reach. Other
    // kinds give 0.
    if (kind == 2) return carver::ByteOf(db, offset) >= 14 ? 1 : 0;
    if (kind == 6) {
        const int n = carver::ForwardTo(db, offset, 0x00);
        return n < 0 ? 0 : n;
    }
    return 0;
}

int CScanMessagesThread::IsPairAfterZero(const carver::CarverDatabase& db, quint64 offset)
{
    // Gives 1 for two non-zero bytes at offset - 1 and offset with a zero byte just before them.
    return (carver::ByteOf(db, offset) != 0 && carver::ByteOf(db, offset - 1) != 0 &&
            carver::ByteOf(db, offset - 2) == 0) ? 1 : 0;
}

int CScanMessagesThread::IsNot04(const carver::CarverDatabase& db, quint64 offset)
{
    return carver::ByteIsNot(db, offset, 0x04);
}

int CScanMessagesThread::IsLongTextType(const carver::CarverDatabase& db, quint64 offset)
{
    return carver::ByteInRange(db, offset, carver::kLongTextLow, carver::kLongTextHigh);
}

int CScanMessagesThread::IsNot55(const carver::CarverDatabase& db, quint64 offset)
{
    return carver::ByteIsNot(db, offset, 0x55);
}

int CScanMessagesThread::HeaderClass(const carver::CarverDatabase& db, quint64 offset)
{
    // c is always the byte just before a zero: the byte before offset when offset holds zero,
    // otherwise the byte before the next zero after offset (a zero at offset + 3 gives c = the
    // byte at offset + 2). Class 1 is c in 18..20 and class 2 is c in 34..36; no zero within reach
    // gives 0.
    int c = 0;
    if (carver::ByteOf(db, offset) == 0x00) {
        c = carver::ByteOf(db, offset - 1);
    } else {
        const int n = carver::ForwardTo(db, offset + 1, 0x00);
        if (n < 0) return 0;
        c = carver::ByteOf(db, offset + quint64(n));
    }
    if (c >= 18 && c <= 20) return 1;
    if (c >= 34 && c <= 36) return 2;
    return 0;
}

int CScanMessagesThread::HasHandleSignature(const char* hex, int window)
{
    return SlideWindow(hex, window, {"0600"});
}

int CScanMessagesThread::HasMessageSignature(const char* hex, int window)
{
    return SlideWindow(hex, window, {"0800010000", "0800010011", "0800020011", "0800020000", "0800090011"});
}

void CScanMessagesThread::MatchContact(PRMessageNode* node)
{
    const QString address = twbackup::NormalisedAddress(node->GetAddress());
    if (address.isEmpty()) return;
    // Phones are tried first, and e-mail addresses only when the phone pass left no name. The
    // first contact whose normalised text contains the message's normalised address gives its name
    // and photo. An empty normalised address matches nothing.
    auto pass = [&](bool phones) {
        for (const PelloryContactNode* contact : m_vecContacts) {
            if (!contact) continue;
            const QString p = twbackup::NormalisedAddress(phones ? contact->GetPhones() : contact->GetEmails());
            if (p.contains(address)) {
                node->SetName(contact->GetName());
                node->SetImage(contact->GetSharedPhoto());
                return;
            }
        }
    };
    pass(true);
    if (node->GetName().isEmpty()) pass(false);
}

void CScanMessagesThread::ScanMessages(QString backupFolder)
{
    const QString path = carver::FindDatabase(backupFolder, kSmsDb);
    if (path.isEmpty()) return;
    CarverDatabase db(m_pHelper);
    if (!db.Open(path)) return;

    // Whether a receiver is connected is read once, before the scan. deliver then emits each node
    // and frees it when nobody is connected; otherwise the receiver owns it.
    const bool connected = isSignalConnected(QMetaMethod::fromSignal(&CScanMessagesThread::signalMessageNode));
    auto deliver = [&](PRMessageNode* node) {
        emit signalMessageNode(node);
        carver::ReleaseUnlessReceived(connected, node);
    };
    // Version 6 or later sends nodes during the scan and returns here; the older layouts collect
    // all nodes first.
    if (carver::VersionAtLeast(m_strVersion, 6)) {
        ScanHandleLayout(db, deliver);
        return;
    }
    QVector<PRMessageNode*> messages;
    if (db.IsWal()) ScanWalLayout(db, &messages);
    else ScanJournalLayout(db, &messages);
    for (PRMessageNode* node : messages) deliver(node);
}

void CScanMessagesThread::ScanHandleLayout(CarverDatabase& db, const std::function<void(PRMessageNode*)>& deliver)
{
    const int pageSize = int(db.PageSize());
    // The handles of the whole file first: a message takes the address of
    // the last handle of its row id, wherever that lies. The messages then
    // go out as they are carved, none of them kept, in the same order and
    // with the same addresses as when all are matched at the end.
    QVector<PRHandleNode*> handles;
    // Leaf and interior-or-empty pages are both searched. A page counts for handles when "0600"
    // appears among the first 24 hex characters of the 14 bytes at its first cell.
    for (quint32 p = 0; p < db.PageCount(); ++p) {
        const int type = db.PageType(p);
        if (type != twsql::PageTableLeaf && type != twsql::PageTableInteriorOrEmpty) continue;
        const quint64 P = db.PageStart(p);
        const int c0 = db.Word(P + 8);
        if (HasHandleSignature(db.Hex(P + quint64(c0), 14).constData(), 4) == 1) {
            const QByteArray window = db.PageWindow(p, 8);
            // The window runs 8 bytes past the page: a match at any offset
            // of the page lies wholly inside it.
            static const carver::Anchors handleAnchor{"0600"};
            // Next gives pageSize when no anchor is left, which ends the loop. Each handle's row
            // id is the single byte before its anchor, so it is always 0 to 255.
            for (int i = handleAnchor.Next(window, 0, pageSize); i < pageSize; i = handleAnchor.Next(window, i + 1, pageSize)) {
                const quint64 o = P + quint64(i);
                auto* handle = new PRHandleNode;
                handle->SetRowId(carver::ByteOf(db, o - 1));
                // The address is column 1 of a record that starts just after the anchor, with its
                // body at 5.
                FieldCursor cur(db, o + 1, 0, 5);
                cur.Read(1, FieldCursor::Plain);
                handle->SetAddress(cur.Text());
                handles.append(handle);
            }
        }
    }
    // Every handle of a message's row id, in the order they were found.
    QHash<int, QVector<const PRHandleNode*>> byRowId;
    for (const PRHandleNode* handle : handles) byRowId[handle->GetRowId()].append(handle);

    for (quint32 p = 0; p < db.PageCount(); ++p) {
        const int type = db.PageType(p);
        if (type != twsql::PageTableLeaf && type != twsql::PageTableInteriorOrEmpty) continue;
        const quint64 P = db.PageStart(p);
        const int c0 = db.Word(P + 8);
        const int c1 = db.Word(P + 10);
        const int c2 = db.Word(P + 12);
        const int area = db.Word(P + 5);
        // Interior-or-empty pages are searched without a probe; leaf pages only when the message
        // signature shows near one of the first three cells or near the content-area start.
        const bool scan = type == twsql::PageTableInteriorOrEmpty ||
                          HasMessageSignature(db.Hex(P + quint64(c1) + 4, 14).constData(), 10) == 1 ||
                          HasMessageSignature(db.Hex(P + quint64(c0) + 4, 14).constData(), 10) == 1 ||
                          HasMessageSignature(db.Hex(P + quint64(c2) + 4, 14).constData(), 10) == 1 ||
                          HasMessageSignature(db.Hex(P + quint64(area) + 8, 14).constData(), 10) == 1;
        if (!scan) continue;
        const QByteArray window = db.PageWindow(p, 8);

        // The short "080002" anchor covers both "0800020011" and "0800020000" from the probe list.
        static const carver::Anchors anchors{"0800010000", "0800010011", "0800010d00", "0800090011", "080002"};
        for (int i = anchors.Next(window, 0, pageSize); i < pageSize; i = anchors.Next(window, i + 1, pageSize)) {
            const quint64 d = P + quint64(i);
            // longText adds one to the body start when the byte at d + 5 is a long-text type code.
            // q, meaning a byte other than 55 at d - 2, moves the record start back one byte and
            // the body start on one. For example, longText = 1 with q gives bodyStart 40 and R = d
            // - 4.
            const int longText = IsLongTextType(db, d + 5);
            int bodyStart = 38 + longText;
            const bool q = IsNot55(db, d - 2) == 1;
            quint64 R = d - 3;
            if (q) { R = d - 4; ++bodyStart; }

            auto* node = new PRMessageNode;
            FieldCursor cur(db, R, 0, bodyStart);
            auto read = [&](int col, FieldCursor::Form form = FieldCursor::Plain) { cur.Read(col, form); };
            // Columns whose values are not kept are only stepped over.
            auto pass = [&](int col, FieldCursor::Form form = FieldCursor::Plain) { cur.Skip(col, form); };
            pass(1);
            read(2, q ? FieldCursor::Varint : FieldCursor::Plain);
            node->SetText(cur.Text());
            // With q, each wanted column sits one number higher (row id 6, date 17 and direction
            // 23 instead of 5, 16 and 22), and column 9 is stepped over as a varint. Without q,
            // column 8 is stepped over only for long text.
            if (!q) {
                pass(3);
                pass(4);
                read(5);
                node->SetRowId(int(cur.Number()));
                pass(6);
                pass(7);
                if (longText) pass(8, FieldCursor::Varint);
                pass(10);
                pass(11);
                read(12);
                // Only a field that is exactly "SMS" marks a message as not iMessage; an empty
                // field counts as iMessage.
                node->SetIMessage(!cur.TextIs("SMS"));
                pass(13);
                pass(14);
                pass(15);
                read(16);
                node->SetDate(m_pHelper->AppleTimeString(cur.Number(), false));
                for (int col = 17; col <= 21; ++col) pass(col);
                read(22);
            } else {
                read(6);
                node->SetRowId(int(cur.Number()));
                pass(7);
                pass(8);
                pass(9, FieldCursor::Varint);
                pass(11);
                pass(12);
                read(13);
                node->SetIMessage(!cur.TextIs("SMS"));
                pass(14);
                pass(15);
                pass(16);
                read(17);
                node->SetDate(m_pHelper->AppleTimeString(cur.Number(), false));
                for (int col = 18; col <= 22; ++col) pass(col);
                read(23);
            }
            // 1 gives "Send", 0 gives "Received", and any other value gives a third text.
            const qint64 direction = cur.Number();
            node->SetDirection(direction == 1 ? QStringLiteral("Send")
                               : direction == 0 ? QStringLiteral("Received")
                                                : QStringLiteral("Unknowed"));
            // Each handle of the row id overwrites the address in turn, so the last one found
            // wins. The name comes from the last address longer than one character. No contact
            // match is made in this layout.
            for (const PRHandleNode* handle : byRowId.value(node->GetRowId())) {
                node->SetAddress(handle->GetAddress());
                if (handle->GetAddress().size() > 1) node->SetName(handle->GetAddress());
            }
            deliver(node);
        }
    }
    // The handles are freed only after the last message has gone out.
    qDeleteAll(handles);
}

void CScanMessagesThread::ScanWalLayout(CarverDatabase& db, QVector<PRMessageNode*>* out)
{
    const int pageSize = int(db.PageSize());
    // kind2 is true when the helper finds the message signature in the hex text of count bytes at
    // offset.
    auto kind2 = [&](quint64 offset, int count) {
        return m_pHelper->FindRecordSignature(db.Hex(offset, count).constData(), twsql::KindMessages, 10) == 1;
    };

    for (quint32 p = 0; p < db.PageCount(); ++p) {
        if (db.PageType(p) != twsql::PageTableLeaf) continue;
        const quint64 P = db.PageStart(p);
        const int c0 = db.Word(P + 8);
        const int c1 = db.Word(P + 10);
        const int c2 = db.Word(P + 12);
        const int area = db.Word(P + 5);
        if (!kind2(P + quint64(c1) + 10, 14) && !kind2(P + quint64(c0) + 10, 14) && !kind2(P + quint64(c2) + 10, 14) &&
            !kind2(P + quint64(area) + 15, 8))
            continue;

        // K is the page's body start, taken from the header class at the first cell: 17 for class
        // 1, 33 for class 2, and 0 when unknown. When it is 0, the first anchor's own header class
        // sets it for the rest of the page.
        const int pageClass = HeaderClass(db, P + quint64(c0) + 3);
        int K = pageClass == 1 ? 17 : pageClass == 2 ? 33 : 0;
        quint64 lastAnchor = 0;
        const QByteArray window = db.PageWindow(p, 8);

        for (int i = 0; i < pageSize; ++i) {
            const quint64 d = P + quint64(i);
            static const carver::Anchors plain{"00110000"}, wide{"0808000808080808", "0108000108080808"};
            if (plain.At(window, i)) {
                lastAnchor = d;
                if (K == 0) {
                    const int c = HeaderClass(db, d - 14);
                    if (c == 1) K = 17;
                    else if (c == 2) K = 33;
                }
                // For each anchor d, t is 1 when the byte at d - 10 is 14 or more, and x is 1 when
                // a zero is followed by two non-zero bytes just before d - 11 or d - 12. Each adds
                // one byte back and one byte of body. With K = 17, t = 1 and x = 0: back 16,
                // bodyStart 18, R = d - 16.
                const int t = IsContentType(db, d - 10, 2);
                int back = 15 + t;
                int bodyStart = (K == 0 ? 33 : K) + t;
                const int x = IsPairAfterZero(db, t == 1 ? d - 13 : d - 12);
                if (x == 1) { ++back; ++bodyStart; }
                const quint64 R = d - quint64(back);
                const quint64 fallbackStart = d - quint64(bodyStart) + 20;
                bool fallback = false;

                auto* node = new PRMessageNode;
                FieldCursor cur(db, R, 3, bodyStart);
                auto read = [&](int col, bool varint) {
                    if (fallback)
                        cur.ReadAt(col, varint ? FieldCursor::Varint : FieldCursor::Plain, fallbackStart, 0, bodyStart);
                    else
                        cur.ReadAt(col, varint ? FieldCursor::Varint2 : FieldCursor::Plain2,
                                   (col == 1 && x == 1) ? R + 1 : R, 3, bodyStart);
                };
                const int before = cur.BodyPos();
                read(1, false);
                // When column 1 gives no text, the body position is rewound and the record is
                // reread from fallbackStart with skip 0 and one-byte forms; every later column of
                // this record then uses that geometry too. Outside the fallback, column 1 alone
                // starts one byte later when x is set.
                if (cur.TextLength() == 0) {
                    fallback = true;
                    cur.SetBodyPos(before);
                    read(1, false);
                }
                node->SetAddress(cur.Text());
                read(2, false);
                node->SetDate(m_pHelper->AppleTimeString(cur.Number(), false));
                read(3, t == 1);
                if (cur.NotEmpty()) node->SetText(cur.Text());
                // The direction is column 4, or column 5 when t is set.
                if (t == 0) read(4, false);
                else read(5, false);
                node->SetDirection(DirectionCode(cur.Number()));
                MatchContact(node);
                out->append(node);
            } else if (wide.At(window, i)) {
                // The wide anchors take class 2 as 34, not 33, and a body start of 33 also becomes
                // 34 here.
                if (K == 0) {
                    const int c = HeaderClass(db, d - 14);
                    if (c == 1) K = 17;
                    else if (c == 2) K = 34;
                }
                int bodyStart = (K == 0 || K == 33) ? 34 : K;
                // v, meaning a byte other than 04 at d - 2, moves the record start one byte back
                // and the body start one on, and shifts the address and final columns up by one.
                const int v = IsNot04(db, d - 2);
                quint64 R = d - 4;
                if (v == 1) { R = d - 5; ++bodyStart; }

                auto* node = new PRMessageNode;
                FieldCursor cur(db, R, 0, bodyStart);
                auto read = [&](int col, FieldCursor::Form form = FieldCursor::Plain) { cur.Read(col, form); };
                read(1);
                read(2);
                node->SetDate(m_pHelper->AppleTimeString(cur.Number(), false));
                read(3, v == 1 ? FieldCursor::Varint : FieldCursor::Plain);
                if (cur.NotEmpty()) node->SetText(cur.Text());
                read(v == 1 ? 5 : 4);
                for (int col = 6; col <= 16; ++col) read(col);
                read(v == 1 ? 18 : 17, FieldCursor::Varint);
                if (v == 0) {
                    read(19);
                    node->SetAddress(cur.Text());
                    read(20);
                    node->SetDirection(DirectionCode(cur.Number()));
                    for (int col = 21; col <= 25; ++col) read(col);
                    read(26);
                } else {
                    read(20);
                    node->SetAddress(cur.Text());
                    for (int col = 21; col <= 25; ++col) read(col);
                    read(27);
                }
                // The direction kept comes from the last column read, 26 or 27, and replaces the
                // one set from column 20 when v is 0.
                node->SetDirection(DirectionCode(cur.Number()));
                node->SetIMessage(true);
                MatchContact(node);
                // A wide record with no address and an unknown direction is dropped when it lies
                // less than 400 bytes past the last plain anchor of the same page; lastAnchor is 0
                // on a page that has none.
                if (node->GetAddress().isEmpty() && node->GetDirection() == QLatin1String("unknown") &&
                    d - lastAnchor < 400) {
                    delete node;
                    continue;
                }
                out->append(node);
            }
        }
    }
}

void CScanMessagesThread::ScanJournalLayout(CarverDatabase& db, QVector<PRMessageNode*>* out)
{
    const int pageSize = int(db.PageSize());
    auto kind2 = [&](quint64 offset) {
        return m_pHelper->FindRecordSignature(db.Hex(offset, 14).constData(), twsql::KindMessages, 10) == 1;
    };

    for (quint32 p = 0; p < db.PageCount(); ++p) {
        if (db.PageType(p) != twsql::PageTableLeaf) continue;
        const quint64 P = db.PageStart(p);
        const int c0 = db.Word(P + 8);
        const int c1 = db.Word(P + 10);
        // A page is searched only when the signature shows 10 bytes into its first or second cell.
        if (!kind2(P + quint64(c1) + 10) && !kind2(P + quint64(c0) + 10)) continue;
        const QByteArray window = db.PageWindow(p, 8);

        for (int i = 0; i < pageSize; ++i) {
            if (!carver::WindowStartsWith(window, i, "00110000")) continue;
            const quint64 j = P + quint64(i);
            // t, meaning a byte of 14 or more at j - 10, moves the record start from j - 12 to j -
            // 13 and the body start from 17 to 18. It also makes column 3 a varint and moves the
            // direction from column 4 to column 5.
            const int t = IsContentType(db, j - 10, 2);
            const quint64 R = t == 1 ? j - 13 : j - 12;
            const int bodyStart = t == 1 ? 18 : 17;

            auto* node = new PRMessageNode;
            FieldCursor cur(db, R, 0, bodyStart);
            cur.Read(1, FieldCursor::Plain);
            // The address is set only when its field is stored and not empty; the text is set
            // either way.
            if (cur.NotEmpty()) node->SetAddress(cur.Text());
            cur.Read(2, FieldCursor::Plain);
            node->SetDate(m_pHelper->AppleTimeString(cur.Number(), false));
            cur.Read(3, t == 1 ? FieldCursor::Varint : FieldCursor::Plain);
            node->SetText(cur.Text());
            cur.Read(t == 1 ? 5 : 4, FieldCursor::Plain);
            node->SetDirection(DirectionCode(cur.Number()));
            MatchContact(node);
            out->append(node);
        }
    }
}
