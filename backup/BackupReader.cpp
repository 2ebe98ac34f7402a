#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/ReaderSupport.h"
#include "platform/common/ResolvedFolder.h"
#include "platform/registry/Registry.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTableWidget>

#include <cstdio>
#include <memory>

using namespace twbackup;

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
    DropRecords();
    delete m_pConversationList;
    delete m_pSafariList;
    delete m_pAttachmentList;
    delete m_pWifiList;
    delete m_pCompassList;
}

namespace {

// Hands the records of list over to the disposer, which frees them; the
// list is left empty.
template <typename List>
void Dispose(tw::CJobThread& disposer, List& list)
{
    if (list.isEmpty()) return;
    auto records = std::make_shared<List>(std::move(list));
    list.clear();
    disposer.Post([records](const std::atomic<bool>&) {
        qDeleteAll(*records);
        records->clear();
    });
}

}  // namespace

void CBackupReader::ClearRecords()
{
    // The records of a read that is running are its own.
    if (!m_bReading) DropRecords();
}

void CBackupReader::DropRecords()
{
    ClearConversations();
    ClearItemList(m_pSafariList);
    ClearItemList(m_pAttachmentList);
    ClearItemList(m_pWifiList);
    ClearItemList(m_pCompassList);
    ClearContacts();
    ClearCallHistory();
    // The records' texts were spread through the heap among what stays:
    // once they are freed, the heap's free pages go back, once for the
    // whole scan (each time, the heap walks all it has).
    m_disposer.Post([](const std::atomic<bool>&) { twbackup::ReturnFreedHeap(); });
}

void CBackupReader::ClearItemList(QList<PRItemNode*>* pList)
{
    Dispose(m_disposer, *pList);
}

void CBackupReader::ClearContacts()
{
    Dispose(m_disposer, m_vecContacts);
}

void CBackupReader::ClearConversations()
{
    Dispose(m_disposer, *m_pConversationList);
}

void CBackupReader::ClearCallHistory()
{
    Dispose(m_disposer, m_vecCallHistory);
}

bool CBackupReader::BeginRead(const char* pWhat)
{
    if (m_bReading) {
        // The lists belong to the read that is running; leave its error text.
        std::printf("* backup read of %s refused: another read is running\n", pWhat);
        return false;
    }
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
    const QString root = QString::fromStdString(
        twreg::ReadString(twreg::kSimulatorKey, twreg::kPlatformBackupDirValue));
    if (root.isEmpty()) return QString();
    if (QFileInfo(root).isDir() && QDir(root).exists()) return root;
    return QString();
}

QString CBackupReader::BackupFilePath(const QString& strName, bool bSnapshot) const
{
    QString path = bSnapshot ? QStringLiteral("/Snapshot") : QString();
    if (m_bNewLayout) path += QLatin1Char('/') + strName.left(2);
    return path + QLatin1Char('/') + strName;
}

QString CBackupReader::FindDatabase(const QString& strFolder, const QStringList& candidates, QString* pCandidate) const
{
    for (const QString& c : candidates) {
        const QString path = PlainBackupFile(strFolder, c);
        if (path.isEmpty()) continue;
        if (pCandidate) *pCandidate = c;
        return path;
    }
    return QString();
}

QString CBackupReader::LocateDatabase(const QString& strFolder, QTableWidget* pTable, const QStringList& candidates,
                                     const QString& strMissing, QString* pCandidate)
{
    if (strFolder.isEmpty() || !pTable) {
        m_strLastError = QStringLiteral("No backup folder or table.");
        return QString();
    }
    const QString path = FindDatabase(strFolder, candidates, pCandidate);
    if (path.isEmpty()) {
        m_strLastError = strMissing;
        m_bNothingToRead = true;
    }
    return path;
}

// ------------------------------------------------------------ mbdb strings

namespace {

// The two length bytes; -1 at the end of the file.
int ReadMbdbLength(QIODevice* pFile)
{
    unsigned char b[2];
    if (pFile->read(reinterpret_cast<char*>(b), 2) != 2) return -1;
    return b[0] * 256 + b[1];
}

}  // namespace

int CBackupReader::ReadMbdbString(QIODevice* pFile, QByteArray* pOut)
{
    if (!pFile || !pOut) return -1;
    const int length = ReadMbdbLength(pFile);
    if (length <= 0 || length == 0xFFFF) return -1;
    QByteArray bytes = pFile->read(length);
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    *pOut = bytes;
    return 0;
}

int CBackupReader::SkipMbdbString(QIODevice* pFile)
{
    if (!pFile) return -1;
    const int length = ReadMbdbLength(pFile);
    if (length <= 0 || length == 0xFFFF) return -1;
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
    std::snprintf(pBuffer, 100, "%.2f%s", static_cast<double>(value), unit);
    return pBuffer;
}

// ---------------------------------------------------------------- manifest

void CBackupReader::ListManifestFile(const PRPhotoAndVideoNode& node)
{
    QList<PRItemNode*>* list = nullptr;
    const QString domain = node.GetDomain();
    const QString path = node.GetRelativePath();
    if (domain == QLatin1String("AppDomain-com.apple.mobilesafari")) {
        if (path.contains(QLatin1String("Library/Safari/Thumbnails"), Qt::CaseInsensitive)) list = m_pSafariList;
    } else if (domain == QLatin1String("MediaDomain")) {
        if (path.contains(QLatin1String("Library/SMS/Attachments"), Qt::CaseInsensitive) ||
            path.contains(QLatin1String("Library/SMS/Parts"), Qt::CaseInsensitive))
            list = m_pAttachmentList;
    }
    // A listed file that is missing, or a link, is not listed.
    if (!list || node.GetFilePath().isEmpty() || !IsPlainFile(node.GetFilePath())) return;
    const QFileInfo info(node.GetFilePath());

    auto* item = new PRItemNode;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    item->SetName(slash >= 0 ? path.mid(slash + 1) : path);
    char size[100];
    item->SetSizeText(QString::fromLatin1(FormatSize(static_cast<quint64>(info.size()), size)));
    item->SetFilePath(node.GetFilePath());
    item->SetRelativePath(path);
    item->SetSelected(true);
    list->append(item);
}

void CBackupReader::FillItemTable(QTableWidget* pTable, const QList<PRItemNode*>& list)
{
    FillRows(pTable, list.size(), [&](int i) {
        PutCell(pTable, i, 0, NewCheckItem(list[i]->GetName()));
        PutText(pTable, i, 1, list[i]->GetSizeText());
    });
}

void CBackupReader::ReadManifest(const QString& strFolder, QTableWidget* pSafariTable, QTableWidget* pAttachmentTable)
{
    CBackupReaderScope scope(this, "the manifest");
    if (!scope.Ok()) return;

    auto setWidths = [&] {
        if (pSafariTable) {
            pSafariTable->setColumnWidth(0, 385);
            pSafariTable->setColumnWidth(1, 380);
        }
        if (pAttachmentTable) {
            pAttachmentTable->setColumnWidth(0, 240);
            pAttachmentTable->setColumnWidth(1, 240);
        }
    };
    auto clearLists = [this] {
        ClearItemList(m_pSafariList);
        ClearItemList(m_pAttachmentList);
    };
    auto fillTables = [&] {
        FillItemTable(pAttachmentTable, *m_pAttachmentList);
        FillItemTable(pSafariTable, *m_pSafariList);
    };

    // The folder as it really is, once: the manifest and the files it lists
    // are opened below it.
    const QString folder = twfs::ResolvedFolder(strFolder);
    if (m_bNewLayout) {
        const QString manifest = folder + QStringLiteral("/Manifest.db");
        if (!IsPlainFile(manifest)) {
            m_strLastError = QStringLiteral("The backup has no Manifest.db.");
            return;
        }
        setWidths();
        clearLists();
        Database db(manifest);
        Statement stmt(db, db.IsTable({"Files"}) ? "select fileID,domain,relativePath,flags,file from Files" : "");
        if (!stmt.IsPrepared()) {
            m_strLastError = QStringLiteral("Manifest.db cannot be read.");
        } else {
            // A row for every file of the phone, its photos among them.
            int row = 0;
            while (stmt.Step()) {
                ProcessPendingEventsEvery(++row);
                const QString domain = StripHtml(QString::fromUtf8(stmt.Bytes(1)));
                if (domain.isEmpty()) continue;
                PRPhotoAndVideoNode node;
                node.SetDomain(domain);
                if (domain != QLatin1String("AppDomain-com.apple.mobilesafari") &&
                    domain != QLatin1String("MediaDomain"))
                    continue;
                const QString fileId = StripHtml(QString::fromUtf8(stmt.Bytes(0)));
                // A file ID names a file inside the backup folder, nothing else.
                if (IsPlainFileId(fileId)) {
                    const QString sub = fileId.size() > 2 ? fileId.left(2) : QString();
                    node.SetFilePath(folder + QLatin1Char('/') + sub + QLatin1Char('/') + fileId);
                }
                const QString relative = StripHtml(QString::fromUtf8(stmt.Bytes(2)));
                if (!relative.isEmpty()) node.SetRelativePath(relative);
                ListManifestFile(node);
            }
            if (stmt.LastCode() != 101 /* SQLITE_DONE */) {
                m_strLastError = QStringLiteral("Manifest.db is damaged.");
                clearLists();
            }
        }
        fillTables();
        return;
    }

    // The old layout: the binary Manifest.mbdb.
    const QString manifest = folder + QStringLiteral("/Manifest.mbdb");
    {
        QFile probe(manifest);
        if (folder.isEmpty() || !IsPlainFile(manifest) || !probe.open(QIODevice::ReadOnly)) {
            m_strLastError = QStringLiteral("The backup has no readable Manifest.mbdb.");
            return;
        }
    }
    setWidths();
    clearLists();
    int record = 0;
    const MbdbWalkResult result = WalkMbdb(
        folder, [this](const QString& s) { return StripHtml(s); },
        [this, &record](const PRPhotoAndVideoNode& node) {
            ListManifestFile(node);
            ProcessPendingEventsEvery(++record);
        });
    if (result == MbdbWalkResult::BadHeader) {
        clearLists();
        m_strLastError = QStringLiteral("Manifest.mbdb is not a backup manifest.");
    } else if (result == MbdbWalkResult::NotOpened) {
        m_strLastError = QStringLiteral("The backup has no readable Manifest.mbdb.");
    }
    fillTables();
}
