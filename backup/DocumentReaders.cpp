// Notes, Safari bookmarks, calendar items and reminders of a backup: table
// rows only, no records.
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QPointer>
#include <QTableWidget>

using namespace twbackup;

namespace {

const char kNotesQuery[] =
    "select TITLE,SUMMARY,MODIFICATION_DATE,CREATION_DATE,DATA from note LEFT JOIN NOTE_BODIES ON "
    "NOTE.ROWID = NOTE_BODIES.NOTE_ID";
const char kNewNotesQuery[] =
    "select ZTITLE,ZSUMMARY,ZMODIFICATIONDATE,ZCREATIONDATE,ZCONTENT from znote LEFT JOIN ZNOTEBODY ON "
    "ZNOTE.Z_PK = ZNOTEBODY.Z_PK";
const char kBookmarksQuery[] = "select TITLE,URL,id, parent,type from bookmarks";
const char kCalendar60Query[] =
    "select summary,location_id,description,start_date,end_date,start_tz,all_day,calendar_id from CalendarItem";
const char kCalendarQuery[] =
    "select summary,location.title as location,description,start_date,end_date,start_tz,all_day,calendar_id,"
    "supported_entity_types from calendaritem left join location on calendaritem.[location_id]=location.rowid "
    "left join Calendar on calendaritem.[calendar_id]=calendar.rowid where supported_entity_types !=8";
const char kEventQuery[] =
    "select summary,location,description,start_date,end_date,start_tz,all_day,calendar_id from event";
// Reminders are the calendar items of kind 3 (entity_type); the list is the
// calendar they belong to.
const char kRemindersQuery[] =
    "select summary,calendar.title,completion_date,due_date,location.title,priority,description,start_date "
    "from calendaritem left join location on calendaritem.location_id=location.rowid "
    "left join calendar on calendaritem.calendar_id=calendar.rowid where calendaritem.entity_type=3";

// Character references left in a note's body once its markup is gone
// ("Fish &amp; Chips" is "Fish & Chips"); an unknown one stays as written.
QString DecodeCharacterReferences(const QString& text)
{
    static const struct {
        const char* name;
        char16_t value;
    } named[] = {{"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''}, {"nbsp", u'\u00a0'}};
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const int semi = text.at(i) == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i + 1) : -1;
        if (semi > i + 1 && semi - i <= 10) {
            const QString ref = text.mid(i + 1, semi - i - 1);
            uint code = 0;
            bool ok = false;
            if (ref.startsWith(QLatin1Char('#')))
                code = ref.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? ref.mid(2).toUInt(&ok, 16)
                                                                               : ref.mid(1).toUInt(&ok, 10);
            for (const auto& n : named)
                if (ref == QLatin1String(n.name)) {
                    code = n.value;
                    ok = true;
                }
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                out += QString::fromUcs4(&code, 1);
                i = semi;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

// Where a backup keeps the calendar database, in both layouts.
QStringList CalendarCandidates(const CBackupReader& reader)
{
    const QString name = QLatin1String(CBackupReader::kCalendarDb);
    return {reader.BackupFilePath(name, false), reader.BackupFilePath(name, true)};
}

QString PriorityText(qint64 priority)
{
    if (priority >= 1 && priority <= 4) return QStringLiteral("High");
    if (priority == 5) return QStringLiteral("Medium");
    if (priority >= 6 && priority <= 9) return QStringLiteral("Low");
    return QString();
}

struct FixedBookmark {
    const char* title;
    const char* url;
};
const FixedBookmark kFixedBookmarks[] = {
    {"Apple", "https://www.apple.com/iphone/"},
    {"Yahoo", "https://www.yahoo.com/"},
    {"Google", "https://www.google.com/"},
    {"iPhone User Guide", "https://support.apple.com/guide/iphone/welcome/ios"},
    {"iPhone Web Applications", "https://www.apple.com/webapps/"},
};

}  // namespace

int CBackupReader::ReadNotes(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the notes");
    if (!scope.Ok()) return 0;
    const QString path = LocateDatabase(strFolder, pTable,
                                        {BackupFilePath(QLatin1String(kNotesDb), false),
                                         BackupFilePath(QLatin1String(kNotesSqliteDb), false),
                                         BackupFilePath(QLatin1String(kNotesDb), true)},
                                        QStringLiteral("The backup holds no notes."));
    if (path.isEmpty()) return 0;
    QPointer<QTableWidget> table(pTable);
    Database db(path);
    if (!db.IsOpen()) {
        m_strLastError = QStringLiteral("The notes cannot be opened.");
        return 0;
    }
    QVector<Row> rows;
    if (!QueryAll(db, kNotesQuery, &rows) && !QueryAll(db, kNewNotesQuery, &rows))
        m_strLastError = QStringLiteral("The notes cannot be read.");

    const bool filled = FillRows(table, rows, [&](int r, const Row& row) {
        QString accumulated;
        if (row[4].IsPresent()) {
            // The body is markup: its character references become the
            // characters they stand for, so a page escapes them once.
            const QString body = DecodeCharacterReferences(m_pHelper->HtmlToPlainText(QString::fromUtf8(row[4].text)));
            accumulated += body;
            PutText(table, r, 2, body);
        }
        if (row[0].IsPresent()) {
            const QString title = m_pHelper->HtmlToPlainText(QString::fromUtf8(row[0].text));
            accumulated += title;
            PutCell(table, r, 0, NewCheckItem(title));
        }
        if (row[2].IsPresent())
            PutText(table, r, 1, m_pHelper->AppleTimeString(ParseLeadingInt64(row[2].text), false));
        const qint64 size = accumulated.size() + 10;
        PutText(table, r, 3, QString::number(size));
        if (pTotal) *pTotal += size;
    });
    return filled ? rows.size() : 0;
}

int CBackupReader::ReadBookmarks(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the bookmarks");
    if (!scope.Ok()) return 0;
    const QString path = LocateDatabase(strFolder, pTable,
                                        {BackupFilePath(QLatin1String(kBookmarksDb), false),
                                         QLatin1Char('/') + QLatin1String(kOldBookmarksDb),
                                         BackupFilePath(QLatin1String(kBookmarksDb), true)},
                                        QStringLiteral("The backup holds no bookmarks."));
    if (path.isEmpty()) return 0;
    QPointer<QTableWidget> table(pTable);
    QStringList titles, urls;
    {
        Database db(path);
        QVector<Row> rows;
        if (!db.IsOpen())
            m_strLastError = QStringLiteral("The bookmarks cannot be opened.");
        else if (!QueryAll(db, kBookmarksQuery, &rows))
            m_strLastError = QStringLiteral("The bookmarks cannot be read.");
        for (const Row& row : qAsConst(rows)) {
            ProcessPendingEvents();
            QString title, url;
            if (row[0].IsPresent()) title = m_pHelper->HtmlToPlainText(QString::fromUtf8(row[0].text));
            if (row[1].IsPresent()) url = m_pHelper->HtmlToPlainText(QString::fromUtf8(row[1].text));
            // The top folder and the reading list are not bookmarks.
            if (title == QLatin1String("Root") || title == QLatin1String("com.apple.ReadingList")) continue;
            titles.append(title);
            urls.append(url);
        }
    }
    if (!table) return 0;
    for (const FixedBookmark& fixed : kFixedBookmarks) {
        titles.append(QLatin1String(fixed.title));
        urls.append(QLatin1String(fixed.url));
    }
    const int count = titles.size();
    TableFillGuard guard(table);
    ResetRows(table, count, kReaderRowHeight);
    for (int j = 0; j < count; ++j) {
        PutCell(table, j, 0, NewCheckItem(titles[j]));
        PutText(table, j, 1, urls[j]);
        const qint64 size = (titles[j] + urls[j] + QLatin1Char('\n')).size();
        PutText(table, j, 2, QString::number(size));
        if (pTotal) *pTotal += size;
    }
    return count;
}

int CBackupReader::ReadCalendar(const QString& strFolder, QTableWidget* pTable, const QString& strVersion,
                                qint64* pTotal)
{
    CBackupReaderScope scope(this, "the calendar");
    if (!scope.Ok()) return 0;
    const QString path = LocateDatabase(strFolder, pTable, CalendarCandidates(*this), QStringLiteral("The backup holds no calendar."));
    if (path.isEmpty()) return 0;
    QPointer<QTableWidget> table(pTable);
    Database db(path);
    if (!db.IsOpen()) {
        m_strLastError = QStringLiteral("The calendar cannot be opened.");
        return 0;
    }
    QVector<Row> rows;
    if (strVersion == QLatin1String("6.0")) {
        if (!QueryAll(db, kCalendar60Query, &rows)) m_strLastError = QStringLiteral("The calendar cannot be read.");
    } else if (!QueryAll(db, kCalendarQuery, &rows) || rows.isEmpty()) {
        if (!QueryAll(db, kEventQuery, &rows) && rows.isEmpty())
            m_strLastError = QStringLiteral("The calendar holds no items it can read.");
    }

    const bool filled = FillRows(table, rows, [&](int r, const Row& row) {
        QString title, location, description;
        if (row[0].IsPresent()) {
            title = m_pHelper->HtmlToPlainText(QString::fromUtf8(row[0].text));
            PutCell(table, r, 0, NewCheckItem(title));
        }
        if (row[1].IsPresent()) {
            location = m_pHelper->HtmlToPlainText(QString::fromUtf8(row[1].text));
            PutText(table, r, 1, location);
        }
        if (row[2].IsPresent()) {
            description = m_pHelper->HtmlToPlainText(QString::fromUtf8(row[2].text));
            PutText(table, r, 4, description);
        }
        if (row[3].IsPresent()) PutText(table, r, 2, m_pHelper->AppleTimeString(ParseLeadingInt64(row[3].text), false));
        if (row[4].IsPresent()) PutText(table, r, 3, m_pHelper->AppleTimeString(ParseLeadingInt64(row[4].text), false));
        const qint64 size = (title + location + description).size();
        PutText(table, r, 5, QString::number(size));
        if (pTotal) *pTotal += size;
    });
    return filled ? rows.size() : 0;
}

int CBackupReader::ReadReminders(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the reminders");
    if (!scope.Ok()) return 0;
    const QString path = LocateDatabase(strFolder, pTable, CalendarCandidates(*this), QStringLiteral("The backup holds no calendar."));
    if (path.isEmpty()) return 0;
    QPointer<QTableWidget> table(pTable);
    QVector<Row> rows;
    {
        Database db(path);
        if (!db.IsOpen()) {
            m_strLastError = QStringLiteral("The calendar cannot be opened.");
            return 0;
        }
        // A calendar of a system without reminder items has none to list.
        if (db.IsTable({"calendaritem", "calendar", "location"}) && !QueryAll(db, kRemindersQuery, &rows))
            m_strLastError = QStringLiteral("The reminders cannot be read.");
    }
    const bool filled = FillRows(table, rows, [&](int r, const Row& row) {
        auto text = [&](int column) {
            return row[column].IsPresent() ? m_pHelper->HtmlToPlainText(QString::fromUtf8(row[column].text)) : QString();
        };
        const QString title = text(0);
        const QString note = text(6);
        PutCell(table, r, 0, NewCheckItem(title));
        PutText(table, r, 1, text(1));
        PutText(table, r, 2, row[2].IsPresent() ? QStringLiteral("Completed") : QStringLiteral("Not completed"));
        // The due date, else the start.
        const int date = row[3].IsPresent() ? 3 : 7;
        if (row[date].IsPresent())
            PutText(table, r, 3, m_pHelper->AppleTimeString(ParseLeadingInt64(row[date].text), false));
        PutText(table, r, 4, text(4));
        PutText(table, r, 5, PriorityText(ParseLeadingInt64(row[5].text)));
        PutText(table, r, 6, note);
        const qint64 size = (title + note).size();
        PutText(table, r, 7, QString::number(size));
        if (pTotal) *pTotal += size;
    });
    return filled ? rows.size() : 0;
}
