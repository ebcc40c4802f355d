#!/usr/bin/env python3
"""Builds the account file fixtures from the record layout, independently of
the program's writer. Run from this folder; the outputs are committed."""
import struct

def check_value(data: bytes) -> int:
    s = len(data) % 2
    i = 0
    while i + 1 < len(data):
        s = (s + data[i] + 256 * data[i + 1]) & 0xFFFFFFFF
        i += 2
    if i < len(data):
        s = (s + data[i]) & 0xFFFFFFFF
    s = (s >> 16) + (s & 0xFFFF)
    s = s + (s >> 16)
    return ~s & 0xFFFF

def put_string(rec: bytearray, offset: int, width: int, text: bytes):
    assert len(text) <= width
    rec[offset] = len(text)
    rec[offset + 1:offset + 1 + len(text)] = text

ACCOUNTS = [
    dict(Name="Почта".encode("cp1251"), Checked=1, Server=b"pop.example.org", Port=110,
         UserName=b"ivan", Password=b"secret1", LastSeen=6699, IMAP=0, Security=0,
         AnalisCount=3, BackUpEvery=10, BackUpDate=b"15.12.2026 10:00:00", UseSMTP=1,
         SMTPServer=b"smtp.example.org", SMTPPort=25, SMTPAuthAsPOP3=1,
         SMTPUserName=b"ivan.s", SMTPPassword=b"smtppw", SMTPSecurity=0),
    dict(Name=b"Work", Checked=0, Server=b"imap.example.com", Port=993,
         UserName=b"w@example.com", Password=b"", LastSeen=-5, IMAP=1, Security=1,
         AnalisCount=65535, BackUpEvery=20, BackUpDate=b"-", UseSMTP=0,
         SMTPServer=b"", SMTPPort=465, SMTPAuthAsPOP3=0,
         SMTPUserName=b"", SMTPPassword=b"", SMTPSecurity=2),
]

def record708(a) -> bytes:
    r = bytearray(708)
    put_string(r, 0, 255, a["Name"])
    r[256] = a["Checked"]
    put_string(r, 257, 100, a["Server"])
    struct.pack_into("<H", r, 358, a["Port"])
    put_string(r, 360, 50, a["UserName"])
    put_string(r, 411, 50, a["Password"])
    struct.pack_into("<i", r, 464, a["LastSeen"])
    r[468] = a["IMAP"]
    r[469] = a["Security"]
    struct.pack_into("<H", r, 470, a["AnalisCount"])
    struct.pack_into("<H", r, 472, a["BackUpEvery"])
    put_string(r, 474, 25, a["BackUpDate"])
    r[500] = a["UseSMTP"]
    put_string(r, 501, 100, a["SMTPServer"])
    struct.pack_into("<H", r, 602, a["SMTPPort"])
    r[604] = a["SMTPAuthAsPOP3"]
    put_string(r, 605, 50, a["SMTPUserName"])
    put_string(r, 656, 50, a["SMTPPassword"])
    r[707] = a["SMTPSecurity"]
    return bytes(r)

def record670(a) -> bytes:
    r = bytearray(670)
    put_string(r, 0, 255, a["Name"])
    r[256] = a["Checked"]
    put_string(r, 257, 100, a["Server"])
    struct.pack_into("<H", r, 358, a["Port"])
    put_string(r, 360, 50, a["UserName"])
    put_string(r, 411, 50, a["Password"])
    r[462] = a["UseSMTP"]
    put_string(r, 463, 100, a["SMTPServer"])
    struct.pack_into("<H", r, 564, a["SMTPPort"])
    r[566] = a["SMTPAuthAsPOP3"]
    put_string(r, 567, 50, a["SMTPUserName"])
    put_string(r, 618, 50, a["SMTPPassword"])
    return bytes(r)

body = b"".join(record708(a) for a in ACCOUNTS)
c = check_value(body)
assert c not in (0, 0xFFFF)
with open("accounts708.dat", "wb") as f:
    f.write(body + struct.pack("<H", c))
with open("accounts670.dat", "wb") as f:
    f.write(b"".join(record670(a) for a in ACCOUNTS))
