// The documents of a One-Click Copy run: vCards of the contacts, one chat
// page per conversation, and the table pages of notes, call logs, Safari
// bookmarks and reminders.
//
// Everything written here comes from a device backup and is outside input:
// HTML text is escaped, vCard values are escaped as vCard text, a template's
// place markers are filled in one pass (a value that itself looks like "%2"
// stays as it is), and file names become one safe component inside their
// folder that never replaces an earlier file.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace amd {

namespace {

const char kCellStart[] = "<td bgcolor=\"#FFFFFF\">";
const char kUnsavedFileMarker[] = "<font color=#FF0000>Unsaved File</font>";
constexpr int kChatPieceLength = 26;
constexpr int kLongChatText = 130;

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

QStringList Escaped(const QStringList& values)
{
    QStringList out;
    out.reserve(values.size());
    for (const QString& v : values)
        out << CMainForm::HtmlEscape(v);
    return out;
}

QString CellText(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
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

QString CMainForm::VCardText(const QString& name, const QString& org, const QString& emails, const QString& phones,
                             const QString& homepages)
{
    // vCard 3.0 text values: a line break would start a line of our
    // choosing (or end the card), so it becomes "\n"; the separators of
    // structured values are escaped too.
    auto value = [](const QString& text) {
        QString out;
        out.reserve(text.size());
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\\'))
                out += QStringLiteral("\\\\");
            else if (c == QLatin1Char(',') || c == QLatin1Char(';'))
                out += QLatin1Char('\\') + QString(c);
            else if (c == QLatin1Char('\r')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                    ++i;
                out += QStringLiteral("\\n");
            } else if (c == QLatin1Char('\n'))
                out += QStringLiteral("\\n");
            else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QLatin1Char(' ');
            else
                out += c;
        }
        return out;
    };
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("BEGIN:VCARD") + crlf + QStringLiteral("VERSION:3.0") + crlf + QStringLiteral("N:") +
           value(name) + crlf + QStringLiteral("ORG:") + value(org) + crlf +
           QStringLiteral("EMAIL;INTERNET;HOME;PREF:") + value(emails) + crlf + QStringLiteral("TEL;CELL;PREF:") +
           value(phones) + crlf + QStringLiteral("URL:") + value(homepages) + crlf + QStringLiteral("END:VCARD");
}

QString CMainForm::TablePageText(const QString& caption, const QStringList& headings, const QList<QStringList>& rows)
{
    const int k = headings.size();
    QString page = QStringLiteral("<html><body><p><table width=\"100%\"  border=\"0\"  cellspacing=\"1\"  "
                                  "bgcolor=\"#000000\"><caption><font size=\"10\">") +
                   HtmlEscape(caption) + QStringLiteral("</font></caption>");
    page += FillTemplate(RowTemplate(k, true), Escaped(headings));
    const QString dataRow = RowTemplate(k, false);
    for (QStringList cells : rows) {
        while (cells.size() < k)
            cells << QString();
        page += FillTemplate(dataRow, Escaped(cells.mid(0, k)));
    }
    return page + QStringLiteral("</tr></table></body>");
}

QString CMainForm::WrapChatText(const QString& text)
{
    if (text == QLatin1String(kUnsavedFileMarker))
        return text;
    if (text.size() < kChatPieceLength)
        return HtmlEscape(text);
    QString out;
    int pos = 0;
    while (pos < text.size()) {
        int len = qMin(kChatPieceLength, text.size() - pos);
        // A piece never ends between the two halves of a surrogate pair.
        if (len > 1 && pos + len < text.size() && text.at(pos + len - 1).isHighSurrogate())
            --len;
        out += HtmlEscape(text.mid(pos, len)) + QStringLiteral("<br>");
        pos += len;
    }
    return out;
}

QString CMainForm::ChatPageText(const PRMessageNode* conversation)
{
    const QString name = conversation ? HtmlEscape(conversation->GetName()) : QString();
    QString page = QStringLiteral("<html><body>");
    page += QStringLiteral("<p align=\"center\"><b>Name</b>: ") + name + QStringLiteral("</p>");
    page += QStringLiteral("<p align=\"center\">") + QString(94, QLatin1Char('-')) + QStringLiteral("</p>");
    const QVector<PRMessageItem*> items = conversation ? conversation->GetItems() : QVector<PRMessageItem*>();
    const QString spacer = QStringLiteral("<th width=85></th>");
    for (const PRMessageItem* item : items) {
        if (!item)
            continue;
        const QString text = item->GetText();
        const bool tall = text.size() > kLongChatText;
        page += QStringLiteral("<p align=\"center\">") + name + QStringLiteral("  ") + HtmlEscape(item->GetDate()) +
                QStringLiteral("<table border=\"0\"><tr>");
        if (item->GetDirection() == QLatin1String("Send")) {
            page += spacer + spacer;
            if (!text.isEmpty())
                page += QStringLiteral("<th  colspan=\"2\" bgColor=#94D340 width=241 ") +
                        (tall ? QStringLiteral("height = 275") : QStringLiteral("height = 85")) +
                        QStringLiteral(" style=\"font-size:13px;\">") + WrapChatText(text) + QStringLiteral("</th>");
        } else {
            if (!text.isEmpty())
                page += QStringLiteral("<th colspan=\"2\" bgColor=#DEDEDE ") +
                        (tall ? QStringLiteral("width=241 height = 275") : QStringLiteral("width=243 height = 98")) +
                        QStringLiteral(" style=\"font-size:13px;\">") + WrapChatText(text) + QStringLiteral("</th>");
            page += spacer + spacer;
        }
        page += QStringLiteral("</tr></table>");
    }
    return page + QStringLiteral("</tr></p></body></html>");
}

QString CMainForm::WriteExportFile(const QString& folder, const QString& name, const QString& fallback,
                                   const QString& extension, const QByteArray& bytes)
{
    const QString base = name.isEmpty() ? fallback : name;
    const QString path = CheckedJoin(folder, SafePathComponent(base + extension, fallback + extension));
    if (path.isEmpty())
        return QString();
    // The name was chosen free; NewOnly keeps a file that appeared since
    // (or a planted link) from being written through.
    QSet<QString> taken;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString target = UniqueFilePath(path, &taken);
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Taken after all (a link, which the check above does not see):
            // the next name.
            if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
                continue;
            return QString();
        }
        const bool ok = file.write(bytes) == bytes.size() && file.flush();
        file.close();
        if (!ok) {
            QFile::remove(target);
            return QString();
        }
        return target;
    }
    return QString();
}

// ---- The documents of the run, each right after its backup read.

void CMainForm::ExportContacts(const QString& strExportFolder)
{
    const QString folder = strExportFolder + QStringLiteral("Contacts/");
    QDir().mkpath(folder);
    const QVector<PelloryContactNode*> contacts =
        m_pDocumentReader ? m_pDocumentReader->GetContactList() : QVector<PelloryContactNode*>();
    QTableWidget* table = m_pContactsTable;
    for (int i = 0; i < table->rowCount(); ++i) {
        QCoreApplication::processEvents();
        if (i >= table->rowCount())
            break;
        if (table->isRowHidden(i))
            continue;
        // Row i and entry i describe the same contact; a row without a
        // record has nothing to write.
        if (i >= contacts.size() || !contacts.at(i))
            continue;
        const PelloryContactNode* c = contacts.at(i);
        const QString card =
            VCardText(c->GetName(), c->GetOrganization(), c->GetEmails(), c->GetPhones(), c->GetHomepages());
        // A file that cannot be written is skipped; the others still are.
        WriteExportFile(folder, CellText(table, i, 0), QStringLiteral("Unkown"), QStringLiteral(".vcf"),
                        card.toUtf8());
    }
}

void CMainForm::ExportMessages(const QString& strExportFolder)
{
    const QString folder = strExportFolder + QStringLiteral("Messages/");
    QDir().mkpath(folder);
    if (!m_pDocumentReader)
        return;
    const QList<PRMessageNode*>* list = m_pDocumentReader->GetConversationList();
    if (!list)
        return;
    const QList<PRMessageNode*> conversations = *list;
    for (const PRMessageNode* conversation : conversations) {
        if (!conversation)
            continue;
        WriteExportFile(folder, conversation->GetName(), QStringLiteral("Unkown"), QStringLiteral(".html"),
                        ChatPageText(conversation).toUtf8());
    }
}

void CMainForm::ExportTablePage(const QString& strExportFolder, const QString& strSubFolder, const QString& strSuffix,
                                const QStringList& headings, QTableWidget* table, const QVector<int>& columns)
{
    const QString folder = strExportFolder + strSubFolder;
    QDir().mkpath(folder);
    const QString caption = m_strDeviceName + strSuffix;
    QList<QStringList> rows;
    for (int i = 0; table && i < table->rowCount(); ++i) {
        QCoreApplication::processEvents();
        if (!table || i >= table->rowCount())
            break;
        if (table->isRowHidden(i))
            continue;
        QStringList cells;
        for (int c = 0; c < headings.size(); ++c)
            cells << CellText(table, i, c < columns.size() ? columns.at(c) : c);
        rows << cells;
    }
    WriteExportFile(folder, caption, QStringLiteral("Unkown") + strSuffix, QStringLiteral(".html"),
                    TablePageText(caption, headings, rows).toUtf8());
}

void CMainForm::ExportNotes(const QString& strExportFolder)
{
    ExportTablePage(strExportFolder, QStringLiteral("Notes/"), QStringLiteral("'s Notes"),
                    {QStringLiteral("Title"), QStringLiteral("Date"), QStringLiteral("Note")}, m_pNoteTable);
}

void CMainForm::ExportCallLogs(const QString& strExportFolder)
{
    ExportTablePage(strExportFolder, QStringLiteral("Call logs/"), QStringLiteral("'s Call logs"),
                    {QStringLiteral("Name"), QStringLiteral("Phone"), QStringLiteral("Date"), QStringLiteral("Type"),
                     QStringLiteral("Duration")},
                    m_pCallHistoryTable, {0, 1, 2, 3, 5});
}

void CMainForm::ExportSafariBookmarks(const QString& strExportFolder)
{
    ExportTablePage(strExportFolder, QStringLiteral("Safari Bookmarks/"), QStringLiteral("'s Safari Bookmarks"),
                    {QStringLiteral("Title"), QStringLiteral("URL")}, m_pBookMarkTable);
}

void CMainForm::ExportReminders(const QString& strExportFolder)
{
    // The reminders row store has no reader; the page holds its caption and
    // header row (and whatever rows the store holds).
    ExportTablePage(strExportFolder, QStringLiteral("Reminders/"), QStringLiteral("'s Reminders"),
                    {QStringLiteral("Title"), QStringLiteral("List"), QStringLiteral("Status"), QStringLiteral("Date"),
                     QStringLiteral("Location"), QStringLiteral("Priority"), QStringLiteral("Note")},
                    m_pRemindersTable);
}

} // namespace amd
