// Linked into every test executable with its folder (tw_add_test), and into
// the bench: a test that backs up names its backup drive, a folder of its
// own (twdev::WriteRegistryFile's "drive"). Without one the program chooses
// among the machine's volumes (the home, then every writable fixed mount
// point, the one with most free space first), and a backup, or a removal of
// what an earlier run left, may then touch a volume outside the test's
// folder: the system's temporary folder mounted on its own, or the user's
// backups. That choice starts with the list of mounted volumes, asked for
// here. A test process that asks is told no volume is mounted, so that the
// choice falls on its own home, says so at once, and ends by the same
// signal as a failed check once it has done its work (its folder removed as
// at every such end).
#include <QStorageInfo>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<bool> g_volumesAsked{false};
}  // namespace

QList<QStorageInfo> QStorageInfo::mountedVolumes()
{
    if (!g_volumesAsked.exchange(true))
        std::fprintf(stderr, "The test chose a backup drive among the machine's volumes: its registry names no "
                             "drive of its own (twdev::WriteRegistryFile names one beside the registry file)\n");
    return {};
}

namespace {

// Before the test's folder goes (the environment's own end comes last).
__attribute__((destructor(102))) void FailWhereVolumesWereAsked()
{
    if (g_volumesAsked.load())
        std::abort();
}

}  // namespace
