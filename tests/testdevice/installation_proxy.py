"""The installation proxy: "Browse" lists the image's apps with the asked
attributes (in pages, as a device does), "Lookup" answers by bundle id,
"Uninstall" removes apps/<bundle id>/ with its container. "Install" is
refused: test devices do not unpack app packages.
"""

import os
import shutil

import images

PAGE = 8  # apps per browse answer


def _attributes(image, bundle_id, wanted):
    attrs = image.app_attributes(bundle_id)
    if attrs is None:
        return None
    out = {k: v for k, v in attrs.items() if wanted is None or k in wanted}
    if wanted is None or "CFBundleIdentifier" in wanted:
        out["CFBundleIdentifier"] = bundle_id
    if (wanted is None or "DynamicDiskUsage" in wanted) and "DynamicDiskUsage" not in attrs:
        # Not recorded in the image: the container's current size.
        out["DynamicDiskUsage"] = images.tree_size(os.path.join(image.path, "apps", bundle_id, "container"))
    return attrs, out


def _apps(image, options):
    options = options if isinstance(options, dict) else {}
    wanted = options.get("ReturnAttributes")
    wanted = {w for w in wanted if isinstance(w, str)} if isinstance(wanted, list) else None
    kind = options.get("ApplicationType")
    kind = kind if isinstance(kind, str) and kind else "Any"
    apps = []
    for bundle_id in image.app_ids():
        found = _attributes(image, bundle_id, wanted)
        if found is None:
            continue
        attrs, out = found
        if kind != "Any" and attrs.get("ApplicationType") != kind:
            continue
        apps.append((bundle_id, out))
    return apps


def serve(conn):
    image = conn.device.image
    while True:
        message = conn.recv_plist()
        if not isinstance(message, dict):
            return
        command = message.get("Command")
        settings = conn.device.settings()
        if command == "Browse" and settings is not None and "installation_proxy" in settings.deep_replies:
            conn.send_deep({"Status": "BrowsingApplications"}, "CurrentList", settings.deep_levels)
            conn.send_plist({"Status": "Complete"})
        elif command == "Browse":
            apps = [out for _, out in _apps(image, message.get("ClientOptions"))]
            for index in range(0, len(apps), PAGE):
                page = apps[index:index + PAGE]
                conn.send_plist({"Status": "BrowsingApplications", "CurrentIndex": index, "CurrentAmount": len(page),
                                 "Total": len(apps), "CurrentList": page})
            conn.send_plist({"Status": "Complete"})
        elif command == "Lookup":
            options = message.get("ClientOptions")
            ids = options.get("BundleIDs") if isinstance(options, dict) else None
            found = {bid: out for bid, out in _apps(image, options) if not isinstance(ids, list) or bid in ids}
            conn.send_plist({"LookupResult": found, "Status": "Complete"})
        elif command == "Uninstall":
            bundle_id = message.get("ApplicationIdentifier")
            folder = image.app_dir(bundle_id)
            if folder is None:
                conn.send_plist({"Error": "APIInternalError", "ErrorDescription": "no such application"})
            elif settings is not None and bundle_id in settings.fail_uninstall:
                conn.send_plist({"Error": "UninstallProhibited", "ErrorDescription": "refused by the device"})
            else:
                conn.send_plist({"Status": "RemovingApplication", "PercentComplete": 50})
                try:
                    shutil.rmtree(folder)  # removes links themselves, never what they point at
                except OSError:
                    conn.send_plist({"Error": "APIInternalError", "ErrorDescription": "removal failed"})
                    continue
                conn.send_plist({"Status": "Complete"})
        elif command == "Install":
            conn.send_plist({"Error": "InstallProhibited", "ErrorDescription": "test devices install nothing"})
        else:
            conn.send_plist({"Error": "UnknownCommand"})
