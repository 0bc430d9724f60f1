#!/usr/bin/env python3
"""Writes DEMO.RTF, the demo project shipped with the program, as the program's own editor would save it.

The text is Russian; Cyrillic letters are written as lower-case \\'hh escapes of code page 1251, so the file
stays ASCII. The media it names come from tools/make_demo_media.
"""
import os

PROLOGUE = (r"{\rtf1\ansi\ansicpg1251\deff0\deflang1049{\fonttbl{\f0\fnil\fcharset204{\*\fname Times New Roman;}"
            r"Times New Roman Cyr;}{\f1\fswiss\fprq2\fcharset204{\*\fname Arial;}Arial Cyr;}{\f2\fmodern\fprq1"
            r"\fcharset204{\*\fname Courier New;}Courier New Cyr;}}{\colortbl ;\red128\green0\blue0;"
            r"\red0\green128\blue0;\red0\green0\blue129;\red255\green255\blue0;}")


def rtf(text):
    out = []
    for ch in text:
        b = ch.encode("cp1251")[0]
        if b >= 0x80:
            out.append("\\'%02x" % b)
        elif ch in "\\{}":
            out.append("\\" + ch)
        else:
            out.append(ch)
    return "".join(out)


def para(text, fmt=r"\f1\fs24 "):
    return r"\pard" + fmt + rtf(text) + r"\par "


QUESTIONS = [
    # (answer line, text paragraphs, picture, sound, hint)
    ("S" + "Москва", [r"\b\cf3 " + rtf("Столица России") + r"\b0\cf0 ",
                      "Напишите название города одним словом."], None, None,
     "Город на реке Москве."),
    ("N3.14", [r"\b\cf3 " + rtf("Число пи") + r"\b0\cf0 ",
               "Запишите число пи с точностью до сотых (две цифры после точки)."], None, None,
     "Отношение длины окружности к её диаметру: примерно 3,1416."),
    ("D12.04.1961", [r"\b\cf3 " + rtf("Первый полёт человека в космос") + r"\b0\cf0 ",
                     "Введите дату полёта Юрия Гагарина."], None, None, "Этот день отмечают как День космонавтики."),
    ("100000", [r"\b\cf3 " + rtf("Фигура на рисунке") + r"\b0\cf0 ",
                "Какая фигура изображена на рисунке?",
                "1) круг   2) квадрат   3) треугольник   4) ромб"], "krug.bmp", None, None),
    ("101000", [r"\b\cf3 " + rtf("Цвета флага") + r"\b0\cf0 ",
                "Какие цвета есть на рисунке? Отметьте все верные варианты.",
                "1) красный   2) зелёный   3) синий   4) жёлтый   5) чёрный"], "colours.jpg", None,
     "Верных вариантов два."),
    ("N6", [r"\b\cf3 " + rtf("Многоугольник") + r"\b0\cf0 ",
            "Сколько сторон у фигуры на рисунке? Введите число."], "шестиугольник.gif", None, None),
    ("N3", [r"\b\cf3 " + rtf("Звуковой сигнал") + r"\b0\cf0 ",
            "Нажмите кнопку проигрывателя и послушайте запись.",
            "Сколько сигналов прозвучало? Введите число."], None, "beeps.wav", "Считайте короткие гудки."),
]


def main():
    parts = [PROLOGUE]
    parts.append(r"\pard\f0\fs28\b " + "<TITLE:" + rtf("Демонстрационный тест") + ":%d:15 TITLE>" % len(QUESTIONS)
                 + r"\b0\par ")
    parts.append("-" * 60 + r"\par ")
    for n, (answer, text, pict, wave, hint) in enumerate(QUESTIONS, 1):
        parts.append("<QUE%d:%s\\par " % (n, rtf(answer)))
        parts.append(r"<TEXT:\par ")
        for line in text:
            parts.append(r"\pard\f1\fs24 " + (line if line.startswith("\\b") else rtf(line)) + r"\par ")
        parts.append(r"TEXT>\par ")
        if hint:
            parts.append(r"<HINT:\par \pard\f1\fs24\cf2 " + rtf(hint) + r"\cf0\par HINT>\par ")
        if pict:
            parts.append("<PICT:" + rtf(pict) + r" PICT>\par ")
        if wave:
            parts.append("<WAVE:" + wave + r" WAVE>\par ")
        parts.append("QUE%d>\\par " % n)
        parts.append("=" * 60 + r"\par ")
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "DEMO.RTF"), "w", encoding="ascii", newline="") as f:
        f.write("".join(parts))


if __name__ == "__main__":
    main()
