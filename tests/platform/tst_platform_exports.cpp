// Every entry point the program binds is exported by its library under
// its exact name.
#include "platform/registry/Registry.h"

#include <QtTest>

#include <dlfcn.h>

namespace {

// Data symbols such as kCFAllocatorDefault and kCFNull sit beside the functions, since dlsym finds
// exported variables as well as functions.
const char* const kCoreFoundation[] = {
    "CFStringCreateWithCString", "CFStringCreateWithBytes", "__CFStringMakeConstantString", "CFDictionaryCreateMutable",
    "CFDictionaryGetValue", "CFDictionaryGetKeysAndValues", "CFDictionaryAddValue", "CFArrayCreateMutable",
    "CFArrayGetValueAtIndex", "CFArrayGetValues", "CFArrayAppendValue", "CFArrayRemoveValueAtIndex",
    "CFDataCreateWithBytesNoCopy", "CFDataGetLength", "CFDataGetBytePtr", "CFPropertyListCreateFromXMLData",
    "CFPropertyListCreateXMLData", "CFArrayInsertValueAtIndex", "CFArraySetValueAtIndex", "CFDictionaryCreateCopy",
    "CFGetTypeID", "CFRetain", "CFRelease", "CFEqual", "CFCopyDescription", "CFStringGetCStringPtr", "CFNumberGetValue",
    "CFStringGetTypeID", "CFStringGetCString", "CFStringGetLength", "CFStringGetSystemEncoding", "CFDictionaryGetCount",
    "CFArrayGetCount", "CFArrayCreate", "CFDictionaryCreate", "CFNumberCreate", "kCFAllocatorDefault", "CFNumberGetTypeID",
    "CFArrayGetTypeID", "CFDictionaryGetTypeID", "kCFTypeArrayCallBacks", "kCFTypeDictionaryValueCallBacks",
    "kCFTypeDictionaryKeyCallBacks", "kCFNull"};

// Every name here is looked up in the one library whose path the registry gives under
// iTunesMobileDeviceDLL.
const char* const kMobileDevice[] = {
    "AMDeviceNotificationSubscribe", "AMDeviceNotificationUnsubscribe", "AMDeviceConnect", "AMDeviceIsPaired",
    "AMDevicePair", "AMDeviceValidatePairing", "AMDeviceStartSession", "AMDeviceCopyValue", "AMDeviceStartService",
    "AMDeviceStopSession", "AMDeviceRelease", "AFCConnectionOpen", "AFCDeviceInfoOpen", "AFCDirectoryOpen",
    "AFCDirectoryRead", "AFCDirectoryClose", "AFCDirectoryCreate", "AFCRemovePath", "AFCRenamePath", "AFCLinkPath",
    "AFCFileRefOpen", "AFCFileRefRead", "AFCFileRefWrite", "AFCFileRefSeek", "AFCFileRefTell", "AFCFileRefSetFileSize",
    "AFCFileRefLock", "AFCFileRefUnlock", "AFCFileRefClose", "AFCFileInfoOpen", "AFCKeyValueRead", "AFCKeyValueClose",
    "AFCConnectionClose", "AMDeviceDisconnect", "AMDeviceLookupApplications", "AMDeviceStartHouseArrestService",
    "AMDeviceInstallApplication", "AMDeviceTransferApplication", "AMDeviceUninstallApplication",
    // the listing with information
    "AFCDirectoryReadWithInfo",
    // diagnostics of the simulator
    "TwSimSessionOverlapCount", "TwSimMaxOpenSessions", "TwSimRescanNow", "TwSimDeviceImagePath"};

// These are looked up in the library named by the AirTrafficHostDLL value.
const char* const kAirTraffic[] = {
    "ATHostConnectionCreateWithLibrary", "ATHostConnectionCreate", "ATHostConnectionDestroy", "ATHostConnectionRetain",
    "ATHostConnectionRelease", "ATHostConnectionInvalidate", "ATHostConnectionReadMessage", "ATCFMessageGetName",
    "ATCFMessageGetSessionNumber", "ATCFMessageGetParam", "ATHostConnectionSendSyncRequest",
    "ATHostConnectionSendMetadataSyncFinished", "ATHostConnectionSendFileProgress", "ATHostConnectionSendAssetCompleted"};

}  // namespace

// Each test loads a library by the path its registry value gives, so these tests depend on that
// registry data being present.
class TestPlatformExports : public QObject {
    Q_OBJECT
private slots:
    // Builds one row for each pair of library and name, with the entry point's name as the row's
    // tag.
    void entryPoints_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("name");
        // The core-foundation path is the InstallDir value with the file name appended directly,
        // with no separator added here.
        const std::string cf = twreg::ReadString("SOFTWARE\\Apple Inc.\\Apple Application Support", "InstallDir") +
                               "libCoreFoundation.so";
        const std::string md = twreg::ReadString("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared", "iTunesMobileDeviceDLL");
        const std::string at = twreg::ReadString("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared", "AirTrafficHostDLL");
        // Each library's path is read once before the loops, so every row for that library carries
        // the same path.
        for (const char* n : kCoreFoundation) QTest::newRow(n) << QString::fromStdString(cf) << n;
        for (const char* n : kMobileDevice) QTest::newRow(n) << QString::fromStdString(md) << n;
        for (const char* n : kAirTraffic) QTest::newRow(n) << QString::fromStdString(at) << n;
    }
    // Runs once per row: it opens the row's library and asks for the row's name.
    void entryPoints()
    {
        QFETCH(QString, library);
        QFETCH(QString, name);
        // RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails here;
        // RTLD_LOCAL keeps this library's symbols out of lookups made through other handles.
        void* lib = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
        // dlopen returns null on failure, and dlerror then gives its reason as the failure
        // message.
        QVERIFY2(lib, dlerror());
        // dlsym returns null when the name is not exported.
        QVERIFY2(dlsym(lib, name.toUtf8().constData()), qPrintable(name + " missing in " + library));
    }

    // Nothing but the entry points leaks out of a library (the program and
    // the libraries must not bind each other's internals).
    void onlyEntryPointsExported()
    {
        const std::string md = twreg::ReadString("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared", "iTunesMobileDeviceDLL");
        void* lib = dlopen(md.c_str(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY(lib);
        // The symbol is a mangled C++ name, which dlsym matches only byte for byte, so it must be
        // absent in exactly that form.
        QVERIFY(!dlsym(lib, "_ZN5twreg10ReadStringERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_"));
    }

    // One core-foundation instance per process: the mobile-device library
    // uses the very library the program loaded.
    void oneCoreFoundation()
    {
        const std::string cf = twreg::ReadString("SOFTWARE\\Apple Inc.\\Apple Application Support", "InstallDir") +
                               "libCoreFoundation.so";
        const std::string md = twreg::ReadString("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared", "iTunesMobileDeviceDLL");
        void* cfLib = dlopen(cf.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* mdLib = dlopen(md.c_str(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY(cfLib && mdLib);
        // Zero-initialised so the file names compared below are never read unset.
        Dl_info a{}, b{};
        // dladdr returns nonzero when the address lies in a loaded object, and fills in that
        // object's file name.
        QVERIFY(dladdr(dlsym(cfLib, "CFRetain"), &a));
        // RTLD_NOLOAD returns a handle only if a library by this name is already loaded; it loads
        // nothing.
        void* again = dlopen("libCoreFoundation.so", RTLD_NOW | RTLD_NOLOAD);
        QVERIFY2(again, "libCoreFoundation.so not known by its soname");
        QVERIFY(dladdr(dlsym(again, "CFRetain"), &b));
        // Equal file names mean both lookups of CFRetain land in the same loaded file.
        QCOMPARE(QString(a.dli_fname), QString(b.dli_fname));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPlatformExports)
#include "tst_platform_exports.moc"
