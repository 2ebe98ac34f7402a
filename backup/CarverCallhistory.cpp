/*
 * Carves call records from either of two call database files. Table-leaf and index-leaf pages
 * whose first cell matches the call signature are walked byte by byte for three-byte signature
 * matches. Each match is read with a FieldCursor as address, date, duration and direction, and
 * emitted as one PRCallHistoryNode. Version 6 and later use a fixed body start of 13; earlier
 * versions derive it from a header size byte.
 */
#include "backup/CarverCallhistory.h"

#include "app/AppHelper.h"
#include "app/SqlitePageReader.h"
#include "backup/CarverCommon.h"

using carver::CarverDatabase;
using carver::FieldCursor;

namespace {
const char* const kCallDb = "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca";
// FindDatabase uses this name only when no file named kCallDb exists.
const char* const kCallDbOther = "ff1324e6b949111b2fb449ecddb50c89c3699a78";
}

// Unlike the other carvers, this thread keeps the given parent.
CScanCallhistoryThread::CScanCallhistoryThread(QObject* parent)
    : QThread(parent)
    , m_pHelper(CAppHelper::Instance())
{
    qRegisterMetaType<PRCallHistoryNode*>("PRCallHistoryNode*");
}

CScanCallhistoryThread::~CScanCallhistoryThread() = default;

void CScanCallhistoryThread::SetBackupFolder(const QString& backupFolder, const QString& version)
{
    m_strBackupFolder = backupFolder;
    m_strVersion = version;
}

void CScanCallhistoryThread::run()
{
    emit signalFinish();
}

int CScanCallhistoryThread::IsByte11(const carver::CarverDatabase& db, quint64 offset)
{
    return carver::ByteOf(db, offset) == 0x11 ? 1 : 0;
}

int CScanCallhistoryThread::HeaderSizeBeforeZero(const carver::CarverDatabase& db, quint64 offset)
{
    // The byte just before the nearest zero gives the body start: 7 or 8 give 7, 9 to 11 give one
    // less, and anything else gives 0. Example: 10 gives 9.
    const int n = carver::BackTo(db, offset, 0x00);
    if (n < 0 || offset < quint64(n) + 1) return 0;
    const int c = carver::ByteOf(db, offset - quint64(n) - 1);
    if (c == 7 || c == 8) return 7;
    if (c >= 9 && c <= 11) return c - 1;
    return 0;
}

void CScanCallhistoryThread::ScanCallHistory(const QString& backupFolder)
{
    const QString path = carver::FindDatabase(backupFolder, kCallDb, kCallDbOther);
    if (path.isEmpty()) return;
    CarverDatabase db(m_pHelper);
    if (!db.Open(path)) return;
    const bool newLayout = carver::VersionAtLeast(m_strVersion, 6);

    for (quint32 p = 0; p < db.PageCount(); ++p) {
        const int type = db.PageType(p);
        if (type != twsql::PageTableLeaf && type != twsql::PageIndexLeaf) continue;
        const quint64 P = db.PageStart(p);
        const int c0 = db.Word(P + 8);
        if (c0 >= int(db.PageSize())) continue;
        const QByteArray probe = db.Hex(P + quint64(c0) + 7, 6);
        if (m_pHelper->FindRecordSignature(probe.constData(), twsql::KindCallHistory, 6) != 1) continue;

        // Once nonzero, h0 holds for the rest of the page. If the first cell gives 0, the first
        // record that yields a value sets it.
        int h0 = newLayout ? 0 : HeaderSizeBeforeZero(db, P + quint64(c0) + 3);
        const QByteArray window = db.PageWindow(p, 8);
        for (int i = 0; i < int(db.PageSize()); ++i) {
            char hex[7];
            if (m_pHelper->MatchRecordSignature(carver::WindowHex(window, i, 3, hex), twsql::KindCallHistory) != 1) continue;
            const quint64 d = P + quint64(i);
            int bodyStart = 13;
            if (!newLayout) {
                if (h0 == 0) h0 = HeaderSizeBeforeZero(db, d - 5);
                bodyStart = h0;
                // With no header size found, a 0x11 byte at d+4 selects 9, else 8.
                if (bodyStart == 0) bodyStart = IsByte11(db, d + 4) == 1 ? 9 : 8;
            }
            auto* node = new PRCallHistoryNode;
            // The record is read from 4 bytes before the signature match, with no skip.
            FieldCursor cur(db, d - 4, 0, bodyStart);
            cur.Read(1, FieldCursor::Plain);
            if (cur.NotEmpty()) node->SetAddress(cur.Text());
            cur.Read(2, FieldCursor::Plain);
            node->SetDate(m_pHelper->AppleTimeString(cur.Number(), false));
            cur.Read(3, FieldCursor::Plain);
            node->SetDuration(int(cur.Number()));
            cur.Read(4, FieldCursor::Plain);
            // Only a direction value of 5 counts as outgoing.
            node->SetDirection(cur.Number() == 5 ? QStringLiteral("Outgoing") : QStringLiteral("Incoming"));
            const int duration = node->GetDuration();
            // A zero duration marks an outgoing call as cancelled and an incoming one as missed.
            if (duration != 0)
                node->SetDurationText(m_pHelper->DurationWords(quint32(duration)));
            else
                node->SetDurationText(node->GetDirection() == QLatin1String("Outgoing") ? QStringLiteral("Cancelled")
                                                                                         : QStringLiteral("Missed"));
            emit signalCallHistory(node);
            carver::ReleaseUnlessReceived(isSignalConnected(QMetaMethod::fromSignal(&CScanCallhistoryThread::signalCallHistory)), node);
        }
    }
}
