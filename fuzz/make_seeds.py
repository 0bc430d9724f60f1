#!/usr/bin/env python3
"""Writes the seed packages of fuzz/corpus_package and the seed projects of fuzz/corpus_project: small valid
ones and hostile ones (declared sizes far beyond the data, inflation bombs, huge question counts, many questions
around one shared text, many entries). The packages are not encrypted, which the reader accepts."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def raw_deflate(data, level=9):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def package(entries, comment=b"T:RTF"):
    """entries: (name, data, method, declared size or None, crc or None, zip64)"""
    out, central = b"", b""
    for name, data, method, declared, crc, zip64 in entries:
        body = raw_deflate(data) if method == 8 else data
        size = len(data) if declared is None else declared
        crc = zlib.crc32(data) if crc is None else crc
        offset = len(out)
        if zip64:
            extra = struct.pack("<HHQQ", 1, 16, size, len(body))
            local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0, 0x21, crc, 0xFFFFFFFF,
                                0xFFFFFFFF, len(name), len(extra)) + name + extra
            cextra = struct.pack("<HHQQQ", 1, 24, size, len(body), offset)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, method, 0, 0x21, crc,
                                   0xFFFFFFFF, 0xFFFFFFFF, len(name), len(cextra), 0, 0, 0, 0,
                                   0xFFFFFFFF) + name + cextra
        else:
            local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, len(body), size,
                                len(name), 0) + name
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, crc,
                                   len(body), size, len(name), 0, 0, 0, 0, 0, offset) + name
        out += local + body
    cd_offset = len(out)
    out += central
    n = len(entries)
    if any(e[5] for e in entries):
        z64 = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, len(central), cd_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, z64, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                           len(comment)) + comment
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central), cd_offset, len(comment)) + comment
    return out


PROLOGUE = b"{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Arial;}}"


def document(count, blocks):
    return PROLOGUE + b"<TITLE:T:%d:5 TITLE>\\par " % count + b"".join(blocks) + b"}"


def block(n, key, text=b"", pict=b"", wave=b"", hint=b""):
    b = b"<QUE%d:%s\\par <TEXT:%s TEXT>\\par " % (n, key, text)
    if pict:
        b += b"<PICT:%s PICT>\\par " % pict
    if wave:
        b += b"<WAVE:%s WAVE>\\par " % wave
    if hint:
        b += b"<HINT:%s HINT>\\par " % hint
    return b + b"QUE%d>\\par " % n


def main_entry(doc, method=8, declared=None, zip64=False):
    return (b"F.RTF", doc, method, declared, None, zip64)


def shared_text(openings, text_size):
    return document(openings, [b"<QUE%d:S\\par " % n for n in range(1, openings + 1)] +
                    [b"<TEXT:" + b"x" * text_size + b" TEXT>\\par "] +
                    [b"QUE%d>" % n for n in range(1, openings + 1)])


def main():
    valid = document(3, [block(1, b"010100", b"Which of these are prime numbers?", b"A.BMP", hint=b"Two"),
                         block(2, b"S\\'c4\\'e0", b"Type the answer", wave=b"B.WAV"),
                         block(3, b"N2.5", b"How much is five halves?")])
    media = [(b"A.BMP", b"BM" + b"\0" * 60, 8, None, None, False), (b"B.WAV", b"RIFF" + b"\0" * 40, 0, None, None, False)]
    bomb = b"\0" * (48 << 20)
    packages = {
        "valid.exq": package([main_entry(valid)] + media),
        "stored.exq": package([main_entry(valid, method=0)] + media),
        "zip64_1tb.exq": package([main_entry(valid, declared=1 << 40, zip64=True)]),
        "size_2e64_minus_2.exq": package([main_entry(valid, declared=(1 << 64) - 2, zip64=True)]),
        "size_4gb.exq": package([main_entry(valid, declared=0xFFFFFFFE)]),
        "bomb_declared.exq": package([(b"F.RTF", bomb, 8, None, None, False)]),
        "bomb_lying.exq": package([(b"F.RTF", bomb, 8, 1000, None, False)]),
        "sound_bomb.exq": package([main_entry(valid), media[0], (b"B.WAV", bomb, 8, None, None, False)]),
        "count_2147483647.exq": package([main_entry(document(2147483647, [block(1, b"1", b"x" * 40)]))]),
        "count_20m.exq": package([main_entry(document(20000000, [block(1, b"1", b"x" * 40)]))]),
        "shared_text.exq": package([main_entry(shared_text(2000, 40000))]),
        "many_entries.exq": package([main_entry(valid)] +
                                    [(b"E%d.BMP" % i, b"", 0, None, None, False) for i in range(2000)]),
    }
    for name, data in packages.items():
        with open(os.path.join(HERE, "corpus_package", name), "wb") as f:
            f.write(data)
    projects = {
        "valid.rtf": valid,
        "plain.txt": b"<TITLE:T:2:0 TITLE>\r\n<QUE1:1\r\n<TEXT:a text of more than thirty characters here TEXT>\r\n"
                     b"QUE1>\r\n<QUE2:D01.02.2003\r\n<PICT:A.BMP PICT>\r\nQUE2>\r\n",
        "count_2147483647.rtf": document(2147483647, [block(1, b"1", b"x" * 40)]),
        "shared_text.rtf": shared_text(500, 4000),
        "escapes.rtf": PROLOGUE + b"\\lang1049\\f1 <TITLE:\\'d2\\'e5\\'f1\\'f2:1:0 TITLE>\\par fcharset0 "
                       + block(1, b"S\\'e0", b"\\'c0" * 40, b"../A.BMP", b"B.MID"),
    }
    for name, data in projects.items():
        with open(os.path.join(HERE, "corpus_project", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
