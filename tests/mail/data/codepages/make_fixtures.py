#!/usr/bin/env python3
# Writes the code-page fixtures with Python's own codecs, so the tests compare
# the program's tables against an independent source. Run once from this
# folder; the outputs are committed.

SENTENCE = ("Съешь же еще этих мягких французских булок, да выпей чаю. "
            "Широкая электрификация южных губерний даст мощный толчок "
            "подъему сельского хозяйства.\r\n")
UKRAINIAN = "Чуєш їх, доцю, га? Кумедна ж ти, прощайся без ґольфів! Ґава, Єва, Їжак, Іван.\r\n"
BOX = ("╔════════════════╗\r\n"
       "║ Отчет за месяц ║\r\n"
       "╟────────┬───────╢\r\n"
       "│ Приход │ Расход│\r\n"
       "├────────┼───────┤\r\n"
       "│ 100 руб│ 50 руб│ ░▒▓█ ■ √9 ∙ № ¤ ° · ё Ё\r\n"
       "╚════════╧═══════╝\r\n"
       "Итоговая сумма будет перечислена на счет организации после проверки.\r\n")

# Look-alikes for the IBM866 characters Windows-1251 lacks (source byte ->
# Windows-1251 byte); the no-break space becomes a plain space.
IBM866_LOOKALIKES = {
    0xB0: 0x2D, 0xB1: 0x2D, 0xB2: 0x2D, 0xB3: 0xA6, 0xB4: 0x2B, 0xB5: 0xA6, 0xB6: 0xA6, 0xB7: 0xAC,
    0xB8: 0xAC, 0xB9: 0xA6, 0xBA: 0xA6, 0xBB: 0xAC, 0xBC: 0x2D, 0xBD: 0x2D, 0xBE: 0x2D, 0xBF: 0xAC,
    0xC0: 0x4C, 0xC1: 0x2B, 0xC2: 0x54, 0xC3: 0x2B, 0xC4: 0x2D, 0xC5: 0x2B, 0xC6: 0xA6, 0xC7: 0xA6,
    0xC8: 0x4C, 0xC9: 0xE3, 0xCA: 0xA6, 0xCB: 0x54, 0xCC: 0xA6, 0xCD: 0x3D, 0xCE: 0x2B, 0xCF: 0xA6,
    0xD0: 0xA6, 0xD1: 0x54, 0xD2: 0x54, 0xD3: 0x4C, 0xD4: 0x4C, 0xD5: 0x2D, 0xD6: 0xE3, 0xD7: 0x2B,
    0xD8: 0x2B, 0xD9: 0x2D, 0xDA: 0x2D, 0xDB: 0x2D, 0xDC: 0x2D, 0xDD: 0xA6, 0xDE: 0xA6, 0xDF: 0x2D,
    0xF9: 0x95, 0xFB: 0x76, 0xFE: 0xA6, 0xFF: 0x20,
}


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


def full_table(codec, skip):
    """Lines "SRC DST" (hex) for every byte 0x80..0xFF whose character
    Windows-1251 has, except the bytes in `skip` (the no-break space, which
    the program maps to a plain space)."""
    lines = []
    for b in range(0x80, 0x100):
        if b in skip:
            continue
        ch = bytes([b]).decode(codec)
        try:
            w = ch.encode("cp1251")[0]
        except UnicodeEncodeError:
            continue
        lines.append("%02X %02X  # U+%04X" % (b, w, ord(ch)))
    return ("\n".join(lines) + "\n").encode("ascii")


def main():
    for suffix, codec in (("cp1251", "cp1251"), ("koi8-r", "koi8_r"), ("iso-8859-5", "iso8859_5"),
                          ("ibm866", "cp866"), ("koi8-u", "koi8_u"), ("utf-8", "utf-8")):
        write("sentence." + suffix, SENTENCE.encode(codec))
    write("ukrainian.cp1251", UKRAINIAN.encode("cp1251"))
    write("ukrainian.koi8-u", UKRAINIAN.encode("koi8_u"))
    write("ukrainian.utf-8", UKRAINIAN.encode("utf-8"))

    dos = BOX.encode("cp866")
    expected = bytearray()
    for b in dos:
        if b in IBM866_LOOKALIKES:
            expected.append(IBM866_LOOKALIKES[b])
        else:
            expected += bytes([b]).decode("cp866").encode("cp1251")
    write("box.ibm866", dos)
    write("box.expected.cp1251", bytes(expected))

    write("ibm866_to_cp1251.txt", full_table("cp866", {0xFF}))
    write("koi8-u_to_cp1251.txt", full_table("koi8_u", {0x9A}))

    # The four letter alphabets, А а Б б … Я я, one line each.
    letters = []
    for k in range(32):
        letters += [chr(0x410 + k), chr(0x430 + k)]
    rows = []
    for codec in ("cp1251", "koi8_r", "iso8859_5"):
        # The Windows-1251 image of the character the code page places at
        # each Windows-1251 letter code.
        row = [bytes([ch.encode("cp1251")[0]]).decode(codec).encode("cp1251")[0] for ch in letters]
        rows.append(" ".join("%02X" % b for b in row))
    rows.append(" ".join("%02X" % ch.encode("cp866")[0] for ch in letters))
    write("alphabets.txt", ("\n".join(rows) + "\n").encode("ascii"))


if __name__ == "__main__":
    main()
