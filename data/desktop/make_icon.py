#!/usr/bin/env python3
"""Draws the program's icon for the desktop menu as examica.svg (scalable, 128 x 128 units).

Run it from this folder; the SVG is committed, and the PNG sizes of the icon theme are rendered from it at build
time by tools/make_icons. It is the launcher's icon EXMCI drawn with the detail a large size can show: a sheet
of a test with answer lines and a red tick on the program's green.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def icon():
    body = [
        '<defs><linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#84d1d0"/><stop offset="1" stop-color="#84d164"/></linearGradient></defs>',
        # tile
        '<rect x="4" y="4" width="120" height="120" rx="22" fill="#2e7d5b"/>',
        '<rect x="10" y="10" width="108" height="108" rx="18" fill="url(#bg)"/>',
        # sheet with a folded corner
        '<path d="M30 20 h50 l18 18 v70 h-68 z" fill="#ffffff" stroke="#0d3b2a" stroke-width="4" '
        'stroke-linejoin="round"/>',
        '<path d="M80 20 v18 h18" fill="none" stroke="#0d3b2a" stroke-width="4" stroke-linejoin="round"/>',
    ]
    # answer lines with their boxes
    for i, y in enumerate((48, 66, 84)):
        body.append(f'<rect x="38" y="{y - 5}" width="10" height="10" rx="2" fill="none" stroke="#0d3b2a" '
                    f'stroke-width="3"/>')
        body.append(f'<path d="M56 {y} h{30 - 8 * (i % 2)}" stroke="#0d3b2a" stroke-width="5" '
                    f'stroke-linecap="round"/>')
    # the tick
    body.append('<path d="M60 84 L76 100 L112 52" fill="none" stroke="#ffffff" stroke-width="16" '
                'stroke-linecap="round" stroke-linejoin="round"/>')
    body.append('<path d="M60 84 L76 100 L112 52" fill="none" stroke="#c62828" stroke-width="10" '
                'stroke-linecap="round" stroke-linejoin="round"/>')
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">\n'
            + "\n".join(body) + '\n</svg>\n')


if __name__ == "__main__":
    with open(os.path.join(HERE, "examica.svg"), "w", encoding="utf-8") as f:
        f.write(icon())
