#!/usr/bin/env python3
"""Writes the seeds of the backup databases' target: for each reader its
first byte (0 contacts, 1 messages, 2 calls, 3 notes, 4 bookmarks, 5
calendar, 6 reminders, 7 compass) and a small database of its tables, and
for the readers of the later ones also a database whose table is a view
that gives a row at every step for ever (which a reader must refuse)."""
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
SEEDS = {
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
