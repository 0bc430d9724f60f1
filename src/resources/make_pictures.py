#!/usr/bin/env python3
"""Draws the program's icon, launcher background and button and tree pictures as SVG files.

Run it from this folder; it rewrites pictures/*.svg and pictures.qrc. The files are committed, so building the
program does not need Python.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "pictures")


def svg(w, h, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
            f'{body}\n</svg>\n')


CHECK = '<path d="M{x0} {y0} L{x1} {y1} L{x2} {y2}" fill="none" stroke="{c}" stroke-width="{sw}" ' \
        'stroke-linecap="round" stroke-linejoin="round"/>'


def check(x0, y0, x1, y1, x2, y2, c="#1a8f2e", sw=2.2):
    return CHECK.format(x0=x0, y0=y0, x1=x1, y1=y1, x2=x2, y2=y2, c=c, sw=sw)


def cross(x0, y0, x1, y1, c="#c62828", sw=2.2):
    return (f'<path d="M{x0} {y0} L{x1} {y1} M{x1} {y0} L{x0} {y1}" stroke="{c}" stroke-width="{sw}" '
            f'stroke-linecap="round"/>')


def page(x=3, y=1, w=10, h=14, fill="#ffffff"):
    return (f'<path d="M{x} {y} h{w - 4} l4 4 v{h - 4} h-{w} z" fill="{fill}" stroke="#37474f" '
            f'stroke-width="1"/><path d="M{x + w - 4} {y} v4 h4" fill="none" stroke="#37474f" stroke-width="1"/>')


PICTURES = {
    "EXMCI": svg(32, 32,
                 '<rect x="1" y="1" width="30" height="30" rx="6" fill="#2e7d5b"/>'
                 '<rect x="3" y="3" width="26" height="26" rx="5" fill="#84d1d0"/>'
                 '<path d="M9 8 h11 M9 16 h8 M9 24 h11 M9 8 v16" stroke="#0d3b2a" stroke-width="3" '
                 'stroke-linecap="round"/>' + check(17, 20, 21, 25, 28, 11, "#c62828", 3)),
    "SPL": svg(420, 410,
               '<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">'
               '<stop offset="0" stop-color="rgb(132,209,208)"/><stop offset="1" stop-color="rgb(132,209,100)"/>'
               '</linearGradient></defs>'
               '<rect x="0" y="0" width="420" height="408" fill="url(#g)"/>'
               '<rect x="0" y="408" width="420" height="2" fill="rgb(201,203,201)"/>'),
    "THIS": svg(25, 15, check(7, 8, 11, 12, 18, 3)),
    "CLEAR": svg(25, 15, cross(8, 3, 17, 12)),
    "OK": svg(16, 16, check(3, 8, 7, 12, 13, 4)),
    "CANC": svg(16, 16, '<circle cx="8" cy="8" r="6.5" fill="#ffebee" stroke="#c62828"/>' + cross(5, 5, 11, 11)),
    "SAVE": svg(16, 16,
                '<rect x="1.5" y="1.5" width="13" height="13" rx="1" fill="#3f6fb5" stroke="#1f3f75"/>'
                '<rect x="4" y="2" width="8" height="5" fill="#ffffff"/><rect x="9" y="3" width="2" height="3" '
                'fill="#1f3f75"/><rect x="4" y="9" width="8" height="5" fill="#dfe7f3"/>'),
    "HELP": svg(16, 16,
                '<circle cx="8" cy="8" r="7" fill="#1565c0"/>'
                '<path d="M5.8 6 a2.3 2.3 0 1 1 3.2 2.1 c-0.8 0.4 -1 0.9 -1 1.7" fill="none" stroke="#fff" '
                'stroke-width="1.8" stroke-linecap="round"/><circle cx="8" cy="12.3" r="1.1" fill="#fff"/>'),
    "NEW": svg(16, 16, page() + '<path d="M11 10 v5 M8.5 12.5 h5" stroke="#1a8f2e" stroke-width="1.8"/>'),
    "OPEN": svg(16, 16,
                '<path d="M1 3 h5 l1.5 2 H14 v9 H1 z" fill="#f2c14e" stroke="#8a6d1c"/>'
                '<path d="M1 14 L3.5 7.5 H16 L13.5 14 z" fill="#f7d77b" stroke="#8a6d1c"/>'),
    "COPY": svg(16, 16, page(1, 1, 9, 11) + page(6, 4, 9, 11)),
    "OBJECT": svg(16, 16,
                  '<rect x="1.5" y="2.5" width="13" height="11" fill="#e3f2fd" stroke="#37474f"/>'
                  '<circle cx="5" cy="6" r="1.5" fill="#f9a825"/>'
                  '<path d="M2 13 L6.5 8 L9 10.5 L11 8.5 L14 13 z" fill="#43a047"/>'),
    "THEM": svg(16, 16,
                '<rect x="2" y="1.5" width="11" height="13" rx="1" fill="#2e7d5b" stroke="#0d3b2a"/>'
                '<rect x="4" y="3" width="8" height="10" fill="#e8f5e9"/>'
                '<path d="M5.5 6 h5 M5.5 8.5 h5 M5.5 11 h3" stroke="#2e7d5b" stroke-width="1"/>'),
    "QWS": svg(16, 16,
               '<rect x="1.5" y="1.5" width="13" height="13" rx="2" fill="#fff8e1" stroke="#8d6e63"/>'
               '<path d="M6 5.5 a2 2 0 1 1 2.8 1.8 c-0.6 0.3 -0.8 0.7 -0.8 1.4" fill="none" stroke="#6d4c41" '
               'stroke-width="1.6" stroke-linecap="round"/><circle cx="8" cy="11.5" r="1" fill="#6d4c41"/>'),
    # the text colour: a letter A over red, green and blue bars
    "CLRTEXT": svg(16, 16,
                   '<path d="M3 11 L7 1 H9 L13 11 H10.8 L9.9 8.6 H6.1 L5.2 11 z M6.8 6.8 H9.2 L8 3.6 z" '
                   'fill="#212121" fill-rule="evenodd"/>'
                   '<rect x="1" y="12" width="4.7" height="3.5" fill="#ff0000"/>'
                   '<rect x="5.7" y="12" width="4.6" height="3.5" fill="#00c000"/>'
                   '<rect x="10.3" y="12" width="4.7" height="3.5" fill="#0000ff"/>'),
    "PASTE": svg(16, 16,
                 '<rect x="2" y="2.5" width="10" height="12" rx="1" fill="#a1887f" stroke="#4e342e"/>'
                 '<rect x="5" y="1" width="4" height="3" rx="1" fill="#cfd8dc" stroke="#455a64"/>'
                 + page(7, 6, 8, 9)),
    "CUT": svg(16, 16,
               '<circle cx="4.5" cy="12" r="2.3" fill="none" stroke="#37474f" stroke-width="1.5"/>'
               '<circle cx="11.5" cy="12" r="2.3" fill="none" stroke="#37474f" stroke-width="1.5"/>'
               '<path d="M6 10.3 L11.5 1.5 M10 10.3 L4.5 1.5" stroke="#607d8b" stroke-width="1.5"/>'),
    "UNDO": svg(16, 16,
                '<path d="M4 6 H10 a4 4 0 0 1 0 8 H6" fill="none" stroke="#1565c0" stroke-width="2"/>'
                '<path d="M1 6 L5 2.5 V9.5 z" fill="#1565c0"/>'),
    "REDO": svg(16, 16,
                '<path d="M12 6 H6 a4 4 0 0 0 0 8 H10" fill="none" stroke="#1565c0" stroke-width="2"/>'
                '<path d="M15 6 L11 2.5 V9.5 z" fill="#1565c0"/>'),
    "FIND": svg(16, 16,
                '<circle cx="6.5" cy="6.5" r="4.5" fill="#e1f5fe" stroke="#37474f" stroke-width="1.6"/>'
                '<path d="M10 10 L14.5 14.5" stroke="#37474f" stroke-width="2.4" stroke-linecap="round"/>'),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, text in PICTURES.items():
        with open(os.path.join(OUT, name + ".svg"), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    with open(os.path.join(HERE, "pictures.qrc"), "w", encoding="utf-8", newline="\n") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/pictures">\n')
        for name in sorted(PICTURES):
            f.write(f'  <file alias="{name}.svg">pictures/{name}.svg</file>\n')
        f.write('</qresource>\n</RCC>\n')


if __name__ == "__main__":
    main()
