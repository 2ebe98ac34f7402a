/*
 * Keeps the reader's record lists and the rows each read makes, and reads the backup manifest into
 * the attachment and Safari lists. A read marks itself running (BeginRead, EndRead); while one
 * runs, ClearRecords and TakeRead leave everything alone. Each read drops the earlier rows of its
 * kinds, fills its lists, then makes rows into m_rows. FillRows moves those rows into a table, and
 * any rows or records given up go to the disposal when dropped on its thread, else are freed at
 * once. The Manifest.mbdb string helpers at the end are static and keep no state.
 */
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/ReaderSupport.h"
#include "platform/common/ResolvedFolder.h"
#include "platform/registry/Registry.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QScopeGuard>
#include <QTableWidget>

#include <cstdio>
#include <memory>

using namespace twbackup;

// Each list is allocated here and deleted by the destructor; m_pHelper is the shared helper
// instance, which the destructor does not delete.
CBackupReader::CBackupReader()
    : m_pSafariList(new QList<PRItemNode*>),
      m_pAttachmentList(new QList<PRItemNode*>),
      m_pWifiList(new QList<PRItemNode*>),
      m_pCompassList(new QList<PRItemNode*>),
      m_pHelper(CAppHelper::Instance()),
      m_pConversationList(new QList<PRMessageNode*>),
      m_bNewLayout(false)
{
}

CBackupReader::~CBackupReader()
{
    // The records go first, to the disposal or freed, so no list container is deleted while it
    // still holds pointers.
    DropRecords();
    delete m_pConversationList;
    delete m_pSafariList;
    delete m_pAttachmentList;
    delete m_pWifiList;
    delete m_pCompassList;
}

// With no disposal, or off its thread, the records are deleted at once. Otherwise the list moves
// into a shared copy that the callback keeps alive, so the records outlive this reader's (now
// empty) list. The callback deletes the record at the index it is given and nulls its slot.
template <typename List>
void CBackupReader::Dispose(List& list)
{
    if (list.isEmpty()) return;
    if (!m_pDisposal || !m_pDisposal->OnItsThread()) {
        qDeleteAll(list);
        list.clear();
        return;
    }
    auto records = std::make_shared<List>(std::move(list));
    // The moved-from container is cleared so it is certainly empty before the reader uses it
    // again.
    list.clear();
    m_pDisposal->Add(int(records->size()), [records](int i) {
        delete (*records)[i];
        (*records)[i] = nullptr;
    });
}

void CBackupReader::ClearRecords()
{
    // The records of a read that is running are its own.
    if (!m_bReading) DropRecords();
}

// Every row store and every record list is dropped, running read or not: the destructor and
// TakeRead call this directly.
void CBackupReader::DropRecords()
{
    for (int kind = 0; kind < kKinds; ++kind) DropRows(Kind(kind));
    ClearConversations();
    ClearItemList(m_pSafariList);
    ClearItemList(m_pAttachmentList);
    ClearItemList(m_pWifiList);
    ClearItemList(m_pCompassList);
    ClearContacts();
    ClearCallHistory();
}

void CBackupReader::ClearItemList(QList<PRItemNode*>* pList)
{
    Dispose(*pList);
}

void CBackupReader::ClearContacts()
{
    Dispose(m_vecContacts);
}

void CBackupReader::ClearConversations()
{
    Dispose(*m_pConversationList);
}

void CBackupReader::ClearCallHistory()
{
    Dispose(m_vecCallHistory);
}

twbackup::MadeRows& CBackupReader::NewRows(Kind kind, int nColumns)
{
    // Assigning here destroys the rows an earlier read left for this kind at once, not through the
    // disposal.
    m_rows[int(kind)] = std::make_unique<MadeRows>(nColumns);
    return *m_rows[int(kind)];
}

void CBackupReader::DropRows(Kind kind)
{
    DisposeRows(std::move(m_rows[int(kind)]));
}

// Returning early lets the unique_ptr free the rows at once. With a disposal on its thread, the
// lambda's shared_ptr keeps the MadeRows alive until the last queued cell is freed. With no cells,
// the rows go when made falls out of scope.
void CBackupReader::DisposeRows(std::unique_ptr<MadeRows> rows)
{
    if (!rows || !m_pDisposal || !m_pDisposal->OnItsThread()) return;
    // The cells one by one; the rows' own memory with the last of them.
    std::shared_ptr<MadeRows> made(std::move(rows));
    const int cells = made->Cells();
    if (cells == 0) return;
    m_pDisposal->Add(cells, [made](int i) { made->FreeCell(i); });
}

// Refused for itself or while either reader is reading. DropRecords empties ours first, so the
// swaps hand read empty containers and it ends up empty. m_pStop and m_pDisposal stay each
// reader's own.
void CBackupReader::TakeRead(CBackupReader& read)
{
    if (&read == this || m_bReading || read.m_bReading) return;
    DropRecords();
    // Ours are empty now: read keeps them.
    std::swap(m_pSafariList, read.m_pSafariList);
    std::swap(m_pAttachmentList, read.m_pAttachmentList);
    std::swap(m_pWifiList, read.m_pWifiList);
    std::swap(m_pCompassList, read.m_pCompassList);
    std::swap(m_pConversationList, read.m_pConversationList);
    m_vecCallHistory.swap(read.m_vecCallHistory);
    m_vecContacts.swap(read.m_vecContacts);
    // read's row slots become null; ours were dropped above, so no rows are lost.
    for (int kind = 0; kind < kKinds; ++kind) m_rows[kind] = std::move(read.m_rows[kind]);
    m_bNewLayout = read.m_bNewLayout;
    m_strLastError = read.m_strLastError;
    m_bNothingToRead = read.m_bNothingToRead;
    m_strCallHistorySource = read.m_strCallHistorySource;
}

int CBackupReader::Fill(Kind kind, QTableWidget* pTable, qint64* pTotal, const std::function<bool()>& stale)
{
    // When the scope is not Ok, nothing is filled and the rows stay in m_rows.
    CBackupReaderScope scope(this, "rows for a table");
    if (!scope.Ok()) return 0;
    return FillRows(kind, pTable, pTotal, stale);
}

int CBackupReader::FillRows(Kind kind, QTableWidget* pTable, qint64* pTotal, const std::function<bool()>& stale)
{
    // Taking the rows out first means a second fill of the same kind finds none.
    std::unique_ptr<MadeRows> rows = std::move(m_rows[int(kind)]);
    // What a fill given up did not reach goes with the rows.
    const auto leftOver = qScopeGuard([&] { DisposeRows(std::move(rows)); });
    if (!pTable) return 0;
    // The fill turns the window's events, and the table may be deleted meanwhile; the guarded
    // pointer shows that as null after Fill.
    QPointer<QTableWidget> table(pTable);
    auto widths = [&](std::initializer_list<int> list) {
        int column = 0;
        for (int width : list) table->setColumnWidth(column++, width);
    };
    // The columns as each kind shows them; a kind with nothing read leaves
    // the table as it is, bar its widths where they were always set.
    switch (kind) {
    case Kind::WebContent:
        if (rows) widths({385, 380});
        break;
    case Kind::Attachments:
        if (rows) widths({240, 240});
        break;
    case Kind::Contacts: widths({250, 250, 250}); break;
    // Conversations get widths even without rows, but four columns only with rows.
    case Kind::Conversations:
        widths({170, 180});
        if (rows) table->setColumnCount(4);
        break;
    default: break;
    }
    if (!rows) return 0;
    const int count = rows->Count();
    const qint64 total = rows->total;
    const int filled = rows->Fill(table, stale);
    // A partial fill (stopped by stale) or a vanished table returns 0 and adds nothing to *pTotal;
    // the guard disposes the cells not reached.
    if (filled != count || !table) return 0;
    // Every cell is the table's now: nothing is left to free.
    rows.reset();
    if (pTotal) *pTotal += total;
    if (kind == Kind::Conversations) {
        // The hidden third and fourth columns exist only once four columns were set above.
        table->setColumnHidden(2, true);
        table->setColumnHidden(3, true);
    } else if (kind == Kind::Calls) {
        // The call table's six columns each get width 126 only after a full fill.
        for (int c = 0; c < 6; ++c) table->setColumnWidth(c, 126);
    }
    return filled;
}

bool CBackupReader::HasFolderAndTable(const QString& strFolder, const QTableWidget* pTable)
{
    if (!strFolder.isEmpty() && pTable) return true;
    m_strLastError = QStringLiteral("No backup folder or table.");
    return false;
}

bool CBackupReader::BeginRead(const char* pWhat)
{
    // No state changes when refused, so the running read's error text and flags survive.
    if (m_bReading) {
        // The lists belong to the read that is running; leave its error text.
        std::printf("* backup read of %s refused: another read is running\n", pWhat);
        return false;
    }
    // A fresh read starts with no error and with "nothing to read" cleared.
    m_bReading = true;
    m_strLastError.clear();
    m_bNothingToRead = false;
    return true;
}

void CBackupReader::EndRead()
{
    m_bReading = false;
}

bool CBackupReader::CheckIosVersion(const QString& strVersion)
{
    m_bNewLayout = false;
    // Only the text before the first dot counts: "10.3.1" gives "10" (sub-folders, true), "9.3"
    // gives "9" (flat, true), "8.4" or "" gives flat and false; "09" matches nothing.
    const QString major = strVersion.split(QLatin1Char('.'), Qt::KeepEmptyParts).value(0);
    static const char* const kNewLayout[] = {"10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21"};
    for (const char* v : kNewLayout) {
        if (major == QLatin1String(v)) {
            m_bNewLayout = true;
            return true;
        }
    }
    return major == QLatin1String("9");
}

QString CBackupReader::GetBackupRootPath()
{
    // The registry value is used only when it names an existing folder; an empty value or a file
    // gives "".
    const QString root = QString::fromStdString(
        twreg::ReadString(twreg::kSimulatorKey, twreg::kPlatformBackupDirValue));
    if (root.isEmpty()) return QString();
    if (QFileInfo(root).isDir() && QDir(root).exists()) return root;
    return QString();
}

QString CBackupReader::BackupFilePath(const QString& strName, bool bSnapshot) const
{
    QString path = bSnapshot ? QStringLiteral("/Snapshot") : QString();
    // For name "3d0d7e..." in the sub-folder layout with bSnapshot this gives
    // "/Snapshot/3d/3d0d7e..."; flat without snapshot gives "/3d0d7e...".
    if (m_bNewLayout) path += QLatin1Char('/') + strName.left(2);
    return path + QLatin1Char('/') + strName;
}

QString CBackupReader::FindDatabase(const QString& strFolder, const QStringList& candidates, QString* pCandidate) const
{
    // Candidates are tried in their given order; the first with a nonempty plain path wins.
    for (const QString& c : candidates) {
        const QString path = PlainBackupFile(strFolder, c);
        if (path.isEmpty()) continue;
        if (pCandidate) *pCandidate = c;
        return path;
    }
    return QString();
}

QString CBackupReader::LocateDatabase(const QString& strFolder, const QStringList& candidates,
                                     const QString& strMissing, const QString& strWhat, QString* pCandidate)
{
    if (strFolder.isEmpty()) {
        m_strLastError = QStringLiteral("No backup folder.");
        return QString();
    }
    const QString path = FindDatabase(strFolder, candidates, pCandidate);
    if (path.isEmpty()) {
        m_strLastError = LinkRefusal(strFolder, candidates, strWhat);
        // No link among the candidates means the data is simply missing: the error becomes
        // strMissing and LastReadFailed() stays false. A link refusal keeps its text and counts as
        // a failure.
        m_bNothingToRead = m_strLastError.isEmpty();
        if (m_bNothingToRead) m_strLastError = strMissing;
    }
    return path;
}

QString CBackupReader::LinkRefusal(const QString& strFolder, const QStringList& candidates, const QString& strWhat)
{
    // The first candidate that gives a refusal decides the text.
    for (const QString& candidate : candidates) {
        const QString refusal = ObstacleRefusal(ObstacleInBackup(strFolder, candidate), strWhat);
        if (!refusal.isEmpty()) return refusal;
    }
    return QString();
}

// ------------------------------------------------------------ mbdb strings

namespace {

// The two length bytes; -1 at the end of the file.
int ReadMbdbLength(QIODevice* pFile)
{
    unsigned char b[2];
    if (pFile->read(reinterpret_cast<char*>(b), 2) != 2) return -1;
    // Big-endian: bytes 0x01 0x02 give 258; a short read at the end gives -1.
    return b[0] * 256 + b[1];
}

}  // namespace

int CBackupReader::ReadMbdbString(QIODevice* pFile, QByteArray* pOut)
{
    if (!pFile || !pOut) return -1;
    const int length = ReadMbdbLength(pFile);
    // Length 0 or 0xFFFF is empty or absent: -1 with only the two length bytes consumed and *pOut
    // untouched.
    if (length <= 0 || length == 0xFFFF) return -1;
    QByteArray bytes = pFile->read(length);
    const int nul = bytes.indexOf('\0');
    // Bytes from the first NUL on are dropped: "ab\0cd" gives "ab".
    if (nul >= 0) bytes.truncate(nul);
    *pOut = bytes;
    return 0;
}

int CBackupReader::SkipMbdbString(QIODevice* pFile)
{
    if (!pFile) return -1;
    const int length = ReadMbdbLength(pFile);
    if (length <= 0 || length == 0xFFFF) return -1;
    // Moves past the string without reading its bytes.
    pFile->seek(pFile->pos() + length);
    return 0;
}

int CBackupReader::ClearMbdbBuffers(QByteArray* pFirst, QByteArray* pSecond)
{
    if (!pFirst || !pSecond) return -1;
    pFirst->clear();
    pSecond->clear();
    return 0;
}

int CBackupReader::BytesToHex(char* pOut, const unsigned char* pBytes, int nCount)
{
    if (!pOut || !pBytes || nCount <= 0) return -1;
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < nCount; ++i) {
        // High nibble first: 0xAB gives "AB", so pOut needs 2 * nCount + 1 chars.
        pOut[2 * i] = kDigits[pBytes[i] >> 4];
        pOut[2 * i + 1] = kDigits[pBytes[i] & 0x0F];
    }
    pOut[2 * nCount] = '\0';
    return 0;
}

int CBackupReader::ReadMbdbHexString(QIODevice* pFile, QByteArray* pOut)
{
    if (!pOut) return -1;
    QByteArray bytes;
    if (ReadMbdbString(pFile, &bytes) != 0) return -1;
    *pOut = bytes.toHex().toUpper();
    return 0;
}

QString CBackupReader::StripHtml(const QString& strText) const
{
    return m_pHelper->HtmlToPlainText(strText);
}

char* CBackupReader::FormatSize(quint64 nBytes, char* pBuffer)
{
    if (!pBuffer) return pBuffer;
    // Single precision throughout, as the size column has always shown it.
    float value = static_cast<float>(nBytes);
    const char* unit = "bytes";
    // The thresholds are cumulative: 1540 gives 1.54KB, 1050000 gives 1.05MB, 999 gives
    // "999.00bytes".
    if (nBytes >= 1000ULL) {
        value /= 1000.0f;
        unit = "KB";
    }
    if (nBytes >= 1000000ULL) {
        value /= 1000.0f;
        unit = "MB";
    }
    if (nBytes >= 1000000000ULL) {
        value /= 1000.0f;
        unit = "GB";
    }
    if (nBytes >= 1000000000000ULL) {
        value /= 1000.0f;
        unit = "TB";
    }
    // The bound of 100 matches the buffer size callers must give.
    std::snprintf(pBuffer, 100, "%.2f%s", static_cast<double>(value), unit);
    return pBuffer;
}

// ---------------------------------------------------------------- manifest

void CBackupReader::ListManifestFile(const PRPhotoAndVideoNode& node, QSet<QString>* pListed)
{
    QList<PRItemNode*>* list = nullptr;
    const QString domain = node.GetDomain();
    const QString path = node.GetRelativePath();
    // Only Safari thumbnails in its app domain, and SMS attachments or parts in MediaDomain, get a
    // list; the path test ignores case.
    if (domain == QLatin1String("AppDomain-com.apple.mobilesafari")) {
        if (path.contains(QLatin1String("Library/Safari/Thumbnails"), Qt::CaseInsensitive)) list = m_pSafariList;
    } else if (domain == QLatin1String("MediaDomain")) {
        if (path.contains(QLatin1String("Library/SMS/Attachments"), Qt::CaseInsensitive) ||
            path.contains(QLatin1String("Library/SMS/Parts"), Qt::CaseInsensitive))
            list = m_pAttachmentList;
    }
    // A listed file that is missing, or a link, is not listed. Nor is a
    // record whose path steps out of its domain: it names no file of the
    // phone's, and a clean-up would refuse it.
    if (!list || node.GetFilePath().isEmpty() || !IsPlainFile(node.GetFilePath())) return;
    // An absolute path or any ".." component is skipped.
    if (path.startsWith(QLatin1Char('/')) || path.split(QLatin1Char('/')).contains(QLatin1String(".."))) return;
    // A file is listed once, however often the manifest names it.
    if (pListed->contains(node.GetFilePath())) return;
    // Keyed by the file path inside the backup, so two records naming one file give one item.
    pListed->insert(node.GetFilePath());
    const QFileInfo info(node.GetFilePath());

    auto* item = new PRItemNode;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // The item's name is the last path component, or the whole path when it has no slash.
    item->SetName(slash >= 0 ? path.mid(slash + 1) : path);
    char size[100];
    // The size is that of the backup's own file on disk.
    item->SetSizeText(QString::fromLatin1(FormatSize(static_cast<quint64>(info.size()), size)));
    item->SetFilePath(node.GetFilePath());
    item->SetRelativePath(path);
    item->SetSelected(true);
    list->append(item);
}

void CBackupReader::MakeItemRows(Kind kind, const QList<PRItemNode*>& list)
{
    // Row r describes entry r of the list, the link between a table's rows and its list.
    MadeRows& rows = NewRows(kind, 2);
    for (const PRItemNode* item : list) {
        const int r = rows.AddRow();
        rows.Set(r, 0, NewCheckItem(item->GetName()));
        rows.Set(r, 1, NewTextItem(item->GetSizeText()));
    }
}

void CBackupReader::ReadManifest(const QString& strFolder)
{
    CBackupReaderScope scope(this, "the manifest");
    if (scope.Ok()) ReadManifestRecords(strFolder);
}

void CBackupReader::ReadManifest(const QString& strFolder, QTableWidget* pSafariTable, QTableWidget* pAttachmentTable)
{
    CBackupReaderScope scope(this, "the manifest");
    if (!scope.Ok()) return;
    // After a failed read the rows were dropped or left empty, so each fill then changes little of
    // the table.
    ReadManifestRecords(strFolder);
    FillRows(Kind::Attachments, pAttachmentTable, nullptr, {});
    FillRows(Kind::WebContent, pSafariTable, nullptr, {});
}

void CBackupReader::ReadManifestRecords(const QString& strFolder)
{
    // Nothing of an earlier read is put in a table in place of this one's.
    DropRows(Kind::WebContent);
    DropRows(Kind::Attachments);
    auto clearLists = [this] {
        ClearItemList(m_pSafariList);
        ClearItemList(m_pAttachmentList);
    };
    auto makeRows = [&] {
        MakeItemRows(Kind::Attachments, *m_pAttachmentList);
        MakeItemRows(Kind::WebContent, *m_pSafariList);
    };
    // A link (or a FIFO, ...) in place of the manifest is named: it is
    // refused, not absent.
    auto noManifest = [&](const char* name, const QString& missing) {
        const QString refusal =
            ObstacleRefusal(ObstacleInBackup(strFolder, QLatin1Char('/') + QLatin1String(name)), QLatin1String(name));
        // A link or other non-file in the manifest's place is named in the refusal; otherwise the
        // plain missing text is used.
        m_strLastError = refusal.isEmpty() ? missing : refusal;
    };

    // The folder as it really is, once: the manifest and the files it lists
    // are opened below it.
    const QString folder = twfs::ResolvedFolder(strFolder);
    if (m_bNewLayout) {
        const QString manifest = folder + QStringLiteral("/Manifest.db");
        // A missing manifest returns before clearLists, so the lists of an earlier read stay while
        // no rows are made.
        if (!IsPlainFile(manifest)) {
            noManifest("Manifest.db", QStringLiteral("The backup has no Manifest.db."));
            return;
        }
        // The lists are emptied only once a manifest file is there to read.
        clearLists();
        QSet<QString> listed;
        Database db(manifest, m_pStop);
        // A database without a Files table gets an empty statement text.
        Statement stmt(db, db.IsTable({"Files"}) ? "select fileID,domain,relativePath,flags,file from Files" : "");
        if (!db.IsOpen()) {
            m_strLastError = CannotBeOpened(QStringLiteral("Manifest.db"), db);
        } else if (!stmt.IsPrepared()) {
            m_strLastError = QStringLiteral("Manifest.db cannot be read.");
        } else {
            // A row for every file of the phone, its photos among them.
            while (stmt.Step()) {
                // The domain column passes through StripHtml, and a row with an empty domain is
                // skipped.
                const QString domain = StripHtml(QString::fromUtf8(stmt.Bytes(1)));
                if (domain.isEmpty()) continue;
                PRPhotoAndVideoNode node;
                node.SetDomain(domain);
                if (domain != QLatin1String("AppDomain-com.apple.mobilesafari") &&
                    domain != QLatin1String("MediaDomain"))
                    continue;
                const QString fileId = StripHtml(QString::fromUtf8(stmt.Bytes(0)));
                // A file ID names a file inside the backup folder, nothing
                // else, and only the file of its own domain and path: the
                // SHA-1 of "domain-path", as every backup names it.
                const QByteArray ownId = QCryptographicHash::hash(stmt.Bytes(1) + '-' + stmt.Bytes(2),
                                                                  QCryptographicHash::Sha1).toHex();
                // The raw file ID must equal the lower-case hex SHA-1 of the raw domain, "-" and
                // path bytes. A mismatch leaves the node with no file path, and ListManifestFile
                // then skips it.
                if (IsPlainFileId(fileId) && stmt.Bytes(0) == ownId) {
                    const QString sub = fileId.size() > 2 ? fileId.left(2) : QString();
                    node.SetFilePath(folder + QLatin1Char('/') + sub + QLatin1Char('/') + fileId);
                }
                const QString relative = StripHtml(QString::fromUtf8(stmt.Bytes(2)));
                if (!relative.isEmpty()) node.SetRelativePath(relative);
                ListManifestFile(node, &listed);
            }
            // Any end of the walk other than SQLITE_DONE counts as damage: everything listed so
            // far is cleared.
            if (stmt.LastCode() != 101 /* SQLITE_DONE */) {
                m_strLastError = QStringLiteral("Manifest.db is damaged.");
                clearLists();
            }
        }
        // Rows are made even after an error, so Fill sees empty rows rather than none.
        makeRows();
        return;
    }

    // The old layout: the binary Manifest.mbdb.
    const QString manifest = folder + QStringLiteral("/Manifest.mbdb");
    // The old layout checks for an empty folder before looking for the manifest.
    if (folder.isEmpty() || !IsPlainFile(manifest)) {
        noManifest("Manifest.mbdb", QStringLiteral("The backup has no readable Manifest.mbdb."));
        return;
    }
    QString why;
    QSet<QString> listed;
    // Records seen after the stop is set are not listed; the walk is given clearLists.
    const MbdbWalkResult result = WalkMbdb(
        folder, [this](const QString& s) { return StripHtml(s); },
        [this, &listed](const PRPhotoAndVideoNode& node) {
            // A read given up lists nothing more.
            if (!Stopped()) ListManifestFile(node, &listed);
        },
        nullptr, &why, clearLists);
    // A bad header clears the lists and still makes (empty) rows. A manifest that cannot be opened
    // returns with no rows, the lists as they were. Any other result makes rows of whatever was
    // listed.
    if (result == MbdbWalkResult::BadHeader) {
        clearLists();
        m_strLastError = QStringLiteral("Manifest.mbdb is not a backup manifest.");
    } else if (result == MbdbWalkResult::NotOpened) {
        // Whatever stood there when it was opened: the lists stay as they were.
        m_strLastError = QStringLiteral("The backup's Manifest.mbdb cannot be opened: ") + why + QLatin1Char('.');
        return;
    }
    makeRows();
}
