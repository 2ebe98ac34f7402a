"""House arrest: "VendContainer" (or "VendDocuments") for a bundle id
turns the connection into AFC on that app's container (or its Documents).
"""

import os

import afc


def serve(conn):
    message = conn.recv_plist()
    if not isinstance(message, dict):
        return
    command, bundle_id = message.get("Command"), message.get("Identifier")
    settings = conn.device.settings()
    if settings is not None and "house_arrest" in settings.deep_replies:
        conn.send_deep({"Status": "Complete"}, "Detail", settings.deep_levels)
        return
    if command not in ("VendContainer", "VendDocuments"):
        conn.send_plist({"Error": "InvalidCommand"})
        return
    app = conn.device.image.app_dir(bundle_id)
    if app is None:
        conn.send_plist({"Error": "ApplicationLookupFailed"})
        return
    root = os.path.join(app, "container")
    if command == "VendDocuments":
        root = os.path.join(root, "Documents")
    try:
        os.makedirs(root, exist_ok=True)
    except OSError:
        conn.send_plist({"Error": "ApplicationLookupFailed"})
        return
    if os.path.islink(root) or not os.path.isdir(root):
        conn.send_plist({"Error": "ApplicationLookupFailed"})
        return
    conn.send_plist({"Status": "Complete"})
    afc.serve(conn, root)
