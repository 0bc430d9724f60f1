/*
 * Builds a synthetic document in two forms side by side, so that an RTF reader and an HTML reader
 * can be timed on the same words and formatting. One loop appends each word to both strings with
 * matching markup, and the counter it advances decides when to stop. Nothing is random, so a given
 * target yields the same document on each call.
 */
#pragma once
// The document of the rich-text benchmarks: about `target` characters of Cyrillic text with formatting
// changes, as RTF and as the same content in HTML.
#include "platform/codepage.h"

#include <QString>
#include <QStringList>

namespace examica::bench {

struct Content {
    Bytes rtf;
    QString html;
    // Letters plus one for each space or paragraph break, without markup.
    int characters = 0;
};

inline Content makeContent(int target) {
    const QStringList words = QString::fromUtf8("знание проверка вопрос ответ тест ученик учитель задача "
                                                "пример решение правило число буква слово текст")
                                  .split(QLatin1Char(' '));
    Content c;
    c.rtf =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 Times New Roman;}"
        "{\\f1\\fnil\\fcharset204 Arial;}}{\\colortbl ;\\red128\\green0\\blue0;\\red0\\green0\\blue129;}\r\n"
        "\\viewkind4\\uc1\\pard\\f0\\fs24 ";
    c.html = QStringLiteral("<html><body><p>");
    static const char* hex = "0123456789abcdef";
    // n counts characters and w counts words. With 15 words and 7 styles, the pairs of word and
    // style repeat only after 105 words.
    int n = 0, w = 0;
    // Checked only between words, so the result can pass the target by up to 8: an 8-letter word
    // and its separator begun at target - 1.
    while (n < target) {
        const QString word = words[w % words.size()];
        const int style = w % 7;
        // These four tables share the index style and must stay in step. The space ending each RTF
        // control word is its delimiter, not text. RTF sizes are half-points, so \fs20 matches
        // 10pt in the HTML.
        const char* open[] = {"", "\\b ", "\\i ", "\\cf1 ", "\\f1\\fs20 ", "\\ul ", ""};
        const char* close[] = {"", "\\b0 ", "\\i0 ", "\\cf0 ", "\\f0\\fs24 ", "\\ulnone ", ""};
        const char* hopen[] = {"",
                               "<b>",
                               "<i>",
                               "<span style=\"color:#800000\">",
                               "<span style=\"font-family:Arial;font-size:10pt\">",
                               "<u>",
                               ""};
        const char* hclose[] = {"", "</b>", "</i>", "</span>", "</span>", "</u>", ""};
        c.rtf += open[style];
        // The unsigned type keeps b >> 4 within 0 to 15 for bytes above 127. For example, 0xE7 is
        // written as \'e7, four bytes of RTF for one letter.
        for (unsigned char b : to1251(word)) {
            c.rtf += "\\'";
            c.rtf += hex[b >> 4];
            c.rtf += hex[b & 15];
        }
        c.rtf += close[style];
        c.html += QString::fromLatin1(hopen[style]) + word + QString::fromLatin1(hclose[style]);
        n += int(word.size());
        // w is advanced before the test, so a paragraph ends after words 12, 24 and so on.
        if (++w % 12 == 0) {
            c.rtf += "\\par\r\n";
            c.html += QStringLiteral("</p><p>");
        } else {
            c.rtf += ' ';
            c.html += QLatin1Char(' ');
        }
        ++n;
    }
    c.rtf += "\\par\r\n}";
    c.html += QStringLiteral("</p></body></html>");
    c.characters = n;
    return c;
}

} // namespace examica::bench
