// The backup's Info.plist (device facts, known Wi-Fi networks) and the
// compass calibration database.
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/ReaderSupport.h"
#include "platform/common/DisplayName.h"
#include "platform/common/PlistGate.h"
#include "TableView/Pellory_abstractTableWidget.h"
#include "workers/PlistDocument.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>

#include <algorithm>
#include <QTableWidget>

#include <sys/stat.h>

#include <functional>

using namespace twbackup;

namespace {

// Walks the top-level dictionary of a parsed property list. For every key
// the caller wants, the caller gets the value element. The walk goes on
// from the value, so a value's text is itself compared with the keys.
void WalkTopDictionary(const QDomDocument& doc, const QStringList& keys,
                       const std::function<void(const QString& key, const QDomElement& value)>& onValue)
{
    const QDomNode dict = doc.documentElement().firstChild();
    if (dict.isNull() || !dict.isElement()) return;
    QDomNode node = dict.firstChild();
    while (!node.isNull()) {
        const QString text = node.toElement().text();
        if (node.isElement() && keys.contains(text)) {
            node = node.nextSibling();
            if (node.isNull()) break;
            onValue(text, node.toElement());
            continue;
        }
        node = node.nextSibling();
    }
}

// The backup's Info.plist, opened as a database is (no link below the
// folder, no waiting on what stands at its name, a regular file only) and
// parsed. A list nested deeper than any real one is refused before the
// document is built: walking or freeing such a tree would run off the end
// of the stack. False with *pWhy saying why the list cannot be read.
bool ParsePlist(const QString& strFolder, QDomDocument* pDoc, QString* pWhy)
{
    QFile file;
    if (!twbackup::OpenBackupFile(&file, strFolder, QStringLiteral("Info.plist"), pWhy)) return false;
    // As much as the file holds (up to the bound), not a buffer of the bound.
    const QByteArray bytes = file.read(std::min<qint64>(file.size(), qint64(twplist::kBackupFile.bytes)) + 1);
    // The list is read as XML: a binary one is named as what it is, not by
    // the first byte of it that XML cannot hold.
    if (bytes.startsWith("bplist")) {
        *pWhy = QStringLiteral("it is a binary property list, and the backup's Info.plist is read as XML");
        return false;
    }
    const twplist::Refusal refusal = twplist::CheckXml(bytes.constData(), size_t(bytes.size()), twplist::kBackupFile);
    if (refusal != twplist::Refusal::None) {
        *pWhy = QString::fromUtf8(twplist::RefusalText(refusal));
        return false;
    }
    if (amd::plist::NestingDepth(bytes.constData(), bytes.size()) > amd::plist::kMaxDepth) {
        *pWhy = QString::fromUtf8(twplist::RefusalText(twplist::Refusal::TooDeep));
        return false;
    }
    QString error;
    int line = 0;
    if (pDoc->setContent(bytes, false, &error, &line)) return true;
    *pWhy = QString("it is not well-formed XML (line %1: %2)").arg(line).arg(error);
    return false;
}

// "2015-03-07T14:05:09Z" -> "2015-03-07 22:05": the hour moved 8 on, the
// day left as it is.
QString ShapeBackupDate(const QString& strDate)
{
    QString d = strDate.left(16);
    d.replace(QLatin1Char('T'), QLatin1Char(' '));
    const QString year = d.mid(0, 4), month = d.mid(5, 2), day = d.mid(8, 2), minute = d.mid(14, 2);
    int hour = d.mid(11, 2).toInt() + 8;
    if (hour >= 24) hour -= 24;
    QString h = QString::number(hour);
    if (h.size() == 1) h.prepend(QLatin1Char('0'));
    return year + QLatin1Char('-') + month + QLatin1Char('-') + day + QLatin1Char(' ') + h + QLatin1Char(':') + minute;
}

}  // namespace

void CBackupReader::ReadInfoPlist(const QString& strFolder, QString& strDisplayName, QString& strLastBackupDate,
                                  QString& strSerialNumber, QString& strProductVersion, QString& strProductType)
{
    m_strLastError.clear();
    QDomDocument doc;
    QString why;
    if (!ParsePlist(strFolder, &doc, &why)) {
        m_strLastError = "The backup's Info.plist cannot be read: " + why + '.';
        return;
    }
    const QString indent = QStringLiteral("    ");
    WalkTopDictionary(doc,
                      {QStringLiteral("Display Name"), QStringLiteral("Last Backup Date"), QStringLiteral("Serial Number"),
                       QStringLiteral("Product Version"), QStringLiteral("Product Type")},
                      [&](const QString& key, const QDomElement& value) {
                          const QString text = value.text();
                          if (key == QLatin1String("Display Name"))
                              strDisplayName = indent + QString::fromStdString(twname::ForDisplay(text.toStdString()));
                          else if (key == QLatin1String("Last Backup Date")) strLastBackupDate = indent + ShapeBackupDate(text);
                          else if (key == QLatin1String("Serial Number")) strSerialNumber = indent + text;
                          else if (key == QLatin1String("Product Version")) strProductVersion = text;
                          else if (key == QLatin1String("Product Type")) strProductType = text;
                      });
}

void CBackupReader::ReadWifiNetworks(const QString& strFolder, QTableWidget* pTable)
{
    if (strFolder.isEmpty() || !pTable) return;
    m_strLastError.clear();
    ClearItemList(m_pWifiList);
    const QString path = strFolder + QStringLiteral("/Info.plist");
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        QDomDocument doc;
        QString why;
        if (!ParsePlist(strFolder, &doc, &why)) {
            m_strLastError = "The backup's Info.plist cannot be read: " + why + '.';
            return;
        }
        // One record per network: the value is an array of dictionaries
        // (or a single dictionary), each holding SSID_STR, lastAutoJoined
        // and BSSID.
        auto readNetwork = [this](const QDomElement& dict) {
            auto* item = new PRItemNode;
            for (QDomNode n = dict.firstChild(); !n.isNull(); n = n.nextSibling()) {
                const QString key = n.toElement().text();
                if (!n.isElement() || n.toElement().tagName() != QLatin1String("key")) continue;
                const QDomNode value = n.nextSibling();
                if (value.isNull()) break;
                if (key == QLatin1String("SSID_STR")) item->SetName(value.toElement().text());
                else if (key == QLatin1String("lastAutoJoined")) item->SetLastJoined(value.toElement().text());
                else if (key == QLatin1String("BSSID")) item->SetDetail(value.toElement().text());
            }
            m_pWifiList->append(item);
        };
        WalkTopDictionary(doc, {QStringLiteral("List of known networks")},
                          [&](const QString&, const QDomElement& value) {
                              if (value.isNull()) return;
                              if (value.tagName() == QLatin1String("dict")) {
                                  readNetwork(value);
                                  return;
                              }
                              for (QDomNode n = value.firstChild(); !n.isNull(); n = n.nextSibling())
                                  if (n.isElement() && n.toElement().tagName() == QLatin1String("dict"))
                                      readNetwork(n.toElement());
                          });
    }
    TableFillGuard guard(pTable);
    ResetRows(pTable, m_pWifiList->size(), kReaderRowHeight);
    for (int j = 0; j < m_pWifiList->size(); ++j) {
        const PRItemNode* item = m_pWifiList->at(j);
        PutText(pTable, j, 0, item->GetName());
        PutText(pTable, j, 1, item->GetLastJoined());
        PutText(pTable, j, 2, item->GetDetail());
    }
}

void CBackupReader::ReadCompassCalibration(const QString& strFolder, QTableWidget* pTable)
{
    if (strFolder.isEmpty() || !pTable) return;
    m_strLastError.clear();
    m_bNothingToRead = false;
    ClearItemList(m_pCompassList);
    const QString relative = QLatin1Char('/') + QLatin1String(kCompassDb);
    const QString path = PlainBackupFile(strFolder, relative);
    if (path.isEmpty() || !IsPlainFile(path)) {
        // A link (or a FIFO, ...) in its place is refused, and named so.
        m_strLastError = LinkRefusal(strFolder, {relative}, QStringLiteral("compass calibration"));
        m_bNothingToRead = m_strLastError.isEmpty();
        if (m_bNothingToRead) m_strLastError = QStringLiteral("The backup holds no compass calibration.");
        return;
    }
    {
        Database db(path, m_pStop);
        // A database that breaks off part-way lists nothing, as the other
        // readers do: a part of the calibration is not the calibration.
        const bool whole = ForEachRow(
            db, "select MagneticX,MagneticY,MagneticZ,BiasX,BiasY,BiasZ from CompassCalibration", [&](const Statement& row) {
                auto* item = new PRItemNode;
                auto value = [&](int column, QString* out) {
                    if (row.IsNull(column) || row.Bytes(column).isEmpty()) return false;
                    *out = m_pHelper->HtmlToPlainText(QString::fromUtf8(row.Bytes(column)));
                    return true;
                };
                QString v;
                if (value(0, &v)) item->SetDetail(QStringLiteral("Magnetic X:") + v);
                if (value(1, &v)) item->SetDetail(item->GetDetail() + QStringLiteral(" Y: ") + v);
                if (value(2, &v)) item->SetDetail(item->GetDetail() + QStringLiteral(" Z: ") + v);
                if (value(3, &v)) item->SetName(QStringLiteral("Bias X: ") + v);
                if (value(4, &v)) item->SetName(item->GetName() + QStringLiteral("Y: ") + v);
                if (value(5, &v)) item->SetName(item->GetName() + QStringLiteral("Z: ") + v);
                m_pCompassList->append(item);
            });
        if (!whole) {
            m_strLastError = db.IsOpen() ? QStringLiteral("The compass calibration cannot be read.")
                                         : CannotBeOpened(QStringLiteral("The compass calibration"), db);
            ClearItemList(m_pCompassList);
        }
    }
    TableFillGuard guard(pTable);
    ResetRows(pTable, m_pCompassList->size(), kReaderRowHeight);
    for (int j = 0; j < m_pCompassList->size(); ++j) {
        PutText(pTable, j, 0, m_pCompassList->at(j)->GetName());
        PutText(pTable, j, 1, m_pCompassList->at(j)->GetDetail());
    }
}
