#pragma once
// The program's temporary folders. The system temporary folder is shared by
// every user of the machine, so a folder of ours there must really be ours:
// created private to the user (0700), and checked to be our own real folder,
// not a link and not someone else's folder made before us.

#include <QString>

namespace amd {

// Makes one folder level private to the user (0700), or checks that an
// existing one is our own real folder and makes it 0700. False when the
// path is a link, not a folder, or someone else's.
bool MakePrivateFolder(const QString& path);

// This run's private temporary root: a folder of its own ("run-" and a
// random name) in <system temp>/Tarnwick when that is (or can be made)
// ours; when someone else holds that name, in a fresh private folder
// <system temp>/Tarnwick-XXXXXX of this process instead. A lock beside it
// is held while the process lives: another instance, whether or not it
// knows of this one, leaves it alone, and the folder of a run that was
// killed is removed by the next run that makes its own. Empty when none
// can be made.
QString PrivateTempRoot();

// Removes this run's temporary root with everything in it (previews,
// icons, copies of device files), and the folder it was made in once no
// other run uses that: a run leaves nothing of a device in the shared
// temporary folder, and takes nothing of another run's.
void RemovePrivateTempRoot();

// A private folder below the root ("Other", "<device id>/Photo"), each level
// made private; empty when it cannot be made safely.
QString PrivateTempFolder(const QString& relative);

} // namespace amd
