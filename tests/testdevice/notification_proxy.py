"""The notification proxy: a host observes and posts the device's
notifications. Nothing on a test device posts one by itself, so observing
only records the names; "Shutdown" is answered with "ProxyDeath", after
which the device ends the connection.
"""


def serve(conn):
    observed = set()
    while True:
        message = conn.recv_plist()
        if not isinstance(message, dict):
            return
        command, name = message.get("Command"), message.get("Name")
        if command == "ObserveNotification" and isinstance(name, str):
            observed.add(name)
        elif command == "PostNotification" and isinstance(name, str):
            if name in observed:
                conn.send_plist({"Command": "RelayNotification", "Name": name})
        elif command == "Shutdown":
            conn.send_plist({"Command": "ProxyDeath"})
            return
