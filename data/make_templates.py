#!/usr/bin/env python3
"""Writes the protocol templates prtr1.rtf (full) and prtr2.rtf (short) beside this script.

The placeholders are the fixed words the program replaces; the passage between the two "!!" markers is
repeated once per question. Cyrillic letters are written as lower-case \\'hh escapes (code page 1251).
"""
import os

HEAD = (r"{\rtf1\ansi\ansicpg1251\deff0\deflang1049{\fonttbl{\f0\froman\fcharset204 Times New Roman;}"
        r"{\f1\fmodern\fcharset204 Courier New;}{\f2\fswiss\fcharset204 Arial;}}" "\r\n"
        r"{\colortbl ;\red0\green0\blue128;\red128\green0\blue0;}" "\r\n")


def esc(text):
    out = []
    for ch in text:
        b = ch.encode("cp1251")[0]
        out.append("\\'%02x" % b if b >= 0x80 else ch)
    return "".join(out)


def lines(*items):
    return "".join(esc(i) if not i.startswith("\\") else i for i in items)


FULL = HEAD + lines(
    r"\pard\qc\f2\fs32\b\cf1 ", "ПРОТОКОЛ ТЕСТИРОВАНИЯ", r"\cf0\b0\par" "\r\n",
    r"\pard\ql\f0\fs24\par" "\r\n",
    r"\b ", "Тестируемый: ", r"\b0 ", "ФИО_", r"\par" "\r\n",
    r"\b ", "Тема теста: ", r"\b0 ", "ТЕМА_", r"\par" "\r\n",
    r"\b ", "Дата: ", r"\b0 ", "ДАТА_", r"\tab ", "начало В_НАЧ, окончание В_КОН", r"\par" "\r\n",
    r"\b ", "Вопросов в тесте: ", r"\b0 ", "К_ВОПР", r"\tab ", "ограничение времени (мин): В_ТЕСТ",
    r"\par" "\r\n",
    r"\par" "\r\n",
    r"\b ", "Результат", r"\b0\par" "\r\n",
    "Правильно:     К_ПР", r"\par" "\r\n",
    "Неправильно:   К_НПР", r"\par" "\r\n",
    "Без ответа:    К_БО", r"\par" "\r\n",
    r"\par" "\r\n",
    r"\b ", "Условия тестирования", r"\b0\par" "\r\n",
    "Порядок вопросов: МИКС_", r"\par" "\r\n",
    "Индикация ответов: ИНДИК_", r"\par" "\r\n",
    "Ограничение времени: ТАЙМЕР_", r"\par" "\r\n",
    "Попыток на вопрос: ПОПЫТ_", r"\par" "\r\n",
    "Подсказки: ПОДСК_", r"\par" "\r\n",
    r"\par" "\r\n",
    r"\pard\f1\fs18\b ", "  № п/п  № в тесте Результат Попыток Ответы               Секунд", r"\b0\par" "\r\n",
    "!!Н_ТЕСТ  Н_ТЕМА ОТВЕТ_1   К_ПО  ОТВЕТ_2 В_ВОПР!!", r"\par" "\r\n",
    r"\pard\f0\fs24\par" "\r\n",
    "Подпись преподавателя: ____________________", r"\par" "\r\n",
    "}\r\n")

SHORT = HEAD + lines(
    r"\pard\qc\f2\fs28\b\cf1 ", "Результат тестирования", r"\cf0\b0\par" "\r\n",
    r"\pard\ql\f0\fs24\par" "\r\n",
    "ФИО_", r"\par" "\r\n",
    "ТЕМА_ (ДАТА_, В_НАЧ - В_КОН)", r"\par" "\r\n",
    "Вопросов: К_ВОПР; правильно: К_ПР; неправильно: К_НПР; без ответа: К_БО", r"\par" "\r\n",
    "}\r\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, text in (("prtr1.rtf", FULL), ("prtr2.rtf", SHORT)):
        with open(os.path.join(here, name), "w", encoding="ascii", newline="") as f:
            f.write(text)


if __name__ == "__main__":
    main()
