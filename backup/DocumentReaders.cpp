// Notes, Safari bookmarks, calendar items and reminders of a backup: table
// rows only, no records.
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QPointer>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <memory>
#include <utility>
#include <deque>
#include <vector>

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
// Decoded in place: a reference is never shorter than what it stands for,
// so what is written never overtakes what is still to be read.
QString DecodeCharacterReferences(QString text)
{
    static const struct {
        QLatin1String name;
        char16_t value;
    } named[] = {{QLatin1String("amp"), u'&'},   {QLatin1String("lt"), u'<'},    {QLatin1String("gt"), u'>'},
                 {QLatin1String("quot"), u'"'},  {QLatin1String("apos"), u'\''}, {QLatin1String("nbsp"), u'\u00a0'}};
    // The longest reference looked at, "&" and ";" included.
    constexpr int kLongest = 11;
    int i = text.indexOf(QLatin1Char('&'));
    if (i < 0) return text;
    const int n = text.size();
    QChar* out = text.data();
    int w = i;
    for (; i < n; ++i) {
        const QChar c = out[i];
        if (c == QLatin1Char('&')) {
            int semi = -1;
            for (int j = i + 1; j < n && j - i < kLongest; ++j)
                if (out[j] == QLatin1Char(';')) {
                    semi = j;
                    break;
                }
            if (semi > i + 1) {
                const QStringRef ref = text.midRef(i + 1, semi - i - 1);
                uint code = 0;
                bool ok = false;
                if (ref.startsWith(QLatin1Char('#')))
                    code = ref.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? ref.mid(2).toUInt(&ok, 16)
                                                                                   : ref.mid(1).toUInt(&ok, 10);
                for (const auto& entity : named)
                    if (ref == entity.name) {
                        code = entity.value;
                        ok = true;
                    }
                if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                    if (QChar::requiresSurrogates(code)) {
                        out[w++] = QChar(QChar::highSurrogate(code));
                        out[w++] = QChar(QChar::lowSurrogate(code));
                    } else {
                        out[w++] = QChar(char16_t(code));
                    }
                    i = semi;
                    continue;
                }
            }
        }
        out[w++] = c;
    }
    text.truncate(w);
    return text;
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

// A row's cells, made as its record is read, before the table has the row.
template <int Columns>
struct MadeRow {
    std::unique_ptr<QTableWidgetItem> cells[Columns];  // by column; none where empty
    qint64 size = 0;
    void Put(QTableWidget* pTable, int nRow)
    {
        for (int c = 0; c < Columns; ++c)
            if (cells[c]) PutCell(pTable, nRow, c, cells[c].release());
    }
};
using DocumentRow = MadeRow<4>;

// The rows of a read, kept in memory of their own until the table has them.
template <int Columns>
struct MadeRows {
    CellRegion memory{CellRegion::Apart{}};
    std::deque<MadeRow<Columns>, ApartAllocator<MadeRow<Columns>>> rows{ApartAllocator<MadeRow<Columns>>(&memory)};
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
    // The cells are made as the rows are read, from texts made for them
    // alone: no text waits in a string of its own for the table.
    MadeRows<4> made;
    auto& notes = made.rows;
    {
        Database db(path);
        if (!db.IsOpen()) {
            m_strLastError = QStringLiteral("The notes cannot be opened.");
            return 0;
        }
        // The texts are changed in place and copied into their cells, so
        // one string serves every row.
        QString text;
        auto read = [&](const Statement& row) {
            DocumentRow note;
            qint64 accumulated = 0;
            if (row.IsPresent(4)) {
                // The body is markup: its character references become the
                // characters they stand for, so a page escapes them once.
                row.TextInto(4, &text);
                m_pHelper->StripMarkup(&text);
                text = DecodeCharacterReferences(std::move(text));
                accumulated += text.size();
                note.cells[2].reset(NewOwnTextItem(text));
            }
            if (row.IsPresent(0)) {
                row.TextInto(0, &text);
                m_pHelper->StripMarkup(&text);
                accumulated += text.size();
                note.cells[0].reset(NewOwnCheckItem(text));
            }
            if (row.IsPresent(2)) note.cells[1].reset(NewOwnTextItem(m_pHelper->AppleTimeString(row.Int64(2), false)));
            note.size = accumulated + 10;
            note.cells[3].reset(NewOwnTextItem(QString::number(note.size)));
            notes.push_back(std::move(note));
        };
        if (!ForEachRow(db, kNotesQuery, read)) {
            notes.clear();
            if (!ForEachRow(db, kNewNotesQuery, read)) {
                notes.clear();
                m_strLastError = QStringLiteral("The notes cannot be read.");
            }
        }
    }
    const int count = int(notes.size());
    const bool filled = FillRows(table, count, [&](int r) {
        notes[r].Put(table, r);
        if (pTotal) *pTotal += notes[r].size;
    });
    return filled ? count : 0;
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
    MadeRows<4> made;
    auto& bookmarks = made.rows;
    auto add = [&](const QString& title, const QString& url) {
        DocumentRow bookmark;
        bookmark.cells[0].reset(NewOwnCheckItem(title));
        bookmark.cells[1].reset(NewOwnTextItem(url));
        bookmark.size = title.size() + url.size() + 1;
        bookmark.cells[2].reset(NewOwnTextItem(QString::number(bookmark.size)));
        bookmarks.push_back(std::move(bookmark));
    };
    {
        Database db(path);
        if (!db.IsOpen()) {
            m_strLastError = QStringLiteral("The bookmarks cannot be opened.");
        } else if (!ForEachRow(db, kBookmarksQuery, [&](const Statement& row) {
                       QString title, url;
                       if (row.IsPresent(0)) title = m_pHelper->HtmlToPlainText(row.Text(0));
                       if (row.IsPresent(1)) url = m_pHelper->HtmlToPlainText(row.Text(1));
                       // The top folder and the reading list are not bookmarks.
                       if (title == QLatin1String("Root") || title == QLatin1String("com.apple.ReadingList")) return;
                       add(title, url);
                   })) {
            m_strLastError = QStringLiteral("The bookmarks cannot be read.");
            bookmarks.clear();
        }
    }
    if (!table) return 0;
    for (const FixedBookmark& fixed : kFixedBookmarks) add(QLatin1String(fixed.title), QLatin1String(fixed.url));
    const int count = int(bookmarks.size());
    const bool filled = FillRows(table, count, [&](int j) {
        bookmarks[j].Put(table, j);
        if (pTotal) *pTotal += bookmarks[j].size;
    });
    return filled ? count : 0;
}

int CBackupReader::ReadCalendar(const QString& strFolder, QTableWidget* pTable, const QString& strVersion,
                                qint64* pTotal)
{
    CBackupReaderScope scope(this, "the calendar");
    if (!scope.Ok()) return 0;
    const QString path = LocateDatabase(strFolder, pTable, CalendarCandidates(*this), QStringLiteral("The backup holds no calendar."));
    if (path.isEmpty()) return 0;
    QPointer<QTableWidget> table(pTable);
    // The cells are made as the items are read, each holding a copy of its
    // text: no text waits in a string of its own for the table.
    MadeRows<6> made;
    auto& items = made.rows;
    {
        Database db(path);
        if (!db.IsOpen()) {
            m_strLastError = QStringLiteral("The calendar cannot be opened.");
            return 0;
        }
        auto read = [&](const Statement& row) {
            MadeRow<6> item;
            // Title, place and description: what the size counts.
            auto text = [&](int column, int cell, bool check) {
                if (!row.IsPresent(column)) return;
                const QString plain = m_pHelper->HtmlToPlainText(row.Text(column));
                item.size += plain.size();
                item.cells[cell].reset(check ? NewOwnCheckItem(plain) : NewOwnTextItem(plain));
            };
            text(0, 0, true);
            text(1, 1, false);
            text(2, 4, false);
            if (row.IsPresent(3)) item.cells[2].reset(NewOwnTextItem(m_pHelper->AppleTimeString(row.Int64(3), false)));
            if (row.IsPresent(4)) item.cells[3].reset(NewOwnTextItem(m_pHelper->AppleTimeString(row.Int64(4), false)));
            item.cells[5].reset(NewOwnTextItem(QString::number(item.size)));
            items.push_back(std::move(item));
        };
        auto query = [&](const char* sql) {
            items.clear();
            const bool ok = ForEachRow(db, sql, read);
            if (!ok) items.clear();
            return ok;
        };
        if (strVersion == QLatin1String("6.0")) {
            if (!query(kCalendar60Query)) m_strLastError = QStringLiteral("The calendar cannot be read.");
        } else if (!query(kCalendarQuery) || items.empty()) {
            if (!query(kEventQuery) && items.empty())
                m_strLastError = QStringLiteral("The calendar holds no items it can read.");
        }
    }

    const int count = int(items.size());
    const bool filled = FillRows(table, count, [&](int r) {
        items[size_t(r)].Put(table, r);
        if (pTotal) *pTotal += items[size_t(r)].size;
    });
    return filled ? count : 0;
}

int CBackupReader::ReadReminders(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the reminders");
    if (!scope.Ok()) return 0;
    const QString path = LocateDatabase(strFolder, pTable, CalendarCandidates(*this), QStringLiteral("The backup holds no calendar."));
    if (path.isEmpty()) return 0;
    QPointer<QTableWidget> table(pTable);
    struct Reminder {
        QString title, list, state, date, location, priority, note;
        bool hasDate = false;
    };
    QVector<Reminder> reminders;
    {
        Database db(path);
        if (!db.IsOpen()) {
            m_strLastError = QStringLiteral("The calendar cannot be opened.");
            return 0;
        }
        // A calendar of a system without reminder items has none to list.
        if (db.IsTable({"calendaritem", "calendar", "location"}) && !ForEachRow(db, kRemindersQuery, [&](const Statement& row) {
                auto text = [&](int column) {
                    return row.IsPresent(column) ? m_pHelper->HtmlToPlainText(row.Text(column)) : QString();
                };
                Reminder r;
                r.title = text(0);
                r.list = text(1);
                r.state = row.IsPresent(2) ? QStringLiteral("Completed") : QStringLiteral("Not completed");
                // The due date, else the start.
                const int date = row.IsPresent(3) ? 3 : 7;
                if ((r.hasDate = row.IsPresent(date))) r.date = m_pHelper->AppleTimeString(row.Int64(date), false);
                r.location = text(4);
                r.priority = PriorityText(row.Int64(5));
                r.note = text(6);
                reminders.append(r);
            })) {
            reminders.clear();
            m_strLastError = QStringLiteral("The reminders cannot be read.");
        }
        // A calendar without those tables has no reminders; one that holds a
        // view in place of one is not read as one without.
        if (db.HoldsOtherThanTable({"calendaritem", "calendar", "location"})) {
            reminders.clear();
            m_strLastError = QStringLiteral("The reminders cannot be read: they are not in a table.");
        }
    }
    const bool filled = FillRows(table, reminders.size(), [&](int r) {
        const Reminder& reminder = reminders[r];
        PutCell(table, r, 0, NewCheckItem(reminder.title));
        PutText(table, r, 1, reminder.list);
        PutText(table, r, 2, reminder.state);
        if (reminder.hasDate) PutText(table, r, 3, reminder.date);
        PutText(table, r, 4, reminder.location);
        PutText(table, r, 5, reminder.priority);
        PutText(table, r, 6, reminder.note);
        const qint64 size = reminder.title.size() + reminder.note.size();
        PutText(table, r, 7, QString::number(size));
        if (pTotal) *pTotal += size;
    });
    return filled ? reminders.size() : 0;
}
