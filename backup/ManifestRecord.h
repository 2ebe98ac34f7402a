// A file's record in a backup's manifest, as the clean-up writes it back.
#pragma once

#include <QByteArray>

#include "platform/common/PlistGate.h"

namespace twbackup {

// The size (and, where the entry keeps one, the digest) of a file in a
// Manifest.db entry, in the property list's own format: our tool's plain
// dictionary or the archived MBFile of a device backup. The entry is the
// phone's: one outside the bounds of a manifest record is not parsed, and
// *refusal says why; ok is true when the record was rewritten.
QByteArray UpdatedFileBlob(const QByteArray& blob, qint64 size, const QByteArray& sha1, bool* ok,
                           twplist::Refusal* refusal);

}  // namespace twbackup
