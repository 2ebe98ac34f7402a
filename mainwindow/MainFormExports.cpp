// The documents of a One-Click Copy run: vCards of the contacts, one chat
// page per conversation, and the table pages of notes, call logs, Safari
// bookmarks and reminders.
//
// Everything written here comes from a device backup and is outside input:
// HTML text is escaped once, vCard values are escaped as vCard text, a
// template's place markers are filled in one pass (a value that itself
// looks like "%2" stays as it is), and file names become one safe component
// inside their folder. The pages are well-formed (every element closed,
// attributes quoted) and say they are UTF-8; the vCards are vCard 3.0.
// Files are placed as exports are (workers/ExportFile.h): a document that
// is already there with the same bytes is kept, nothing is overwritten.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"
#include "mainwindow/EventPump.h"

#include "app/Picture.h"
#include "device/LocalFile.h"
#include "widgets/ChatCell.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace amd {

namespace {

const char kCellStart[] = "<td bgcolor=\"#FFFFFF\">";
const char kUnsavedFileMarker[] = "<font color=#FF0000>Unsaved File</font>";
constexpr int kChatPieceLength = 26;
constexpr int kLongChatText = 130;
constexpr int kVCardLineOctets = 75;

// The row template of a table page with k columns; the header row closes
// its first cell with "</td >".
QString RowTemplate(int k, bool header)
{
    QString row = QStringLiteral("<tr>");
    for (int i = 1; i <= k; ++i) {
        row += QLatin1String(kCellStart) + QLatin1Char('%') + QString::number(i);
        row += (header && i == 1) ? QStringLiteral("</td >") : QStringLiteral("</td>");
    }
    return row + QStringLiteral("</tr>");
}

// A cell's text, escaped, each of its own line breaks kept as a break.
QStringList Escaped(const QStringList& values)
{
    QStringList out;
    out.reserve(values.size());
    for (const QString& v : values)
        out << CMainForm::HtmlEscape(v).replace(QLatin1Char('\n'), QLatin1String("<br />"));
    return out;
}

// Who a conversation was with: the chat's name (a group's display name or
// its members), the contact's name, or, where no contact matched, the
// address it was with (a number, an e-mail address).
QString ConversationName(const PRMessageNode* conversation)
{
    if (!conversation)
        return QString();
    return conversation->GetName().isEmpty() ? conversation->GetAddress() : conversation->GetName();
}

QString CellText(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

QString PageStart(const QString& title)
{
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\" /><title>") +
           CMainForm::HtmlEscape(title) + QStringLiteral("</title></head><body>");
}

const char kPageEnd[] = "</body></html>\n";

// A vCard 3.0 text value: backslash, comma and semicolon escaped, a line
// break written as "\n", other control characters dropped, no blanks at
// either end.
QString VCardValue(const QString& text)
{
    const QString trimmed = text.trimmed();
    QString out;
    out.reserve(trimmed.size());
    for (int i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';'))
            out += QLatin1Char('\\') + QString(c);
        else if (c == QLatin1Char('\r')) {
            if (i + 1 < trimmed.size() && trimmed.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if ((c.unicode() >= 0x20 && c.unicode() != 0x7f) || c == QLatin1Char('\t'))
            out += c;  // a TAB is plain text in a vCard value
    }
    return out;
}

// A structured value (N, ORG): its parts escaped and joined by ";".
QString VCardStructured(const QStringList& parts)
{
    QStringList escaped;
    for (const QString& part : parts)
        escaped << VCardValue(part);
    return escaped.join(QLatin1Char(';'));
}

// vCard 3.0 types of a number, an e-mail address and a postal address from
// the label the address book gave it (lower case): "Mobile" and "iPhone"
// are cell phones, "HomeFAX" a fax at home; any other label is a plain
// voice number, or no type.
QStringList PhoneTypes(const QString& label)
{
    if (label == QLatin1String("mobile") || label == QLatin1String("iphone"))
        return {QStringLiteral("CELL"), QStringLiteral("VOICE")};
    if (label == QLatin1String("home"))
        return {QStringLiteral("HOME"), QStringLiteral("VOICE")};
    if (label == QLatin1String("work"))
        return {QStringLiteral("WORK"), QStringLiteral("VOICE")};
    if (label == QLatin1String("homefax"))
        return {QStringLiteral("HOME"), QStringLiteral("FAX")};
    if (label == QLatin1String("workfax"))
        return {QStringLiteral("WORK"), QStringLiteral("FAX")};
    if (label == QLatin1String("otherfax"))
        return {QStringLiteral("FAX")};
    if (label == QLatin1String("pager"))
        return {QStringLiteral("PAGER")};
    return {QStringLiteral("VOICE")};
}

QStringList EmailTypes(const QString& label)
{
    QStringList types{QStringLiteral("INTERNET")};
    if (label == QLatin1String("home") || label == QLatin1String("work"))
        types << label.toUpper();
    return types;
}

QStringList AddressTypes(const QString& label)
{
    if (label == QLatin1String("home") || label == QLatin1String("work"))
        return {label.toUpper()};
    return {};
}

// A birthday as the address book keeps it: a date ("1985-04-12") or
// seconds since 2001-01-01 UTC. Invalid when it is neither.
QDate BirthdayDate(const QString& stored)
{
    const QString text = stored.trimmed();
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    if (date.isValid())
        return date;
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || std::fabs(seconds) > 1e11)
        return QDate();
    return QDateTime::fromSecsSinceEpoch(978307200LL + qint64(std::floor(seconds)), Qt::UTC).date();
}

// One content line, folded so that no line holds more than 75 octets: each
// further piece starts on a new line with one blank. Characters are never
// split.
QString FoldedLine(const QString& line)
{
    QString out;
    int octets = 0;
    for (int i = 0; i < line.size(); ++i) {
        const int width = line.at(i).isHighSurrogate() && i + 1 < line.size() ? 2 : 1;
        const QString ch = line.mid(i, width);
        const int size = ch.toUtf8().size();
        if (octets + size > kVCardLineOctets) {
            out += QStringLiteral("\r\n ");
            octets = 1;
        }
        out += ch;
        octets += size;
        i += width - 1;
    }
    return out;
}

// A content line of base64 folded as FoldedLine folds a line, made
// straight from the bytes a slice at a time: a picture as large as a
// picture may be is never held whole as text, nor as a string of its own.
void AppendFoldedBase64(QByteArray* card, const QByteArray& head, const QByteArray& bytes)
{
    constexpr int kSlice = 3 * 4096;  // whole groups of three: no padding inside
    const qint64 encoded = (qint64(bytes.size()) + 2) / 3 * 4;
    card->reserve(int(card->size() + head.size() + encoded + encoded / (kVCardLineOctets - 1) * 3 + 8));
    card->append(head);
    int octets = head.size();
    for (int at = 0; at < bytes.size(); at += kSlice) {
        const QByteArray text =
            QByteArray::fromRawData(bytes.constData() + at, std::min(kSlice, bytes.size() - at)).toBase64();
        for (int i = 0; i < text.size();) {
            if (octets == kVCardLineOctets) {
                card->append("\r\n ", 3);
                octets = 1;
            }
            const int n = std::min(text.size() - i, kVCardLineOctets - octets);
            card->append(text.constData() + i, n);
            octets += n;
            i += n;
        }
    }
    card->append("\r\n", 2);
}

QStringList NonEmpty(const QStringList& values)
{
    QStringList out;
    for (const QString& v : values)
        if (!v.trimmed().isEmpty())
            out << v.trimmed();
    return out;
}

} // namespace

QString CMainForm::HtmlEscape(const QString& text)
{
    return text.toHtmlEscaped();
}

QString CMainForm::FillTemplate(const QString& tmpl, const QStringList& values)
{
    QString out;
    out.reserve(tmpl.size() + 64);
    const int n = tmpl.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = tmpl.at(i);
        if (c == QLatin1Char('%') && i + 1 < n && tmpl.at(i + 1).isDigit()) {
            // Markers run from %1 to %99; a two-digit number that names no
            // value is read as one digit followed by text.
            const int d1 = tmpl.at(i + 1).digitValue();
            if (i + 2 < n && tmpl.at(i + 2).isDigit()) {
                const int two = d1 * 10 + tmpl.at(i + 2).digitValue();
                if (two >= 1 && two <= values.size()) {
                    out += values.at(two - 1);
                    i += 2;
                    continue;
                }
            }
            if (d1 >= 1 && d1 <= values.size()) {
                out += values.at(d1 - 1);
                i += 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString CMainForm::CardName(const PelloryContactNode& contact)
{
    // The name as it is shown; without one, what else names the card.
    const PelloryContactNode::NameParts& n = contact.GetNameParts();
    QString formatted = NonEmpty({n.prefix, n.first, n.middle, n.last, n.suffix}).join(QLatin1Char(' '));
    for (const QString& other :
         {contact.GetName(), n.company, contact.GetEmailList().value(0), contact.GetPhoneList().value(0)})
        if (formatted.trimmed().isEmpty())
            formatted = other.trimmed();
    return formatted;
}

QByteArray CMainForm::VCardText(const PelloryContactNode& contact, const QByteArray& photo)
{
    const PelloryContactNode::NameParts& n = contact.GetNameParts();
    QStringList lines{QStringLiteral("BEGIN:VCARD"), QStringLiteral("VERSION:3.0")};
    lines << QStringLiteral("N:") + VCardStructured({n.last, n.first, n.middle, n.prefix, n.suffix});
    const QString formatted = CardName(contact);
    lines << QStringLiteral("FN:") + VCardValue(formatted.isEmpty() ? QStringLiteral("Unknown") : formatted);
    if (!n.company.trimmed().isEmpty() || !n.department.trimmed().isEmpty())
        lines << QStringLiteral("ORG:") +
                     VCardStructured(n.department.trimmed().isEmpty() ? QStringList{n.company}
                                                                       : QStringList{n.company, n.department});
    if (!n.jobTitle.trimmed().isEmpty())
        lines << QStringLiteral("TITLE:") + VCardValue(n.jobTitle);
    // Numbers, addresses and postal addresses, each typed from its label;
    // the first number and e-mail address are the preferred ones.
    auto typed = [&lines](const char* property, const QStringList& values, const QStringList& labels,
                          QStringList (*types)(const QString&), bool preferFirst, const char* prefix,
                          const char* suffix) {
        bool first = true;
        for (int i = 0; i < values.size(); ++i) {
            if (values.at(i).trimmed().isEmpty())
                continue;
            QStringList t = types(labels.value(i).trimmed().toLower());
            if (first && preferFirst)
                t << QStringLiteral("PREF");
            first = false;
            lines << QLatin1String(property) + (t.isEmpty() ? QString() : QStringLiteral(";TYPE=") + t.join(QLatin1Char(','))) +
                         QLatin1Char(':') + QLatin1String(prefix) + VCardValue(values.at(i)) + QLatin1String(suffix);
        }
    };
    typed("TEL", contact.GetPhoneList(), contact.GetPhoneLabels(), &PhoneTypes, true, "", "");
    typed("EMAIL", contact.GetEmailList(), contact.GetEmailLabels(), &EmailTypes, true, "", "");
    // The address book keeps an address as one text here: it is the street
    // part, the rest left empty.
    typed("ADR", contact.GetAddressList(), contact.GetAddressLabels(), &AddressTypes, false, ";;", ";;;;");
    for (const QString& page : NonEmpty(contact.GetHomepageList()))
        lines << QStringLiteral("URL:") + VCardValue(page);
    const QDate birthday = BirthdayDate(contact.GetBirthday());
    if (birthday.isValid())
        lines << QStringLiteral("BDAY:") + birthday.toString(QStringLiteral("yyyy-MM-dd"));
    if (!contact.GetNote().trimmed().isEmpty())
        lines << QStringLiteral("NOTE:") + VCardValue(contact.GetNote());
    QByteArray card;
    for (const QString& line : lines)
        card += FoldedLine(line).toUtf8() + "\r\n";
    // The picture as the address book stores it, never decoded and made
    // again: the card holds the very bytes, typed by what they are.
    const QString photoType = tw::PictureType(photo);
    if (!photoType.isEmpty())
        AppendFoldedBase64(&card, "PHOTO;ENCODING=b;TYPE=" + photoType.toLatin1() + ':', photo);
    card += "END:VCARD\r\n";
    return card;
}

QString CMainForm::TablePageText(const QString& caption, const QStringList& headings, const QList<QStringList>& rows)
{
    const int k = headings.size();
    QString page = PageStart(caption) +
                   QStringLiteral("<table width=\"100%\" border=\"0\" cellspacing=\"1\" bgcolor=\"#000000\">"
                                  "<caption><font size=\"10\">") +
                   HtmlEscape(caption) + QStringLiteral("</font></caption>");
    page += FillTemplate(RowTemplate(k, true), Escaped(headings));
    const QString dataRow = RowTemplate(k, false);
    for (QStringList cells : rows) {
        while (cells.size() < k)
            cells << QString();
        page += FillTemplate(dataRow, Escaped(cells.mid(0, k)));
    }
    return page + QStringLiteral("</table>") + QLatin1String(kPageEnd);
}

QString CMainForm::WrapChatText(const QString& text)
{
    if (text == QLatin1String(kUnsavedFileMarker))
        return QStringLiteral("<font color=\"#FF0000\">Unsaved File</font>");
    // Cut as the chat view cuts, at its own width: the sender's line
    // breaks stay breaks, and no piece ends inside a surrogate pair.
    QStringList pieces = CChatCell::WrapPieces(text, kChatPieceLength);
    for (QString& piece : pieces)
        piece = HtmlEscape(piece);
    return CChatCell::JoinPieces(pieces, text, kChatPieceLength, QStringLiteral("<br />"));
}

QString CMainForm::ChatPageText(const PRMessageNode* conversation, const QString& owner)
{
    const QString name = HtmlEscape(ConversationName(conversation));
    QString page = PageStart(ConversationName(conversation));
    page += QStringLiteral("<p align=\"center\"><b>Name</b>: ") + name + QStringLiteral("</p>");
    page += QStringLiteral("<p align=\"center\">") + QString(94, QLatin1Char('-')) + QStringLiteral("</p>");
    const QVector<PRMessageItem*> items = conversation ? conversation->GetItems() : QVector<PRMessageItem*>();
    const QString spacer = QStringLiteral("<th width=\"85\"></th>");
    for (const PRMessageItem* item : items) {
        if (!item)
            continue;
        const QString text = item->GetText();
        const bool tall = text.size() > kLongChatText;
        // Each message is captioned by who wrote it: the owner, or the
        // member of the chat it came from (a group's have several).
        const bool sent = item->GetDirection() == QLatin1String("Send");
        const QString sender = sent ? HtmlEscape(owner)
                             : item->GetSender().isEmpty() ? name
                                                           : HtmlEscape(item->GetSender());
        page += QStringLiteral("<div align=\"center\">") + sender + QStringLiteral("  ") +
                HtmlEscape(item->GetDate()) + QStringLiteral("<table border=\"0\"><tr>");
        if (sent) {
            page += spacer + spacer;
            if (!text.isEmpty())
                page += QStringLiteral("<th colspan=\"2\" bgcolor=\"#94D340\" width=\"241\" ") +
                        (tall ? QStringLiteral("height=\"275\"") : QStringLiteral("height=\"85\"")) +
                        QStringLiteral(" style=\"font-size:13px;\">") + WrapChatText(text) + QStringLiteral("</th>");
        } else {
            if (!text.isEmpty())
                page += QStringLiteral("<th colspan=\"2\" bgcolor=\"#DEDEDE\" ") +
                        (tall ? QStringLiteral("width=\"241\" height=\"275\"")
                              : QStringLiteral("width=\"243\" height=\"98\"")) +
                        QStringLiteral(" style=\"font-size:13px;\">") + WrapChatText(text) + QStringLiteral("</th>");
            page += spacer + spacer;
        }
        page += QStringLiteral("</tr></table></div>");
    }
    return page + QLatin1String(kPageEnd);
}

QString CMainForm::WriteExportFile(const QString& folder, const QString& name, const QString& fallback,
                                   const QString& extension, const QByteArray& bytes, ExportNames* names,
                                   ExportOutcome* pOutcome)
{
    if (pOutcome)
        *pOutcome = ExportOutcome();
    const QString base = name.isEmpty() ? fallback : name;
    QString component = SafePathComponent(base + extension, fallback + extension);
    // A name of dots only loses them all, the extension's too.
    if (!component.endsWith(extension) || component.size() <= extension.size())
        component = SafePathComponent(fallback + extension);
    const QString path = CheckedJoin(folder, component);
    if (path.isEmpty())
        return QString();
    const ExportOutcome placed = ExportBytes(bytes, path, names);
    if (pOutcome)
        *pOutcome = placed;
    return placed.rc == 0 ? placed.path : QString();
}

// ---- The documents of the run, each kind right after its backup read.
// Each gives the documents to write, built and written beside the window;
// what was written, and why the first one that was not could not be, are
// kept for the kind's line in the closing message.

QString CMainForm::DocumentFolder(const QString& strExportFolder, const QString& strSubFolder, QString* problem)
{
    problem->clear();
    int error = 0;
    QString failedLevel;
    bool gone = false;
    // Below the run's folder, which is never made again once the user has
    // moved it away.
    const QString folder = QDir::cleanPath(strExportFolder) == m_pOneClickCopyFolders->Root()
                               ? m_pOneClickCopyFolders->Make(strSubFolder, &error, &failedLevel, &gone)
                               : MakeFolders(strExportFolder, strSubFolder, &error, &failedLevel);
    if (folder.isEmpty())
        *problem = PcFolderProblemText(
            failedLevel.isEmpty() ? QDir::cleanPath(strExportFolder + QLatin1Char('/') + strSubFolder) : failedLevel,
            error);
    return folder;
}

CMainForm::DocumentWriteResult CMainForm::WriteDocuments(const DocumentBatch& batch, const std::atomic<bool>& stop)
{
    DocumentWriteResult result;
    result.nFailed = batch.nFailedBefore;
    result.strProblem = batch.strProblem;
    if (batch.folder.isEmpty()) {
        result.nFailed += int(batch.documents.size());
        return result;
    }
    ExportNames names;
    for (size_t i = 0; i < batch.documents.size(); ++i) {
        // A close ends the step between two files; what was not written
        // counts as not copied.
        if (stop.load()) {
            result.nFailed += int(batch.documents.size() - i);
            break;
        }
        const DocumentBatch::Document& document = batch.documents[i];
        const QByteArray bytes = document.bytes();
        ExportOutcome outcome;
        if (!WriteExportFile(batch.folder, document.name, document.fallback, document.extension, bytes,
                             batch.bNumbered ? &names : nullptr, &outcome)
                 .isEmpty()) {
            ++result.nWritten;
            continue;
        }
        ++result.nFailed;
        // The PC's side named in its words: a disk without room for it (told
        // once for the run, with what it has free), a folder, a name its
        // file system refuses. A document the disk has no room for is left
        // out, and the next, which may fit, is still tried.
        QString problem;
        if (outcome.bDiskFull) {
            ++result.nNoRoom;
            result.nNoRoomBytes += RoomTakenAt(QFile::encodeName(batch.folder), qint64(bytes.size()));
            problem = tr("Not enough room.");
        } else if (outcome.nNameError) {
            problem = PcNameProblemText(outcome.path, outcome.nNameError);
        } else if (!outcome.strPcFolder.isEmpty()) {
            problem = PcFolderProblemText(outcome.strPcFolder, outcome.nPcError);
        }
        if (result.strProblem.isEmpty())
            result.strProblem = problem;
        // A folder that went takes no more: the rest are not written either.
        if (!outcome.strPcFolder.isEmpty() && outcome.nPcError == ENOENT) {
            result.nFailed += int(batch.documents.size() - i - 1);
            break;
        }
    }
    return result;
}

CMainForm::DocumentBatch CMainForm::ExportContacts(const QString& strExportFolder)
{
    DocumentBatch batch;
    batch.folder = DocumentFolder(strExportFolder, QStringLiteral("Contacts"), &batch.strProblem);
    const QVector<PelloryContactNode*> contacts =
        m_pDocumentReader ? m_pDocumentReader->GetContactList() : QVector<PelloryContactNode*>();
    QTableWidget* table = m_pContactsTable;
    for (int i = 0; i < table->rowCount(); ++i) {
        if (table->isRowHidden(i))
            continue;
        // Row i and entry i describe the same contact; a row without a
        // record has nothing to write.
        if (i >= contacts.size() || !contacts.at(i))
            continue;
        // Named as its row shows it, or as its card does (a company, an
        // address): "Unkown" only for a card with nothing to name it by.
        // The picture's bytes are read for its card alone.
        const PelloryContactNode* contact = contacts.at(i);
        QString name = CellText(table, i, 0);
        if (name.trimmed().isEmpty())
            name = CardName(*contact);
        batch.documents.push_back({name, QStringLiteral("Unkown"), QStringLiteral(".vcf"), [contact] {
                                       return VCardText(*contact, ReadStoredPicture(contact->GetStoredPhoto()));
                                   }});
    }
    return batch;
}

CMainForm::DocumentBatch CMainForm::ExportMessages(const QString& strExportFolder)
{
    DocumentBatch batch;
    batch.folder = DocumentFolder(strExportFolder, QStringLiteral("Messages"), &batch.strProblem);
    const QList<PRMessageNode*>* list = m_pDocumentReader ? m_pDocumentReader->GetConversationList() : nullptr;
    if (!list)
        return batch;
    // Named after who it was with: a conversation with no saved contact by
    // its address. What the owner sent is captioned by the run's phone.
    const QString owner = m_oneClickCopyPhone.strName;
    for (const PRMessageNode* conversation : *list) {
        if (!conversation)
            continue;
        batch.documents.push_back({ConversationName(conversation), QStringLiteral("Unkown"), QStringLiteral(".html"),
                                   [conversation, owner] { return ChatPageText(conversation, owner).toUtf8(); }});
    }
    return batch;
}

CMainForm::DocumentBatch CMainForm::ExportTablePage(const QString& strExportFolder, const QString& strSubFolder,
                                                    const QString& strSuffix, const QStringList& headings,
                                                    QTableWidget* table, const QVector<int>& columns)
{
    DocumentBatch batch;
    batch.bNumbered = false;
    batch.folder = DocumentFolder(strExportFolder, strSubFolder, &batch.strProblem);
    // The run's phone, whichever one is shown by now.
    const QString caption = m_oneClickCopyPhone.strName + strSuffix;
    QList<QStringList> rows;
    EventPump events;
    events.PumpNow();
    for (int i = 0; table && i < table->rowCount(); ++i) {
        events.Pump();
        if (OneClickCopyDocumentsMustStop() || !table || i >= table->rowCount())
            break;
        if (table->isRowHidden(i))
            continue;
        QStringList cells;
        for (int c = 0; c < headings.size(); ++c)
            cells << CellText(table, i, c < columns.size() ? columns.at(c) : c);
        rows << cells;
    }
    // The page is written only whole.
    if (OneClickCopyDocumentsMustStop()) {
        batch.nFailedBefore = 1;
        return batch;
    }
    batch.documents.push_back({caption, QStringLiteral("Unkown") + strSuffix, QStringLiteral(".html"),
                               [caption, headings, rows] { return TablePageText(caption, headings, rows).toUtf8(); }});
    return batch;
}

CMainForm::DocumentBatch CMainForm::ExportNotes(const QString& strExportFolder)
{
    return ExportTablePage(strExportFolder, QStringLiteral("Notes/"), QStringLiteral("'s Notes"),
                           {QStringLiteral("Title"), QStringLiteral("Date"), QStringLiteral("Note")}, m_pNoteTable);
}

CMainForm::DocumentBatch CMainForm::ExportCallLogs(const QString& strExportFolder)
{
    return ExportTablePage(strExportFolder, QStringLiteral("Call logs/"), QStringLiteral("'s Call logs"),
                           {QStringLiteral("Name"), QStringLiteral("Phone"), QStringLiteral("Date"),
                            QStringLiteral("Type"), QStringLiteral("Duration")},
                           m_pCallHistoryTable, {0, 1, 2, 3, 5});
}

CMainForm::DocumentBatch CMainForm::ExportSafariBookmarks(const QString& strExportFolder)
{
    return ExportTablePage(strExportFolder, QStringLiteral("Safari Bookmarks/"), QStringLiteral("'s Safari Bookmarks"),
                           {QStringLiteral("Title"), QStringLiteral("URL")}, m_pBookMarkTable);
}

CMainForm::DocumentBatch CMainForm::ExportReminders(const QString& strExportFolder)
{
    return ExportTablePage(strExportFolder, QStringLiteral("Reminders/"), QStringLiteral("'s Reminders"),
                           {QStringLiteral("Title"), QStringLiteral("List"), QStringLiteral("Status"),
                            QStringLiteral("Date"), QStringLiteral("Location"), QStringLiteral("Priority"),
                            QStringLiteral("Note")},
                           m_pRemindersTable);
}

} // namespace amd
