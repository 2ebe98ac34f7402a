#!/usr/bin/python3
"""Reads vCard files with a strict vCard 3.0 reader (python3-vobject, with
validation) and prints, as JSON, what each holds and what is wrong with it.

Beyond the reader's own checks: every line ends with CR LF (the last one
too), no line holds more than 75 octets, the card says VERSION:3.0, and N and
FN are there.
"""
import base64
import json
import sys

import vobject


def check(path):
    with open(path, "rb") as f:
        data = f.read()
    result = {"file": path, "problems": []}
    problems = result["problems"]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        problems.append("not UTF-8")
        return result
    if not text.endswith("\r\n"):
        problems.append("the last line does not end with CR LF")
    lines = text.split("\r\n")[:-1]
    if any("\r" in line or "\n" in line for line in lines):
        problems.append("a line break that is not CR LF")
    if any(len(line.encode("utf-8")) > 75 for line in lines):
        problems.append("a line longer than 75 octets")
    try:
        cards = list(vobject.readComponents(text, validate=True))
    except Exception as err:  # the reader's own complaint
        problems.append("reader: %s" % err)
        return result
    if len(cards) != 1:
        problems.append("%d cards" % len(cards))
        return result
    card = cards[0]
    if card.name != "VCARD" or card.contents.get("version", [None])[0] is None \
            or card.version.value != "3.0":
        problems.append("not a vCard 3.0")
    if "n" not in card.contents or "fn" not in card.contents:
        problems.append("no N or FN")
        return result
    n = card.n.value
    result.update({
        "fn": card.fn.value,
        "family": n.family,
        "given": n.given,
        "org": card.org.value if "org" in card.contents else [],
        "title": card.title.value if "title" in card.contents else "",
        "tel": [t.value for t in card.contents.get("tel", [])],
        "email": [e.value for e in card.contents.get("email", [])],
        "note": card.note.value if "note" in card.contents else "",
    })
    if "photo" in card.contents:
        photo = card.photo
        value = photo.value if isinstance(photo.value, bytes) else photo.value.encode("latin-1")
        result["photo"] = base64.b64encode(value).decode("ascii")
        result["photo_type"] = ",".join(photo.params.get("TYPE", []))
    return result


print(json.dumps([check(path) for path in sys.argv[1:]]))
