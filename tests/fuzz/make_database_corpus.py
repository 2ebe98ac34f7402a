#!/usr/bin/env python3
"""Writes the seeds of the backup databases' target: for each reader its
first byte (0 contacts, 1 messages, 2 calls, 3 notes, 4 bookmarks, 5
calendar, 6 reminders, 7 compass) and a small database of its tables, and
for the readers of the later ones also a database whose table is a view
that gives a row at every step for ever (which a reader must refuse). For
every reader that joins, a database whose key (ROWID, Z_PK) repeats, as
someone else may shape it, so that the join gives N x N rows, and one whose
join repeats a large value for every row (which a reader must refuse)."""
import os
import sqlite3
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_backup_databases")


def growing(name, columns):
    return ("CREATE VIEW %s AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT %s FROM r"
            % (name, ", ".join("'v' || x AS " + c for c in columns)))


CALENDAR = ("CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY, title TEXT);"
            "CREATE TABLE Location (ROWID INTEGER PRIMARY KEY, title TEXT);")
CALENDAR_ITEM = ["summary", "location_id", "description", "start_date", "end_date", "start_tz", "all_day",
                 "calendar_id", "supported_entity_types", "entity_type", "priority", "due_date", "completion_date"]


def rows(table, n, values):
    """Adds n rows to table, its columns the values' expressions of x (1 to n)."""
    return ("INSERT INTO %s WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < %d) "
            "SELECT %s FROM r;" % (table, n, ", ".join(values)))


REPEATS = 150  # 22,500 joined rows
REPEATED_PLACES = ("CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY, title TEXT);"
                   "CREATE TABLE Location (ROWID INTEGER, title TEXT);"
                   + rows("Location", REPEATS, ["1", "'l' || x"]))
LARGE_PLACE = ("CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY, title TEXT);"
               "CREATE TABLE Location (ROWID INTEGER PRIMARY KEY, title TEXT);"
               "INSERT INTO Location VALUES (1, printf('%.*c', 153600, 'p'));")
ITEMS = rows("CalendarItem (summary, location_id, start_date, end_date, calendar_id, supported_entity_types, "
             "entity_type)", REPEATS, ["'i' || x", "1", "600000000", "600003600", "1", "4", "2 + x % 2"])
SEEDS = {
    "contacts_repeated.db": (0, "CREATE TABLE ABPerson (ROWID INTEGER, First, Last, Middle, Department, "
                                "DisplayName, FirstPhonetic, JobTitle, Organization, MiddlePhonetic, CreationDate, "
                                "Note, Nickname, Prefix, Suffix, Birthday);"
                                "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, "
                                "property INTEGER, label INTEGER, value TEXT);"
                                + rows("ABPerson (ROWID, First)", REPEATS, ["1", "'P' || x"])
                                + rows("ABMultiValue (record_id, property, value)", REPEATS,
                                       ["1", "3", "'+4670' || x"])),
    "messages_repeated.db": (1, "CREATE TABLE handle (ROWID INTEGER, id TEXT NOT NULL, service TEXT);"
                                "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, "
                                "handle_id INTEGER, date INTEGER, is_from_me INTEGER);"
                                + rows("handle (ROWID, id, service)", REPEATS, ["1", "'+1555' || x", "'SMS'"])
                                + rows("message (guid, text, handle_id, date, is_from_me)", REPEATS,
                                       ["'G' || x", "'t' || x", "1", "600000000", "0"])),
    "notes_repeated.db": (3, "CREATE TABLE ZNOTE (Z_PK INTEGER, ZTITLE, ZSUMMARY, ZMODIFICATIONDATE, ZCREATIONDATE);"
                             "CREATE TABLE ZNOTEBODY (Z_PK INTEGER, ZOWNER INTEGER, ZCONTENT);"
                             + rows("ZNOTE", REPEATS, ["1", "'n' || x", "'s'", "600000000", "600000000"])
                             + rows("ZNOTEBODY", REPEATS, ["1", "1", "'<div>b' || x || '</div>'"])),
    "calendar_repeated.db": (5, REPEATED_PLACES + "CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY, %s);"
                             % ", ".join(CALENDAR_ITEM) + ITEMS),
    "reminders_repeated.db": (6, REPEATED_PLACES + "CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY, %s);"
                              % ", ".join(CALENDAR_ITEM) + ITEMS),
    "calendar_large_place.db": (5, LARGE_PLACE + "CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY, %s);"
                                % ", ".join(CALENDAR_ITEM) + ITEMS),
    "notes.db": (3, "CREATE TABLE note (ROWID INTEGER PRIMARY KEY, TITLE, SUMMARY, MODIFICATION_DATE, CREATION_DATE);"
                    "CREATE TABLE NOTE_BODIES (NOTE_ID INTEGER, DATA TEXT);"
                    "INSERT INTO note VALUES (1, 'Fish &amp; chips', 's', 600000000, 600000000);"
                    "INSERT INTO NOTE_BODIES VALUES (1, '<div>Buy &lt;fish&gt;</div><br>&#x2764;');"),
    "notes_view.db": (3, "CREATE TABLE NOTE_BODIES (NOTE_ID INTEGER, DATA TEXT);"
                         + growing("note", ["ROWID", "TITLE", "SUMMARY", "MODIFICATION_DATE", "CREATION_DATE"])),
    "bookmarks.db": (4, "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, title, url, parent, type);"
                        "INSERT INTO bookmarks VALUES (1, 'Root', '', 0, 1), (2, 'News', 'x.org', 1, 0);"),
    "bookmarks_view.db": (4, growing("bookmarks", ["id", "title", "url", "parent", "type"])),
    "calendar.db": (5, CALENDAR + "CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY, %s);"
                    "INSERT INTO CalendarItem (summary, start_date, end_date, supported_entity_types, entity_type) "
                    "VALUES ('Meeting', 600000000, 600003600, 4, 2);" % ", ".join(CALENDAR_ITEM)),
    "calendar_view.db": (5, CALENDAR + growing("CalendarItem", CALENDAR_ITEM)),
    "reminders.db": (6, CALENDAR + "CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY, %s);"
                     "INSERT INTO CalendarItem (summary, calendar_id, due_date, priority, entity_type) "
                     "VALUES ('Call Ann', 1, 600000000, 1, 3);" % ", ".join(CALENDAR_ITEM)),
    "reminders_view.db": (6, CALENDAR + growing("CalendarItem", CALENDAR_ITEM)),
    "compass.db": (7, "CREATE TABLE CompassCalibration (MagneticX, MagneticY, MagneticZ, BiasX, BiasY, BiasZ);"
                      "INSERT INTO CompassCalibration VALUES (1.5, -2, 3, 0.1, 0.2, 0.3);"),
    "compass_view.db": (7, growing("CompassCalibration", ["MagneticX", "MagneticY", "MagneticZ", "BiasX", "BiasY",
                                                          "BiasZ"])),
}

with tempfile.TemporaryDirectory() as scratch:
    for name, (lead, sql) in SEEDS.items():
        path = os.path.join(scratch, name)
        db = sqlite3.connect(path)
        db.executescript(sql)
        db.commit()
        db.close()
        with open(path, "rb") as f:
            data = f.read()
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(bytes([lead]) + data)
