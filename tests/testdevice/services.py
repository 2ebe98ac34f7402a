"""The services lockdown can start, by name.

Each value is a function that serves one host connection (a
framing.ServiceConnection, whose .device is the Device it belongs to) and
returns when the host or the device ends it. A further service plugs in
here: write its module with a serve(conn) function and add its name below.
Names missing here are answered "InvalidService" (com.apple.afc2 among
them: the test devices are not jailbroken).
"""

import afc
import house_arrest
import installation_proxy
import mobilebackup2
import notification_proxy

SERVICES = {
    "com.apple.afc": afc.serve_media,
    "com.apple.mobile.house_arrest": house_arrest.serve,
    "com.apple.mobile.installation_proxy": installation_proxy.serve,
    "com.apple.mobilebackup2": mobilebackup2.serve,
    "com.apple.mobile.notification_proxy": notification_proxy.serve,
}
