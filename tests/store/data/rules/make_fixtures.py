#!/usr/bin/env python3
"""Builds the rules.dat fixtures straight from the record layout, independent
of the program's writer. Run from this folder; the outputs are committed."""
import struct

TEXT, BYTE, INT = "text", "byte", "int32"
LAYOUT = [
    ("Name", TEXT), ("Enabled", BYTE), ("AnyCondition", BYTE),
    ("FromAddresses", TEXT), ("FromNegate", BYTE), ("FromAny", BYTE),
    ("ToAddresses", TEXT), ("ToNegate", BYTE), ("ToAny", BYTE),
    ("SubjectWords", TEXT), ("SubjectNegate", BYTE), ("SubjectAny", BYTE),
    ("TextWords", TEXT), ("TextNegate", BYTE), ("TextAny", BYTE),
    ("Account", TEXT), ("SizeKB", INT),
    ("Extensions", TEXT), ("ExtNegate", BYTE), ("ExtAny", BYTE),
    ("Reserved", BYTE), ("Category", BYTE), ("MarkChosen", BYTE),
    ("MarkAsSpam", BYTE), ("AddSenderFlag", BYTE),
    ("ReplyMessage", TEXT), ("ReplyTo", BYTE), ("Reserved2", BYTE),
    ("HeaderName", TEXT), ("HeaderText", TEXT), ("HeaderEquals", BYTE),
    ("Colour", TEXT),
]


def record(r):
    out = b""
    for name, kind in LAYOUT:
        v = r[name]
        if kind == TEXT:
            out += struct.pack("<H", len(v)) + v
        elif kind == BYTE:
            out += struct.pack("<B", v)
        else:
            out += struct.pack("<i", v)
    out += bytes(r["Conditions"]) + bytes(r["Actions"])
    return out


def check_value(b):
    s = len(b) % 2
    i = 0
    while i + 1 < len(b):
        s = (s + b[i] + 256 * b[i + 1]) & 0xFFFFFFFF
        i += 2
    if i < len(b):
        s = (s + b[i]) & 0xFFFFFFFF
    s = (s >> 16) + (s & 0xFFFF)
    s = s + (s >> 16)
    return ~s & 0xFFFF


def stamp(content):
    c = check_value(content)
    if c in (0, 0xFFFF):
        return content
    return content + struct.pack("<H", c)


RULES = [
    dict(Name="Банк".encode("cp1251"), Enabled=1, AnyCondition=0,
         FromAddresses=b"*@bank.example\r\nnews@bank.example\r\n", FromNegate=1, FromAny=1,
         ToAddresses=b"me@example.ru\r\n", ToNegate=0, ToAny=1,
         SubjectWords="выписка\r\nstatement\r\n".encode("cp1251"), SubjectNegate=1, SubjectAny=0,
         TextWords=b"", TextNegate=0, TextAny=0,
         Account="Почта".encode("cp1251"), SizeKB=150,
         Extensions=b".exe\r\n.scr\r\n", ExtNegate=1, ExtAny=1,
         Reserved=7, Category=2, MarkChosen=1, MarkAsSpam=0, AddSenderFlag=1,
         ReplyMessage=b"Thank you.\r\nBye", ReplyTo=1, Reserved2=9,
         HeaderName=b"X-Mailer", HeaderText=b"Bulk 1.0", HeaderEquals=0,
         Colour=b"255",
         Conditions=[1, 1, 1, 0, 1, 1, 1, 0, 1, 1], Actions=[1, 0, 1, 0, 1]),
    dict(Name=b"", Enabled=0, AnyCondition=1,
         FromAddresses=b"", FromNegate=0, FromAny=0,
         ToAddresses=b"", ToNegate=1, ToAny=0,
         SubjectWords=b"", SubjectNegate=0, SubjectAny=1,
         TextWords=b"viagra\r\ncasino*\r\n", TextNegate=0, TextAny=1,
         Account=b"", SizeKB=-1,
         Extensions=b"", ExtNegate=0, ExtAny=0,
         Reserved=0, Category=255, MarkChosen=1, MarkAsSpam=1, AddSenderFlag=0,
         ReplyMessage=b"", ReplyTo=0, Reserved2=0,
         HeaderName=b"", HeaderText=b"", HeaderEquals=1,
         Colour=b"",
         Conditions=[0, 0, 0, 1, 0, 0, 0, 1, 0, 0], Actions=[1, 0, 0, 1, 0]),
    dict(Name=b"Third", Enabled=1, AnyCondition=0,
         FromAddresses=b"a@b.c\r\n", FromNegate=0, FromAny=0,
         ToAddresses=b"", ToNegate=0, ToAny=0,
         SubjectWords=b"", SubjectNegate=0, SubjectAny=0,
         TextWords=b"", TextNegate=0, TextAny=0,
         Account=b"", SizeKB=0x12345678,
         Extensions=b"", ExtNegate=0, ExtAny=0,
         Reserved=255, Category=0, MarkChosen=0, MarkAsSpam=0, AddSenderFlag=1,
         ReplyMessage=b"", ReplyTo=0, Reserved2=128,
         HeaderName=b"X-Priority", HeaderText=b"1", HeaderEquals=1,
         Colour=b"16711680",
         Conditions=[1, 0, 0, 0, 0, 0, 0, 0, 0, 1], Actions=[0, 1, 0, 0, 1]),
]


def main():
    records = [record(r) for r in RULES]
    content = struct.pack("<i", len(records)) + b"".join(records)
    open("three_rules.dat", "wb").write(stamp(content))
    # Cut in the middle of the second record, as a crash or a short copy
    # leaves it (no trailer).
    cut = 4 + len(records[0]) + len(records[1]) // 2
    open("cut_second.dat", "wb").write(content[:cut])
    # A text whose bytes hold a NUL: the text ends there. Bytes after the
    # last record (beyond the count) are ignored.
    r = dict(RULES[2])
    r["Name"] = b"Before\x00after"
    open("nul_text.dat", "wb").write(struct.pack("<i", 1) + record(r) + b"junk")


if __name__ == "__main__":
    main()
