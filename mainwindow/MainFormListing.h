#pragma once
// What the window keeps of a listing walk under way (see
// CMainForm::RunListingWalk): shared by the user-data tree, the
// file-browser panels and the older scans.

#include "mainwindow/MainForm.h"
#include "workers/UserDataWalkThread.h"

#include <QVector>

#include <functional>

namespace amd {

struct CMainForm::ListingRun {
    quint64 nWalk = 0;    // the thread's run
    bool bEnded = false;  // its end was received: every listing of it came
    // Listings come faster than a window turn takes them: they wait here
    // until taken.
    QVector<UserDataListing> pending;
    // True once the walk is no longer wanted (a stop, a detach, a close, a
    // new phone): what it still sends is dropped.
    std::function<bool()> stale;
};

} // namespace amd
