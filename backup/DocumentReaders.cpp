// Notes, Safari bookmarks, calendar items and reminders of a backup: table
// rows only, no records.
#include "backup/BackupReader.h"

#include "app/AppHelper.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QTableWidget>
#include <QTableWidgetItem>

#include <utility>

using namespace twbackup;

namespace {

// The left join keeps a note that has no body: its column 4 is null, and the reader then makes no
// body cell for it. Of the five columns, the reader uses only the title (0), the modification date
// (2) and the body (4).
const char kNotesQuery[] =
    "select TITLE,SUMMARY,MODIFICATION_DATE,CREATION_DATE,DATA from note LEFT JOIN NOTE_BODIES ON "
    "NOTE.ROWID = NOTE_BODIES.NOTE_ID";
// Gives the same five columns in the same order as kNotesQuery, so one row reader serves both. It
// is run only when kNotesQuery fails.
const char kNewNotesQuery[] =
    "select ZTITLE,ZSUMMARY,ZMODIFICATIONDATE,ZCREATIONDATE,ZCONTENT from znote LEFT JOIN ZNOTEBODY ON "
    "ZNOTE.Z_PK = ZNOTEBODY.Z_PK";
// Only the title and URL (columns 0 and 1) are used by ReadBookmarkRows.
const char kBookmarksQuery[] = "select TITLE,URL,id, parent,type from bookmarks";
// Used only for version "6.0". Column 1 is location_id as stored, so the place cell shows that
// id's text rather than a place title.
const char kCalendar60Query[] =
    "select summary,location_id,description,start_date,end_date,start_tz,all_day,calendar_id from CalendarItem";
// The place is the joined location's title. The ninth column, supported_entity_types, is selected
// but never read: the row reader stops at column 4.
const char kCalendarQuery[] =
    "select summary,location.title as location,description,start_date,end_date,start_tz,all_day,calendar_id,"
    "supported_entity_types from calendaritem left join location on calendaritem.[location_id]=location.rowid "
    "left join Calendar on calendaritem.[calendar_id]=calendar.rowid where supported_entity_types !=8";
// The fallback for other versions when kCalendarQuery fails or gives no rows. Its first five
// columns line up with the other calendar queries.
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
    // Named references are matched case-sensitively against these six, so "&AMP;" stays as
    // written.
    static const struct {
        QLatin1String name;
        char16_t value;
    } named[] = {{QLatin1String("amp"), u'&'},   {QLatin1String("lt"), u'<'},    {QLatin1String("gt"), u'>'},
                 {QLatin1String("quot"), u'"'},  {QLatin1String("apos"), u'\''}, {QLatin1String("nbsp"), u'\u00a0'}};
    // The longest reference looked at, "&" and ";" included.
    constexpr int kLongest = 11;
    // Nothing before the first '&' changes, so writing starts there.
    int i = text.indexOf(QLatin1Char('&'));
    if (i < 0) return text;
    const int n = text.size();
    // data() gives a writable buffer. w never passes i, so a reference is always read before
    // anything is written over it.
    QChar* out = text.data();
    int w = i;
    for (; i < n; ++i) {
        const QChar c = out[i];
        if (c == QLatin1Char('&')) {
            int semi = -1;
            // The ';' must come within kLongest characters of the '&'. "&#x1F600;" is 9
            // characters, so its name "#x1F600" is found.
            for (int j = i + 1; j < n && j - i < kLongest; ++j)
                if (out[j] == QLatin1Char(';')) {
                    semi = j;
                    break;
                }
            // "&;" has no name and is copied as written.
            if (semi > i + 1) {
                const QStringRef ref = text.midRef(i + 1, semi - i - 1);
                uint code = 0;
                bool ok = false;
                // "#x41" is read as hex 0x41 ('A'); "#65" is read as decimal 65 ('A'). A number
                // that fails to parse leaves ok false.
                if (ref.startsWith(QLatin1Char('#')))
                    code = ref.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? ref.mid(2).toUInt(&ok, 16)
                                                                                   : ref.mid(1).toUInt(&ok, 10);
                for (const auto& entity : named)
                    if (ref == entity.name) {
                        code = entity.value;
                        ok = true;
                    }
                // Zero, values past the Unicode range and lone surrogate values are not decoded.
                // Their '&' is copied, and the characters after it are copied one by one as the
                // loop goes on.
                if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                    // Code points above 0xFFFF take two UTF-16 units: "&#x1F600;" (9 units)
                    // becomes 2.
                    if (QChar::requiresSurrogates(code)) {
                        out[w++] = QChar(QChar::highSurrogate(code));
                        out[w++] = QChar(QChar::lowSurrogate(code));
                    } else {
                        out[w++] = QChar(char16_t(code));
                    }
                    // The loop's ++i then moves past the ';'.
                    i = semi;
                    continue;
                }
            }
        }
        // A plain character, or the '&' of a reference left as written, is moved down to the write
        // position.
        out[w++] = c;
    }
    // Cuts off the tail left behind by the shortened references.
    text.truncate(w);
    return text;
}

// Where a backup keeps the calendar database, in both layouts.
QStringList CalendarCandidates(const CBackupReader& reader)
{
    // Calendar and reminders both look for the same database in the same candidate paths.
    const QString name = QLatin1String(CBackupReader::kCalendarDb);
    return {reader.BackupFilePath(name, false), reader.BackupFilePath(name, true)};
}

QString PriorityText(qint64 priority)
{
    // Priorities 1–4 read High, 5 Medium and 6–9 Low; 0 or any other value leaves the cell empty.
    if (priority >= 1 && priority <= 4) return QStringLiteral("High");
    if (priority == 5) return QStringLiteral("Medium");
    if (priority >= 6 && priority <= 9) return QStringLiteral("Low");
    return QString();
}

struct FixedBookmark {
    const char* title;
    const char* url;
};
// Five bookmarks that are added after the database's rows whenever a bookmarks database is found,
// even if it cannot be opened or read.
const FixedBookmark kFixedBookmarks[] = {
    {"Apple", "https://www.apple.com/iphone/"},
    {"Yahoo", "https://www.yahoo.com/"},
    {"Google", "https://www.google.com/"},
    {"iPhone User Guide", "https://support.apple.com/guide/iphone/welcome/ios"},
    {"iPhone Web Applications", "https://www.apple.com/webapps/"},
};

}  // namespace

// The one-argument form only makes the rows. The form with a table also puts them into pTable
// through FillRows and reports their total in pTotal.
int CBackupReader::ReadNotes(const QString& strFolder)
{
    CBackupReaderScope scope(this, "the notes");
    return scope.Ok() ? ReadNoteRows(strFolder) : 0;
}

int CBackupReader::ReadNotes(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the notes");
    // When the folder or table is missing, the notes are not read at all, so earlier notes rows
    // are not dropped either.
    if (!scope.Ok() || !HasFolderAndTable(strFolder, pTable)) return 0;
    ReadNoteRows(strFolder);
    return FillRows(Kind::Notes, pTable, pTotal, {});
}

int CBackupReader::ReadBookmarks(const QString& strFolder)
{
    CBackupReaderScope scope(this, "the bookmarks");
    return scope.Ok() ? ReadBookmarkRows(strFolder) : 0;
}

int CBackupReader::ReadBookmarks(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the bookmarks");
    if (!scope.Ok() || !HasFolderAndTable(strFolder, pTable)) return 0;
    ReadBookmarkRows(strFolder);
    return FillRows(Kind::Bookmarks, pTable, pTotal, {});
}

int CBackupReader::ReadReminders(const QString& strFolder)
{
    CBackupReaderScope scope(this, "the reminders");
    return scope.Ok() ? ReadReminderRows(strFolder) : 0;
}

int CBackupReader::ReadReminders(const QString& strFolder, QTableWidget* pTable, qint64* pTotal)
{
    CBackupReaderScope scope(this, "the reminders");
    if (!scope.Ok() || !HasFolderAndTable(strFolder, pTable)) return 0;
    ReadReminderRows(strFolder);
    return FillRows(Kind::Reminders, pTable, pTotal, {});
}

int CBackupReader::ReadCalendar(const QString& strFolder, const QString& strVersion)
{
    CBackupReaderScope scope(this, "the calendar");
    return scope.Ok() ? ReadCalendarRows(strFolder, strVersion) : 0;
}

int CBackupReader::ReadCalendar(const QString& strFolder, QTableWidget* pTable, const QString& strVersion,
                                qint64* pTotal)
{
    CBackupReaderScope scope(this, "the calendar");
    if (!scope.Ok() || !HasFolderAndTable(strFolder, pTable)) return 0;
    ReadCalendarRows(strFolder, strVersion);
    return FillRows(Kind::Calendar, pTable, pTotal, {});
}

int CBackupReader::ReadNoteRows(const QString& strFolder)
{
    // Earlier rows go first, so a backup with no notes leaves no stale rows behind.
    DropRows(Kind::Notes);
    // Three candidates: two file names in the first layout, then one in the other layout.
    const QString path = LocateDatabase(strFolder,
                                        {BackupFilePath(QLatin1String(kNotesDb), false),
                                         BackupFilePath(QLatin1String(kNotesSqliteDb), false),
                                         BackupFilePath(QLatin1String(kNotesDb), true)},
                                        QStringLiteral("The backup holds no notes."), QStringLiteral("notes"));
    if (path.isEmpty()) return 0;
    Database db(path, m_pStop);
    if (!db.IsOpen()) {
        m_strLastError = CannotBeOpened(QStringLiteral("The notes"), db);
        return 0;
    }
    // The cells are made as the rows are read, from texts made for them
    // alone: no text waits in a string of its own for the table.
    MadeRows& notes = NewRows(Kind::Notes, 4);
    // The texts are changed in place and copied into their cells, so one
    // string serves every row.
    QString text;
    auto read = [&](const Statement& row) {
        const int r = notes.AddRow();
        qint64 accumulated = 0;
        if (row.IsPresent(4)) {
            // The body is markup: its character references become the
            // characters they stand for, so a page escapes them once.
            row.TextInto(4, &text);
            m_pHelper->StripMarkup(&text);
            // The string is moved in, so the decoding works on text's own buffer, and text is
            // reused for the title after the body's cell is made.
            text = DecodeCharacterReferences(std::move(text));
            accumulated += text.size();
            notes.Set(r, 2, NewOwnTextItem(text));
        }
        if (row.IsPresent(0)) {
            row.TextInto(0, &text);
            m_pHelper->StripMarkup(&text);
            accumulated += text.size();
            notes.Set(r, 0, NewOwnCheckItem(text));
        }
        if (row.IsPresent(2)) notes.Set(r, 1, NewOwnTextItem(m_pHelper->AppleTimeString(row.Int64(2), false)));
        // The size is the characters of body plus title, plus 10: a title of 5 and a body of 100
        // give 115.
        const qint64 size = accumulated + 10;
        notes.total += size;
        notes.Set(r, 3, NewOwnTextItem(QString::number(size)));
    };
    auto none = [&] {
        notes.Clear();
        notes.total = 0;
    };
    // A failed read drops the rows it made before the other schema is tried. If both fail, the
    // table is empty and the error is set.
    if (!ForEachRow(db, kNotesQuery, read)) {
        none();
        if (!ForEachRow(db, kNewNotesQuery, read)) {
            none();
            m_strLastError = QStringLiteral("The notes cannot be read.");
        }
    }
    return notes.Count();
}

int CBackupReader::ReadBookmarkRows(const QString& strFolder)
{
    DropRows(Kind::Bookmarks);
    // The second candidate is a fixed name under the backup's root, not a path built by
    // BackupFilePath.
    const QString path = LocateDatabase(strFolder,
                                        {BackupFilePath(QLatin1String(kBookmarksDb), false),
                                         QLatin1Char('/') + QLatin1String(kOldBookmarksDb),
                                         BackupFilePath(QLatin1String(kBookmarksDb), true)},
                                        QStringLiteral("The backup holds no bookmarks."), QStringLiteral("bookmarks"));
    if (path.isEmpty()) return 0;
    MadeRows& bookmarks = NewRows(Kind::Bookmarks, 4);
    auto add = [&](const QString& title, const QString& url) {
        const int r = bookmarks.AddRow();
        bookmarks.Set(r, 0, NewOwnCheckItem(title));
        bookmarks.Set(r, 1, NewOwnTextItem(url));
        // A title of 6 characters and a URL of 20 give a size of 27.
        const qint64 size = title.size() + url.size() + 1;
        bookmarks.total += size;
        bookmarks.Set(r, 2, NewOwnTextItem(QString::number(size)));
    };
    {
        // The block closes the database before the fixed bookmarks are added.
        Database db(path, m_pStop);
        if (!db.IsOpen()) {
            m_strLastError = CannotBeOpened(QStringLiteral("The bookmarks"), db);
        } else if (!ForEachRow(db, kBookmarksQuery, [&](const Statement& row) {
                       QString title, url;
                       if (row.IsPresent(0)) title = m_pHelper->HtmlToPlainText(row.Text(0));
                       if (row.IsPresent(1)) url = m_pHelper->HtmlToPlainText(row.Text(1));
                       // The top folder and the reading list are not bookmarks.
                       if (title == QLatin1String("Root") || title == QLatin1String("com.apple.ReadingList")) return;
                       add(title, url);
                   })) {
            m_strLastError = QStringLiteral("The bookmarks cannot be read.");
            // A failed read drops every database row; the fixed bookmarks are still added below.
            bookmarks.Clear();
            bookmarks.total = 0;
        }
    }
    for (const FixedBookmark& fixed : kFixedBookmarks) add(QLatin1String(fixed.title), QLatin1String(fixed.url));
    return bookmarks.Count();
}

int CBackupReader::ReadCalendarRows(const QString& strFolder, const QString& strVersion)
{
    DropRows(Kind::Calendar);
    const QString path = LocateDatabase(strFolder, CalendarCandidates(*this), QStringLiteral("The backup holds no calendar."),
                                        QStringLiteral("calendar"));
    if (path.isEmpty()) return 0;
    Database db(path, m_pStop);
    if (!db.IsOpen()) {
        m_strLastError = CannotBeOpened(QStringLiteral("The calendar"), db);
        return 0;
    }
    // The cells are made as the items are read, each holding a copy of its
    // text: no text waits in a string of its own for the table.
    MadeRows& items = NewRows(Kind::Calendar, 6);
    auto read = [&](const Statement& row) {
        const int r = items.AddRow();
        qint64 size = 0;
        // Title, place and description: what the size counts.
        auto text = [&](int column, int cell, bool check) {
            if (!row.IsPresent(column)) return;
            const QString plain = m_pHelper->HtmlToPlainText(row.Text(column));
            size += plain.size();
            items.Set(r, cell, check ? NewOwnCheckItem(plain) : NewOwnTextItem(plain));
        };
        text(0, 0, true);
        text(1, 1, false);
        text(2, 4, false);
        if (row.IsPresent(3)) items.Set(r, 2, NewOwnTextItem(m_pHelper->AppleTimeString(row.Int64(3), false)));
        if (row.IsPresent(4)) items.Set(r, 3, NewOwnTextItem(m_pHelper->AppleTimeString(row.Int64(4), false)));
        items.total += size;
        items.Set(r, 5, NewOwnTextItem(QString::number(size)));
    };
    // Clearing before the query lets a fallback start empty; clearing after a failure leaves no
    // partial rows.
    auto query = [&](const char* sql) {
        items.Clear();
        items.total = 0;
        const bool ok = ForEachRow(db, sql, read);
        if (!ok) {
            items.Clear();
            items.total = 0;
        }
        return ok;
    };
    // Version "6.0" tries only its own query, with no fallback.
    if (strVersion == QLatin1String("6.0")) {
        if (!query(kCalendar60Query)) m_strLastError = QStringLiteral("The calendar cannot be read.");
    } else if (!query(kCalendarQuery) || items.Count() == 0) {
        if (!query(kEventQuery) && items.Count() == 0)
            m_strLastError = QStringLiteral("The calendar holds no items it can read.");
    }
    return items.Count();
}

int CBackupReader::ReadReminderRows(const QString& strFolder)
{
    DropRows(Kind::Reminders);
    const QString path = LocateDatabase(strFolder, CalendarCandidates(*this), QStringLiteral("The backup holds no calendar."),
                                        QStringLiteral("calendar"));
    if (path.isEmpty()) return 0;
    Database db(path, m_pStop);
    if (!db.IsOpen()) {
        m_strLastError = CannotBeOpened(QStringLiteral("The calendar"), db);
        return 0;
    }
    // Cells: 0 title, 1 list, 2 completion, 3 date, 4 place, 5 priority, 6 note, 7 size.
    MadeRows& reminders = NewRows(Kind::Reminders, 8);
    auto none = [&] {
        reminders.Clear();
        reminders.total = 0;
    };
    // A calendar of a system without reminder items has none to list.
    if (db.IsTable({"calendaritem", "calendar", "location"}) && !ForEachRow(db, kRemindersQuery, [&](const Statement& row) {
            auto text = [&](int column) {
                return row.IsPresent(column) ? m_pHelper->HtmlToPlainText(row.Text(column)) : QString();
            };
            const int r = reminders.AddRow();
            const QString title = text(0);
            const QString note = text(6);
            reminders.Set(r, 0, NewCheckItem(title));
            reminders.Set(r, 1, NewTextItem(text(1)));
            // Any completion_date value counts as completed.
            reminders.Set(r, 2, NewTextItem(row.IsPresent(2) ? QStringLiteral("Completed") : QStringLiteral("Not completed")));
            // The due date, else the start.
            const int date = row.IsPresent(3) ? 3 : 7;
            if (row.IsPresent(date)) reminders.Set(r, 3, NewTextItem(m_pHelper->AppleTimeString(row.Int64(date), false)));
            reminders.Set(r, 4, NewTextItem(text(4)));
            reminders.Set(r, 5, NewTextItem(PriorityText(row.Int64(5))));
            reminders.Set(r, 6, NewTextItem(note));
            // Only the title and note count toward the size.
            const qint64 size = title.size() + note.size();
            reminders.total += size;
            reminders.Set(r, 7, NewTextItem(QString::number(size)));
        })) {
        none();
        m_strLastError = QStringLiteral("The reminders cannot be read.");
    }
    // A calendar without those tables has no reminders; one that holds a
    // view in place of one is not read as one without.
    if (db.HoldsOtherThanTable({"calendaritem", "calendar", "location"})) {
        none();
        m_strLastError = QStringLiteral("The reminders cannot be read: they are not in a table.");
    }
    return reminders.Count();
}
