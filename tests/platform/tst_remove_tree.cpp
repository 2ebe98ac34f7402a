// Removing a tree never follows a link, also one swapped in for a folder
// between the look at the entry and its opening. The swap is made at that
// very moment, without waiting for it: the test's own fstatat, which the
// removal calls, swaps the folder for a link as soon as it has looked at it.
#include <QtTest>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/common/RemoveTree.h"

namespace {

// When set, the next look at an entry of this name swaps it for a link to
// g_swapTarget (the folder itself moved to g_swapAside).
QByteArray g_swapName;
QByteArray g_swapTarget;
QByteArray g_swapAside;

}  // namespace

namespace {

using StatAt = int (*)(int, const char*, struct stat*, int);

int LookAndSwap(const char* real, int dirFd, const char* name, struct stat* st, int flags)
{
    const int rc = reinterpret_cast<StatAt>(::dlsym(RTLD_NEXT, real))(dirFd, name, st, flags);
    if (rc == 0 && !g_swapName.isEmpty() && g_swapName == name) {
        g_swapName.clear();
        if (::renameat(dirFd, name, AT_FDCWD, g_swapAside.constData()) != 0
            || ::symlinkat(g_swapTarget.constData(), dirFd, name) != 0)
            qFatal("the swap failed");
    }
    return rc;
}

}  // namespace

// Whichever name the C library's headers give the call.
extern "C" int fstatat(int dirFd, const char* name, struct stat* st, int flags)
{
    return LookAndSwap("fstatat", dirFd, name, st, flags);
}

extern "C" int fstatat64(int dirFd, const char* name, struct stat64* st, int flags)
{
    return LookAndSwap("fstatat64", dirFd, name, reinterpret_cast<struct stat*>(st), flags);
}

class TestRemoveTree : public QObject {
    Q_OBJECT
private slots:
    void removesTreeWithLinksAsLinks_data() { Ways(); }
    void removesTreeWithLinksAsLinks();
    void folderSwappedForLinkIsNotFollowed_data();
    void folderSwappedForLinkIsNotFollowed();

private:
    // Every way a tree is removed: entry by entry, and shared out among threads.
    static void Ways()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("four threads") << 4;
    }
};

namespace {

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList FilesUnder(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Removes the tree at path the way the row names.
bool Remove(const QString& path)
{
    QFETCH(int, threads);
    const QByteArray native = QFile::encodeName(path);
    return threads == 1 ? twfs::RemoveTree(native.toStdString())
                        : twfs::RemoveAtInParallel(AT_FDCWD, native.constData(), unsigned(threads));
}

}  // namespace

// A link anywhere in the tree goes as a link; what it points at stays.
void TestRemoveTree::removesTreeWithLinksAsLinks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outside = dir.filePath("outside");
    QVERIFY(Write(outside + "/kept.txt", "kept"));
    QVERIFY(Write(dir.filePath("tree/a/b/file.txt"), "x"));
    QVERIFY(QFile::link(outside, dir.filePath("tree/a/link")));
    QVERIFY(Write(dir.filePath("tree/c/d.txt"), "x"));
    QVERIFY(QFile::link(outside + "/kept.txt", dir.filePath("tree/top-link")));
    QVERIFY(Remove(dir.filePath("tree")));
    QVERIFY(!QFileInfo::exists(dir.filePath("tree")));
    QCOMPARE(FilesUnder(outside), QStringList{"kept.txt"});
}

void TestRemoveTree::folderSwappedForLinkIsNotFollowed_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("top");  // the folder swapped is the one asked to go, else one inside it
    for (const int threads : {1, 4})
        for (const bool top : {false, true})
            QTest::addRow("%s, %d thread(s)", top ? "the folder itself" : "a folder inside", threads) << threads << top;
}

// The folder is swapped for a link to another folder right after the
// removal looked at it and before it opened it: the removal fails there,
// and the other folder keeps everything.
void TestRemoveTree::folderSwappedForLinkIsNotFollowed()
{
    QFETCH(bool, top);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outside = dir.filePath("outside");
    QVERIFY(Write(outside + "/kept.txt", "kept"));
    QVERIFY(Write(outside + "/deeper/kept.txt", "kept"));
    QVERIFY(Write(dir.filePath("tree/swapped/file.txt"), "x"));
    QVERIFY(Write(dir.filePath("tree/other.txt"), "x"));
    const QString swapped = top ? dir.filePath("tree") : dir.filePath("tree/swapped");
    g_swapName = top ? QFile::encodeName(swapped) : QByteArray("swapped");
    g_swapTarget = QFile::encodeName(outside);
    g_swapAside = QFile::encodeName(dir.filePath("aside"));
    const bool removed = Remove(dir.filePath("tree"));
    QVERIFY2(g_swapName.isEmpty(), "the removal never looked at the folder");
    QVERIFY(!removed);
    QCOMPARE(FilesUnder(outside), (QStringList{"deeper/kept.txt", "kept.txt"}));
    QVERIFY(QFileInfo(swapped).isSymLink());
}

QTEST_GUILESS_MAIN(TestRemoveTree)
#include "tst_remove_tree.moc"
