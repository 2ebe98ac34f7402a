/*
 * Our mobile-device library (libMobileDevice.so): device notification,
 * sessions, lockdown values, services, AFC file access, installation proxy.
 *
 * The program dlopen()s the library and casts each dlsym() address to the
 * <Name>_t typedef below; it never links against it.
 *
 * Results: every AMDevice* and AFC* call returns 0 on success and one of
 * the non-zero kAMD* / kAFC* codes below on failure (AMDeviceIsPaired
 * returns non-zero when paired; AMDeviceCopyValue returns a value or NULL).
 *
 * Threads: every call is thread-safe. The notification callback runs on a
 * thread of the library. Calls that need a lockdown session
 * (AMDeviceCopyValue, AMDeviceStartService, AMDeviceStartHouseArrestService,
 * AMDeviceLookupApplications) fail with kAMDSessionInactiveError outside
 * AMDeviceStartSession / AMDeviceStopSession. AFC calls on an opened
 * connection and AMDeviceUninstallApplication need no session.
 *
 * Device references (am_device*) stay valid for the life of the process;
 * calls on a detached device fail with kAMDDeviceDisconnectedError.
 *
 * Lists end with success and NULL: AFCDirectoryRead gives ".", "..", the
 * names in byte order, then *name = NULL; AFCKeyValueRead gives the pairs,
 * then *key = *value = NULL. The strings stay valid until the next read or
 * the close. Image format and simulator details: docs/device-image.md.
 */
#pragma once

#include <stdint.h>

#include "platform/api/CoreFoundationApi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct am_device am_device;
typedef struct am_device_notification am_device_notification;
typedef struct afc_connection afc_connection;
typedef struct afc_directory afc_directory;
typedef struct afc_dictionary afc_dictionary;
typedef uint64_t afc_file_ref;

/* Message codes of the notification record. */
enum {
    kAMDeviceConnected = 1,
    kAMDeviceDisconnected = 2,
    /* What reports devices (the system's usbmuxd) stopped answering, or
       answers again; dev is NULL. The subscription stays and follows it. */
    kAMDeviceServiceLost = 16,
    kAMDeviceServiceBack = 17
};

typedef struct am_device_notification_callback_info {
    am_device* dev;                       /* the device reference */
    unsigned int msg;                     /* one of the message codes above */
    am_device_notification* subscription; /* the handle the subscription returned */
} am_device_notification_callback_info;

typedef void (*am_device_notification_callback)(am_device_notification_callback_info* info, void* arg);
/* Progress of install/uninstall/transfer: a status dictionary and the context. */
typedef void (*am_device_progress_callback)(CFDictionaryRef status, void* context);

/* Result codes. */
enum {
    kAMDSuccess = 0,
    kAMDUndefinedError = (int)0xe8000001,
    kAMDBadHeaderError = (int)0xe8000002,
    kAMDNoResourcesError = (int)0xe8000003,
    kAMDReadError = (int)0xe8000004,
    kAMDWriteError = (int)0xe8000005,
    kAMDInvalidArgumentError = (int)0xe8000007,
    kAMDNotConnectedError = (int)0xe8000017,          /* no AMDeviceConnect */
    kAMDDeviceDisconnectedError = (int)0xe8000016,    /* device detached */
    kAMDPasswordProtectedError = (int)0xe8000025,     /* device locked */
    kAMDInvalidPairRecordError = (int)0xe800001f,     /* not paired */
    kAMDPairingDialogResponsePendingError = (int)0xe800001e, /* the device waits for the user's "Trust" */
    kAMDUserDeniedPairingError = (int)0xe8000096,     /* the user tapped "Don't Trust" */
    /* AMDeviceNotificationSubscribe: the subscription is made (and
       *notification set), but the service that reports the devices does
       not answer yet; devices are reported once it does. */
    kAMDMuxUnavailableError = (int)0xe8000041,
    kAMDSessionActiveError = (int)0xe800001d,
    kAMDSessionInactiveError = (int)0xe800001c,
    kAMDServiceProhibitedError = (int)0xe8000022,
    kAMDApplicationNotFoundError = (int)0xe8000028,
    kAMDUnsupportedError = (int)0xe8000012
};
enum {
    kAFCSuccess = 0,
    kAFCUnknownError = 1,
    kAFCInvalidArgument = 7,
    kAFCObjectNotFound = 8,
    kAFCObjectIsDirectory = 9,
    kAFCPermissionDenied = 10,
    kAFCNotConnected = 11,
    kAFCEndOfData = 14,
    kAFCObjectExists = 16,
    kAFCDirectoryNotEmpty = 33,
    kAFCIOError = 39
};

/* AFCFileRefOpen modes. */
enum {
    kAFCFileModeRead = 1,       /* existing file, read only */
    kAFCFileModeWrite = 2,      /* create or truncate, write */
    kAFCFileModeReadWrite = 3   /* create if missing, read and write, no truncation */
};
/* AFCLinkPath link types. */
enum { kAFCHardLink = 1, kAFCSymLink = 2 };

/* ---- The 39 entries, in binding order ---- */
typedef int (*AMDeviceNotificationSubscribe_t)(am_device_notification_callback callback, unsigned int unused0,
                                               unsigned int unused1, void* arg, am_device_notification** notification);
typedef int (*AMDeviceNotificationUnsubscribe_t)(am_device_notification* notification);
typedef int (*AMDeviceConnect_t)(am_device* device);
typedef int (*AMDeviceIsPaired_t)(am_device* device);
typedef int (*AMDevicePair_t)(am_device* device);
typedef int (*AMDeviceValidatePairing_t)(am_device* device);
typedef int (*AMDeviceStartSession_t)(am_device* device);
typedef CFTypeRef (*AMDeviceCopyValue_t)(am_device* device, CFStringRef domain, CFStringRef key);
typedef int (*AMDeviceStartService_t)(am_device* device, CFStringRef serviceName, int* socket, void* unused);
typedef int (*AMDeviceStopSession_t)(am_device* device);
typedef int (*AMDeviceRelease_t)(am_device* device);
/* The device's unique id as usbmuxd reported it (a new string, owned by the
 * caller; NULL for what is not a device record), asked of no phone: a
 * phone that does not trust the host yet can be named by it. The
 * libimobiledevice library only; the program does not bind it. */
typedef CFStringRef (*AMDeviceCopyDeviceIdentifier_t)(am_device* device);
typedef int (*AFCConnectionOpen_t)(int socket, unsigned int ioTimeout, afc_connection** connection);
typedef int (*AFCDeviceInfoOpen_t)(afc_connection* connection, afc_dictionary** info);
typedef int (*AFCDirectoryOpen_t)(afc_connection* connection, const char* path, afc_directory** dir);
typedef int (*AFCDirectoryRead_t)(afc_connection* connection, afc_directory* dir, char** name);
typedef int (*AFCDirectoryClose_t)(afc_connection* connection, afc_directory* dir);
typedef int (*AFCDirectoryCreate_t)(afc_connection* connection, const char* path);
typedef int (*AFCRemovePath_t)(afc_connection* connection, const char* path);
typedef int (*AFCRenamePath_t)(afc_connection* connection, const char* from, const char* to);
typedef int (*AFCLinkPath_t)(afc_connection* connection, long long linkType, const char* target, const char* linkName);
typedef int (*AFCFileRefOpen_t)(afc_connection* connection, const char* path, unsigned long long mode, afc_file_ref* ref);
typedef int (*AFCFileRefRead_t)(afc_connection* connection, afc_file_ref ref, void* buffer, unsigned int* length);
typedef int (*AFCFileRefWrite_t)(afc_connection* connection, afc_file_ref ref, const void* buffer, unsigned int length);
typedef int (*AFCFileRefSeek_t)(afc_connection* connection, afc_file_ref ref, long long offset, unsigned long long whence);
typedef int (*AFCFileRefTell_t)(afc_connection* connection, afc_file_ref ref, unsigned long long* offset);
typedef int (*AFCFileRefSetFileSize_t)(afc_connection* connection, afc_file_ref ref, unsigned long long size);
typedef int (*AFCFileRefLock_t)(afc_connection* connection, afc_file_ref ref, unsigned long long operation);
typedef int (*AFCFileRefUnlock_t)(afc_connection* connection, afc_file_ref ref);
typedef int (*AFCFileRefClose_t)(afc_connection* connection, afc_file_ref ref);
typedef int (*AFCFileInfoOpen_t)(afc_connection* connection, const char* path, afc_dictionary** info);
typedef int (*AFCKeyValueRead_t)(afc_dictionary* info, char** key, char** value);
typedef int (*AFCKeyValueClose_t)(afc_dictionary* info);
typedef int (*AFCConnectionClose_t)(afc_connection* connection);
typedef int (*AMDeviceDisconnect_t)(am_device* device);
typedef int (*AMDeviceLookupApplications_t)(am_device* device, CFDictionaryRef options, CFDictionaryRef* result);
typedef int (*AMDeviceStartHouseArrestService_t)(am_device* device, CFStringRef bundleId, CFDictionaryRef options,
                                                 int* socket, unsigned int* unused);
typedef int (*AMDeviceInstallApplication_t)(int socket, CFStringRef path, CFDictionaryRef options,
                                            am_device_progress_callback callback, void* context);
typedef int (*AMDeviceTransferApplication_t)(afc_connection* connection, CFStringRef path, CFDictionaryRef options,
                                             am_device_progress_callback callback, void* context);
typedef int (*AMDeviceUninstallApplication_t)(int socket, CFStringRef bundleId, CFDictionaryRef options,
                                              am_device_progress_callback callback, void* context);

/* ---- Past the 39: a listing whose entries carry their file information ----
 * The next entry of an opened listing, as AFCDirectoryRead gives it, and in
 * *info that entry's file information (the pairs AFCFileInfoOpen gives for
 * the folder's path + "/" + name), which the caller closes with
 * AFCKeyValueClose. *info is NULL for "." and "..", after the last entry, and
 * for an entry that has no information (gone since the listing, refused).
 * A failure of the connection is returned as AFCDirectoryRead returns it.
 * A library serves the information however its device allows: from the
 * listing itself where it can, else with one information request per entry.
 * The program binds it like the others and, where a library lacks it, asks
 * for each entry's information itself. */
typedef int (*AFCDirectoryReadWithInfo_t)(afc_connection* connection, afc_directory* dir, char** name,
                                          afc_dictionary** info);

/* ---- Diagnostic exports of the simulator (tests look them up with dlsym) ---- */
/* How many times a session was started while another session of the
 * process (on any device) was still open. */
typedef long (*TwSimSessionOverlapCount_t)(void);
/* Most sessions open at the same moment since the library was loaded. */
typedef long (*TwSimMaxOpenSessions_t)(void);
/* Runs one scan of the devices folder at once and delivers its
 * notifications before returning (on the calling thread). Returns the
 * number of attached devices. Tests use it instead of waiting. */
typedef int (*TwSimRescanNow_t)(void);
/* The image folder of a device reference ("" when unknown); the string
 * stays valid for the life of the process. */
typedef const char* (*TwSimDeviceImagePath_t)(am_device* device);

#if defined(TW_BUILDING_MOBILEDEVICE)
#define TW_MD_EXPORT __attribute__((visibility("default")))
TW_MD_EXPORT int AMDeviceNotificationSubscribe(am_device_notification_callback, unsigned int, unsigned int, void*,
                                               am_device_notification**);
TW_MD_EXPORT int AMDeviceNotificationUnsubscribe(am_device_notification*);
TW_MD_EXPORT int AMDeviceConnect(am_device*);
TW_MD_EXPORT int AMDeviceIsPaired(am_device*);
TW_MD_EXPORT int AMDevicePair(am_device*);
TW_MD_EXPORT int AMDeviceValidatePairing(am_device*);
TW_MD_EXPORT int AMDeviceStartSession(am_device*);
TW_MD_EXPORT CFTypeRef AMDeviceCopyValue(am_device*, CFStringRef, CFStringRef);
TW_MD_EXPORT int AMDeviceStartService(am_device*, CFStringRef, int*, void*);
TW_MD_EXPORT int AMDeviceStopSession(am_device*);
TW_MD_EXPORT int AMDeviceRelease(am_device*);
TW_MD_EXPORT CFStringRef AMDeviceCopyDeviceIdentifier(am_device*);
TW_MD_EXPORT int AFCConnectionOpen(int, unsigned int, afc_connection**);
TW_MD_EXPORT int AFCDeviceInfoOpen(afc_connection*, afc_dictionary**);
TW_MD_EXPORT int AFCDirectoryOpen(afc_connection*, const char*, afc_directory**);
TW_MD_EXPORT int AFCDirectoryRead(afc_connection*, afc_directory*, char**);
TW_MD_EXPORT int AFCDirectoryClose(afc_connection*, afc_directory*);
TW_MD_EXPORT int AFCDirectoryCreate(afc_connection*, const char*);
TW_MD_EXPORT int AFCRemovePath(afc_connection*, const char*);
TW_MD_EXPORT int AFCRenamePath(afc_connection*, const char*, const char*);
TW_MD_EXPORT int AFCLinkPath(afc_connection*, long long, const char*, const char*);
TW_MD_EXPORT int AFCFileRefOpen(afc_connection*, const char*, unsigned long long, afc_file_ref*);
TW_MD_EXPORT int AFCFileRefRead(afc_connection*, afc_file_ref, void*, unsigned int*);
TW_MD_EXPORT int AFCFileRefWrite(afc_connection*, afc_file_ref, const void*, unsigned int);
TW_MD_EXPORT int AFCFileRefSeek(afc_connection*, afc_file_ref, long long, unsigned long long);
TW_MD_EXPORT int AFCFileRefTell(afc_connection*, afc_file_ref, unsigned long long*);
TW_MD_EXPORT int AFCFileRefSetFileSize(afc_connection*, afc_file_ref, unsigned long long);
TW_MD_EXPORT int AFCFileRefLock(afc_connection*, afc_file_ref, unsigned long long);
TW_MD_EXPORT int AFCFileRefUnlock(afc_connection*, afc_file_ref);
TW_MD_EXPORT int AFCFileRefClose(afc_connection*, afc_file_ref);
TW_MD_EXPORT int AFCFileInfoOpen(afc_connection*, const char*, afc_dictionary**);
TW_MD_EXPORT int AFCKeyValueRead(afc_dictionary*, char**, char**);
TW_MD_EXPORT int AFCKeyValueClose(afc_dictionary*);
TW_MD_EXPORT int AFCConnectionClose(afc_connection*);
TW_MD_EXPORT int AMDeviceDisconnect(am_device*);
TW_MD_EXPORT int AMDeviceLookupApplications(am_device*, CFDictionaryRef, CFDictionaryRef*);
TW_MD_EXPORT int AMDeviceStartHouseArrestService(am_device*, CFStringRef, CFDictionaryRef, int*, unsigned int*);
TW_MD_EXPORT int AMDeviceInstallApplication(int, CFStringRef, CFDictionaryRef, am_device_progress_callback, void*);
TW_MD_EXPORT int AMDeviceTransferApplication(afc_connection*, CFStringRef, CFDictionaryRef, am_device_progress_callback,
                                             void*);
TW_MD_EXPORT int AMDeviceUninstallApplication(int, CFStringRef, CFDictionaryRef, am_device_progress_callback, void*);
TW_MD_EXPORT int AFCDirectoryReadWithInfo(afc_connection*, afc_directory*, char**, afc_dictionary**);
TW_MD_EXPORT long TwSimSessionOverlapCount(void);
TW_MD_EXPORT long TwSimMaxOpenSessions(void);
TW_MD_EXPORT int TwSimRescanNow(void);
TW_MD_EXPORT const char* TwSimDeviceImagePath(am_device*);
#ifdef __cplusplus
}  /* extern "C" */
#include <type_traits>
/* A library's definitions have exactly the types the program casts their
 * addresses to (each library defines all 39, and the listing with information). */
#define TW_MD_SAME_TYPE(name) static_assert(std::is_same<decltype(&name), name##_t>::value, #name);
TW_MD_SAME_TYPE(AMDeviceNotificationSubscribe)
TW_MD_SAME_TYPE(AMDeviceNotificationUnsubscribe)
TW_MD_SAME_TYPE(AMDeviceConnect)
TW_MD_SAME_TYPE(AMDeviceIsPaired)
TW_MD_SAME_TYPE(AMDevicePair)
TW_MD_SAME_TYPE(AMDeviceValidatePairing)
TW_MD_SAME_TYPE(AMDeviceStartSession)
TW_MD_SAME_TYPE(AMDeviceCopyValue)
TW_MD_SAME_TYPE(AMDeviceStartService)
TW_MD_SAME_TYPE(AMDeviceStopSession)
TW_MD_SAME_TYPE(AMDeviceRelease)
TW_MD_SAME_TYPE(AMDeviceCopyDeviceIdentifier)
TW_MD_SAME_TYPE(AFCConnectionOpen)
TW_MD_SAME_TYPE(AFCDeviceInfoOpen)
TW_MD_SAME_TYPE(AFCDirectoryOpen)
TW_MD_SAME_TYPE(AFCDirectoryRead)
TW_MD_SAME_TYPE(AFCDirectoryClose)
TW_MD_SAME_TYPE(AFCDirectoryCreate)
TW_MD_SAME_TYPE(AFCRemovePath)
TW_MD_SAME_TYPE(AFCRenamePath)
TW_MD_SAME_TYPE(AFCLinkPath)
TW_MD_SAME_TYPE(AFCFileRefOpen)
TW_MD_SAME_TYPE(AFCFileRefRead)
TW_MD_SAME_TYPE(AFCFileRefWrite)
TW_MD_SAME_TYPE(AFCFileRefSeek)
TW_MD_SAME_TYPE(AFCFileRefTell)
TW_MD_SAME_TYPE(AFCFileRefSetFileSize)
TW_MD_SAME_TYPE(AFCFileRefLock)
TW_MD_SAME_TYPE(AFCFileRefUnlock)
TW_MD_SAME_TYPE(AFCFileRefClose)
TW_MD_SAME_TYPE(AFCFileInfoOpen)
TW_MD_SAME_TYPE(AFCKeyValueRead)
TW_MD_SAME_TYPE(AFCKeyValueClose)
TW_MD_SAME_TYPE(AFCConnectionClose)
TW_MD_SAME_TYPE(AMDeviceDisconnect)
TW_MD_SAME_TYPE(AMDeviceLookupApplications)
TW_MD_SAME_TYPE(AMDeviceStartHouseArrestService)
TW_MD_SAME_TYPE(AMDeviceInstallApplication)
TW_MD_SAME_TYPE(AMDeviceTransferApplication)
TW_MD_SAME_TYPE(AMDeviceUninstallApplication)
TW_MD_SAME_TYPE(AFCDirectoryReadWithInfo)
extern "C" {
#endif
#endif

#ifdef __cplusplus
}
#endif
