// The window's word on the start-up recovery of restores cut short.
#pragma once

class QWidget;

namespace tw {
class CRestoreRecovery;
}

namespace amd {

// Tells, over window, the outcome of the start-up recovery when it could not
// finish a restore (a journal it set aside, what on the device may be
// incomplete): now when it has ended, else once it ends.
void ShowRestoreRecovery(QWidget* window, tw::CRestoreRecovery* recovery);

}  // namespace amd
