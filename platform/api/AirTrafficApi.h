/*
 * Our AirTraffic host library (libAirTrafficHost.so). The simulated devices
 * have no sync service that talks: a connection can be created and
 * destroyed, and reading a message gives NULL at once (no messages), so a
 * reader thread ends cleanly. The program dlopen()s the library and casts
 * dlsym() addresses to the <Name>_t typedefs.
 */
#pragma once

#include "platform/api/CoreFoundationApi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ATHostConnectionRef;

/* ---- The 14 entries, in binding order ---- */
typedef ATHostConnectionRef (*ATHostConnectionCreateWithLibrary_t)(CFStringRef libraryId, CFStringRef deviceId,
                                                                   unsigned int unused);
typedef ATHostConnectionRef (*ATHostConnectionCreate_t)(CFStringRef libraryId, CFStringRef deviceId, unsigned int unused);
typedef int (*ATHostConnectionDestroy_t)(ATHostConnectionRef connection);
typedef ATHostConnectionRef (*ATHostConnectionRetain_t)(ATHostConnectionRef connection);
typedef void (*ATHostConnectionRelease_t)(ATHostConnectionRef connection);
typedef int (*ATHostConnectionInvalidate_t)(ATHostConnectionRef connection);
/* A new message dictionary ("Command", "Params", "Session") owned by the
 * caller, or NULL when there is none. */
typedef CFDictionaryRef (*ATHostConnectionReadMessage_t)(ATHostConnectionRef connection);
typedef CFStringRef (*ATCFMessageGetName_t)(CFDictionaryRef message);
typedef int (*ATCFMessageGetSessionNumber_t)(CFDictionaryRef message);
typedef CFTypeRef (*ATCFMessageGetParam_t)(CFDictionaryRef message, CFStringRef name);
typedef int (*ATHostConnectionSendSyncRequest_t)(ATHostConnectionRef connection, CFArrayRef dataClasses,
                                                 CFDictionaryRef anchors, CFDictionaryRef hostInfo);
typedef int (*ATHostConnectionSendMetadataSyncFinished_t)(ATHostConnectionRef connection, CFDictionaryRef syncTypes,
                                                          CFDictionaryRef anchors);
typedef int (*ATHostConnectionSendFileProgress_t)(ATHostConnectionRef connection, CFStringRef dataClass,
                                                  CFStringRef assetId, double progress, int unused0, int unused1);
typedef int (*ATHostConnectionSendAssetCompleted_t)(ATHostConnectionRef connection, CFStringRef dataClass,
                                                    CFStringRef assetId, CFStringRef path);

#if defined(TW_BUILDING_AIRTRAFFIC)
#define TW_AT_EXPORT __attribute__((visibility("default")))
TW_AT_EXPORT ATHostConnectionRef ATHostConnectionCreateWithLibrary(CFStringRef, CFStringRef, unsigned int);
TW_AT_EXPORT ATHostConnectionRef ATHostConnectionCreate(CFStringRef, CFStringRef, unsigned int);
TW_AT_EXPORT int ATHostConnectionDestroy(ATHostConnectionRef);
TW_AT_EXPORT ATHostConnectionRef ATHostConnectionRetain(ATHostConnectionRef);
TW_AT_EXPORT void ATHostConnectionRelease(ATHostConnectionRef);
TW_AT_EXPORT int ATHostConnectionInvalidate(ATHostConnectionRef);
TW_AT_EXPORT CFDictionaryRef ATHostConnectionReadMessage(ATHostConnectionRef);
TW_AT_EXPORT CFStringRef ATCFMessageGetName(CFDictionaryRef);
TW_AT_EXPORT int ATCFMessageGetSessionNumber(CFDictionaryRef);
TW_AT_EXPORT CFTypeRef ATCFMessageGetParam(CFDictionaryRef, CFStringRef);
TW_AT_EXPORT int ATHostConnectionSendSyncRequest(ATHostConnectionRef, CFArrayRef, CFDictionaryRef, CFDictionaryRef);
TW_AT_EXPORT int ATHostConnectionSendMetadataSyncFinished(ATHostConnectionRef, CFDictionaryRef, CFDictionaryRef);
TW_AT_EXPORT int ATHostConnectionSendFileProgress(ATHostConnectionRef, CFStringRef, CFStringRef, double, int, int);
TW_AT_EXPORT int ATHostConnectionSendAssetCompleted(ATHostConnectionRef, CFStringRef, CFStringRef, CFStringRef);
#endif

#ifdef __cplusplus
}
#endif
