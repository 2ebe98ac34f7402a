#!/usr/bin/env python3
"""Writes the seeds of wide shapes to the property-list corpora: a binary
array of 65,000 integers and one of 65,000 references to one string (a
phone's reply as wide as its bounds let it be), and XML lists whose
elements carry attributes (64,000 on a dictionary, 64,000 on the list
itself, and the one version="1.0" of a real list), for every reader of
the backup target (its first byte chooses: 0 a backup's own list, 3 the
window's Info.plist, 4 the books' purchase list, with a small real one)
and for the restore list's target; and lists of character references,
which libplist unescapes by moving the rest of their value for each: as
many as a reply may hold, and a phone's name of 262,000 "<"."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
HEAD = (b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
        b'"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n')


def write(target, name, data):
    with open(os.path.join(HERE, target, name), "wb") as f:
        f.write(data)


def binary(objects, top=0):
    """A binary list from its encoded objects, 4-byte offsets and references."""
    out = b"bplist00"
    offsets = []
    for o in objects:
        offsets.append(len(out))
        out += o
    table = len(out)
    out += b"".join(struct.pack(">I", o) for o in offsets)
    return out + b"\0" * 6 + bytes([4, 4]) + struct.pack(">QQQ", len(objects), top, table)


def array(refs):
    return b"\xaf\x12" + struct.pack(">I", len(refs)) + b"".join(struct.pack(">I", r) for r in refs)


def wide_integers(n):
    return binary([array(range(1, n + 1))] + [b"\x12" + struct.pack(">I", i) for i in range(n)])


def wide_references(n):
    return binary([array([1] * n), b"\x56shared"])


def attributes(n, on_plist):
    names = b"".join(b' a%d=""' % i for i in range(n))
    if on_plist:
        return b"<plist" + names + b"><dict/></plist>\n"
    return HEAD + b"<dict" + names + b"/></plist>\n"


REAL = HEAD + b"<dict>\n\t<key>Version</key>\n\t<string>3.3</string>\n</dict>\n</plist>\n"

for target in ("fuzz_plist", "fuzz_replies"):
    write(target, "wide_integers_65000.bplist", wide_integers(65000))
    write(target, "wide_references_65000.bplist", wide_references(65000))
for target, lead, prefix in (("fuzz_plist", b"", ""), ("fuzz_backup_plists", b"\0", ""),
                             ("fuzz_backup_plists", b"\3", "info_"), ("fuzz_backup_plists", b"\4", "books_")):
    write(target, prefix + "attributes_64000.plist", lead + attributes(64000, False))
    if not prefix:
        write(target, "list_attributes_64000.plist", lead + attributes(64000, True))
    write(target, prefix + "version_attribute.plist", lead + REAL)


def pairs(entries):
    return b"".join(b"\t\t\t<key>%s</key>\n\t\t\t<string>%s</string>\n" % (k, v) for k, v in entries)


BOOKS = HEAD + b"<dict>\n\t<key>Books</key>\n\t<array>\n" + b"".join(
    b"\t\t<dict>\n" + pairs([(b"Artist", b"Author"), (b"Name", b"Book %d" % i), (b"Genre", b"Fiction"),
                             (b"Path", b"%016X.epub" % i)]) + b"\t\t</dict>\n" for i in range(3)) + \
    b"\t</array>\n</dict>\n</plist>\n"
write("fuzz_backup_plists", "books_purchases.plist", b"\4" + BOOKS)
write("fuzz_restore_list", "attributes_64000.plist", attributes(64000, False))


def references(values, each):
    """An XML array of values strings of each references ("&lt;")."""
    return HEAD + b"<array>\n" + (b"\t<string>" + b"&lt;" * each + b"</string>\n") * values + b"</array>\n</plist>\n"


for target, lead in (("fuzz_plist", b""), ("fuzz_replies", b""), ("fuzz_backup_plists", b"\0"),
                     ("fuzz_backup_plists", b"\3")):
    prefix = "info_" if lead == b"\3" else ""
    write(target, prefix + "references_65536.plist", lead + references(1024, 64))
write("fuzz_replies", "device_name_262000_references.plist",
      HEAD + b"<dict>\n\t<key>DeviceName</key>\n\t<string>" + b"&lt;" * 262000 + b"</string>\n</dict>\n</plist>\n")
write("fuzz_restore_list", "references_in_names.plist", HEAD + b"<dict>\n\t<key>Remove</key>\n\t<array/>\n"
      b"\t<key>Write</key>\n\t<array>\n" + b"".join(
          b"\t\t<dict>\n" + pairs([(b"Domain", b"HomeDomain"), (b"RelativePath", b"Library/Tom &amp; Jerry/&lt;%d&gt;.db" % i)])
          + b"\t\t\t<key>Digest</key>\n\t\t\t<data>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</data>\n\t\t</dict>\n" for i in range(3))
      + b"\t</array>\n</dict>\n</plist>\n")
