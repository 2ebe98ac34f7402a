#!/usr/bin/env python3
"""Seeds for fuzz_attributed_body: attributed strings as a phone keeps a
message's words (message.attributedBody), written the way the message
reader reads them, and damaged and hostile ones.

Run from the repository's root: python3 tests/fuzz/make_attributed_body_corpus.py
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_attributed_body")

NEW, NIL, END = b"\x84", b"\x85", b"\x86"


def number(n):
    if -110 <= n <= 127:
        return struct.pack("<b", n)
    if -32768 <= n <= 32767:
        return b"\x81" + struct.pack("<h", n)
    return b"\x82" + struct.pack("<i", n)


def ref(n):
    return bytes([0x92 + n])


def text(s):
    return NEW + number(len(s)) + s


HEADER = b"\x04\x0bstreamtyped" + number(1000)


def attributed(words, mutable=True, declared=None, tail=True):
    """texts: @ 0, outer class 1, outer super 2, NSObject 3, string class 4,
    NSString 5, + 6; objects: outer 0, its classes 1 2 3, string 4, its
    classes 5 6."""
    data = words.encode("utf-8")
    outer = b"NSMutableAttributedString" if mutable else b"NSAttributedString"
    out = HEADER + text(b"@")
    out += NEW + NEW + text(outer) + number(0)
    if mutable:
        out += NEW + text(b"NSAttributedString") + number(0)
    else:
        out += NEW + text(b"NSObject") + number(0) + NIL
    if mutable:
        out += NEW + text(b"NSObject") + number(0) + NIL
    out += ref(0)  # "@"
    out += NEW
    if mutable:
        out += NEW + text(b"NSMutableString") + number(1) + NEW + text(b"NSString") + number(1) + ref(3)
    else:
        out += NEW + text(b"NSString") + number(1) + ref(2)
    out += text(b"+") + number(len(data) if declared is None else declared) + data + END
    if tail:
        # What follows the string (its attributes) is not read.
        out += text(b"iI") + number(1) + number(len(words)) + ref(0) + NEW + NEW + text(b"NSDictionary") + number(0)
        out += END + END
    return out


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    write("short.typedstream", attributed("Are we still on for lunch?"))
    write("plain_classes.typedstream", attributed("Hello there", mutable=False))
    write("emoji.typedstream", attributed("Ça va ? 😀👍🏽 à demain"))
    write("attachment.typedstream", attributed("\ufffc"))
    write("empty.typedstream", attributed(""))
    write("medium.typedstream", attributed("word " * 200))
    write("long.typedstream", attributed("Lorem ipsum dolor sit amet. " * 4000))
    full = attributed("Truncated in the middle of its words")
    write("truncated.typedstream", full[: len(full) - 30])
    write("declared_past_end.typedstream", attributed("short", declared=0x7FFFFFFF, tail=False))
    write("negative_length.typedstream", attributed("short", declared=-5, tail=False))
    # Classes without end: each new class's superclass a new class.
    chain = HEADER + text(b"@") + NEW + (NEW + text(b"C") + number(0)) * 20000 + NIL
    write("class_chain_20000.typedstream", chain)
    # Attributed strings inside attributed strings.
    nested = HEADER + text(b"@") + (NEW + NEW + text(b"NSAttributedString") + number(0) + NIL + text(b"@")) * 5000
    write("nested_5000.typedstream", nested)
    # A class that refers to an object, and one that refers past the table.
    write("class_is_object.typedstream", HEADER + text(b"@") + NEW + ref(0))
    write("reference_past_table.typedstream", HEADER + text(b"@") + NEW + b"\xff")
    write("keyed_archive.bplist", b"bplist00" + bytes(range(64)))


if __name__ == "__main__":
    main()
