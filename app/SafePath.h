#pragma once
// Building PC paths from names that come from a device or a backup.
//
// Every name a device hands us (file names in a listing, app display names,
// book paths) is outside input. PC paths are built only through these
// helpers: a name becomes exactly one harmless path component, and a join
// that would land outside the folder it was meant for is refused.

#include <QSet>
#include <QString>

#include <cerrno>

namespace amd {

// Makes a device-supplied name a single safe, visible path component: "/",
// "\", NUL and other control characters become "_"; leading dots and blanks
// go (a name never makes a hidden file); what is left empty becomes the
// fallback (itself made safe, "_" if that does not work out either).
// The result is cut to at most 255 bytes of UTF-8 (the usual file-name limit),
// keeping the extension where possible.
QString SafePathComponent(const QString& name, const QString& fallback = QStringLiteral("unnamed"));

// True when path, once cleaned lexically, is root itself or lies below it.
bool IsInsideRoot(const QString& root, const QString& path);

// Joins root and a relative path ("a", "a/b", "/a/b" all mean below root),
// cleans the result lexically and returns it; returns an empty string when
// the result would not lie inside root (or root is empty). The relative part
// may hold several components; each device-supplied one should have gone
// through SafePathComponent first.
QString CheckedJoin(const QString& root, const QString& relative);

// The code MakeFolders gives for a level below the chosen folder that is a
// symbolic link (never followed), and the words that tell it.
constexpr int kLinkNotFollowed = ELOOP;
QString LinkNotFollowedText();

// Makes root (the user's own choice, taken as it is) and, below it, each
// folder of relative one level at a time, never through a link: a level
// that exists already must be a real folder. Returns root/relative
// (cleaned), or empty when root is empty, relative climbs out, or a level is
// a link (kLinkNotFollowed), not a folder, or cannot be made (*error, when
// given: why, as the system's code; *failedAt: the level at fault).
// makeRoot false: root is not made, and a root that is not there is ENOENT.
QString MakeFolders(const QString& root, const QString& relative, int* error = nullptr,
                    QString* failedAt = nullptr, bool makeRoot = true);

// Why no file can be written into folder; empty when one can. Found by
// writing: a new hidden file is made there and removed at once, since
// permission bits do not tell (a read-only mount, or root, which passes
// them all). The reason is the system's ("Permission denied", "Not a
// directory", ...).
QString FolderWriteProblem(const QString& folder);

// The folder of an export, made and checked before any file goes there:
// root (the user's choice) must be a folder that can be written, the levels
// of relative are made below it as MakeFolders makes them, and the last one
// must take a file too. Returns root/relative (cleaned), or empty with
// *problem naming the folder at fault and why ("Cannot write to the folder
// /x: Permission denied").
QString MakeExportFolder(const QString& root, const QString& relative, QString* problem);

// The n-th name of a path's series: the path itself for 0, else
// "name_n.ext" in the same folder ("_n" goes before the extension). A name
// that would pass the file-name limit of 255 bytes is cut (on a
// character's boundary) to make room for its number.
QString NumberedPath(const QString& path, quint64 n);

// A path for a new file that overwrites nothing: path itself when no file of
// that name exists (and it is not in *taken), else "name_1.ext",
// "name_2.ext", ... in the same folder. When taken is given, the chosen path
// is added to it, so names handed out in one export run never repeat even
// before the files are written.
QString UniqueFilePath(const QString& path, QSet<QString>* taken = nullptr);

// A device-supplied name made fit to show wherever a phone is named (a
// label, a message, an exported page): one line of plain text. Controls,
// line and paragraph breaks and runs of blanks become one blank (none at
// either end); the marks, embeddings, overrides and isolates that set the
// direction of text go, so the name reads in the order it was stored. A name
// longer than a line can show is cut. The tools print names by the same rule
// (twname::ForDisplay).
QString ShownDeviceName(const QString& name);

} // namespace amd
