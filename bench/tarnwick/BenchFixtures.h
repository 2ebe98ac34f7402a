#pragma once
// The generated data the benchmark measures on: a backup of a busy phone
// for the readers, device images for the walks, the exports and the backup
// tool, and a large message database for the carver.

#include <QString>

namespace bench {

// Sizes of the fixtures; the defaults are a busy real phone.
struct Sizes {
    int messages = 100000;
    int conversations = 1000;
    int contacts = 10000;
    int calls = 20000;
    int walkFiles = 100000;
    int backupFiles = 20000;
    int bigMiB = 1024;
    int smallFiles = 10000;
    int carverMiB = 100;
    int photos = 20000;
    int notes = 100000;
    int bookmarks = 100000;
    int bigContacts = 100000;       // the contacts reader's own backup
    int calendarItems = 100000;
    int millionMessages = 1000000;  // the messages reader at the largest size
    int manyPhotos = 200000;        // the Disk Manager scan at the largest size
    int copyPhotos = 40000;         // the phone One-Click Copy backs up
    int kindPhotos = 100000;        // a Disk Manager kind shown again, a row of it clicked
    int pictureContacts = 5000;     // the Privacy scan pressed: contacts with their pictures

    // One line naming every size: a folder made for other sizes is remade.
    QString Stamp() const;
};

// Where everything lies below the bench folder.
struct Layout {
    explicit Layout(const QString& root);
    QString root;
    QString devices;       // device images
    QString registry;      // registry file naming this build's libraries and the devices
    QString config;        // folder of the program's config.ini
    QString readers;       // backup folder of the readers (sub-folder layout)
    QString readersFifth;  // the same with a fifth of the messages
    QString carver;        // flat backup folder with the big message database
    QString documents;     // backup folder of the notes and bookmarks readers (sub-folder layout)
    QString documentsTenth;  // the same with a tenth of the notes and bookmarks
    QString contactsBig;   // backup folder with bigContacts contacts
    QString calendar;      // backup folder with the calendar
    QString readersMillion;  // the readers' backup with millionMessages messages
    QString sql;           // the reference queries
    QString out;           // targets of the runs, emptied between runs
    QString tmp;
    // Device images: "walk", "export", "backup", "photos", "photos-many"
    // (manyPhotos of them), "small" (the backup device's databases
    // without its other files), "one-click" (copyPhotos photos and the
    // backup device's databases), "photos-kind" (kindPhotos photos, each a
    // small picture of its own) and "pictures" (pictureContacts contacts,
    // each with a camera's picture, and the backup device's messages).
    QString Image(const char* name) const { return devices + QLatin1Char('/') + QLatin1String(name); }
    // A database of a reader backup by its backup name.
    QString BackupFile(const QString& folder, const char* name) const;
};

// Makes what is missing (or everything, when the folder was made for other
// sizes); progress goes to stderr. False when something cannot be written.
bool MakeFixtures(const Layout& layout, const Sizes& sizes);

// The image "leaving" ("Leaving Phone"): the photos of a photo device and
// an address book of that many contacts in its backup domains, for the
// window's resident memory before and after a phone leaves.
bool MakeLeavingPhone(const Layout& l, int photos, int contacts);

// Copies a file (attributes not kept); false on failure.
bool CopyPlainFile(const QString& from, const QString& to);

}  // namespace bench
