/*
 * Reduces an answer key and a learner's input to two byte strings that can be compared for
 * equality. The key's first character decides the kind, and givenAnswer and rightAnswer both
 * branch on it, so a change to one form needs the same change in the other. TestRun::OTREADY calls
 * givenAnswer first, takes an empty result as a refusal, and only then compares with rightAnswer.
 * Nothing here keeps state between calls; the one shared table is constant.
 */
#include "testing/answers.h"

#include "authoring/markup.h"
#include "text/primitives.h"

#include <QDate>

namespace examica {

// An empty key and lower-case "s", "n" or "d" fall to Choice as well.
AnswerKind answerKindOf(const Bytes& answerKey) {
    switch (answerKey.empty() ? '\0' : answerKey[0]) {
    case 'S':
        return AnswerKind::Text;
    case 'N':
        return AnswerKind::Number;
    case 'D':
        return AnswerKind::Date;
    default:
        return AnswerKind::Choice;
    }
}

Bytes answerKeyOf(const Bytes& answerLine) {
    if (answerKindOf(answerLine) != AnswerKind::Choice)
        return answerLine;
    // "101" becomes "101000" and "10100011" becomes "101000".
    Bytes mask = answerLine.substr(0, 6);
    mask.resize(6, '0');
    return mask;
}

int fractionDigitsOf(const Bytes& answerKey) {
    // For "N12.50" the point is at 3 of 6 characters, so 6 - 3 - 1 = 2 digits.
    const size_t dot = answerKey.find('.');
    return dot == Bytes::npos ? 0 : int(answerKey.size() - dot - 1);
}

Bytes numberMaskOf(const Bytes& answerKey) {
    const int k = fractionDigitsOf(answerKey);
    return answerKey.find('.') == Bytes::npos ? Bytes("99999999") : "99999999." + Bytes(size_t(k), '9');
}

namespace {

// Code page 1251's lower-case letters outside а..я that have a capital: ђ ѓ љ њ ќ ћ џ ў ј ґ ё є і ѕ ї,
// each beside its capital.
constexpr unsigned char kOtherCyrillicPairs[][2] = {{0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C},
                                                    {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1},
                                                    {0xBC, 0xA3}, {0xB4, 0xA5}, {0xB8, 0xA8}, {0xBA, 0xAA},
                                                    {0xB3, 0xB2}, {0xBE, 0xBD}, {0xBF, 0xAF}};

struct CyrillicUpper {
    unsigned char to[256];
    constexpr CyrillicUpper() : to() {
        for (int b = 0; b < 256; ++b)
            to[b] = static_cast<unsigned char>(b >= 0xE0 ? b - 0x20 : b);
        // These letters all lie below 0xE0, so the pass above left them unchanged.
        for (const auto& pair : kOtherCyrillicPairs)
            to[pair[0]] = pair[1];
    }
};
constexpr CyrillicUpper kCyrillicUpper;

} // namespace

Bytes UPPERR(const Bytes& text) {
    Bytes out(text);
    // char may be signed, so the byte is made unsigned before it indexes the table.
    for (char& c : out)
        c = char(kCyrillicUpper.to[static_cast<unsigned char>(c)]);
    return out;
}

Bytes foldAnswer(const Bytes& text) {
    return UPPER(UPPERR(text));
}

// With two fraction digits "007,5" gives "7.50" and "12x" gives "0.00".
Bytes numberBoxValue(const Bytes& typed, int fractionDigits) {
    // The mask takes up to eight digits before the point and exactly the key's number after it.
    const Bytes t = ALLTRIM(typed);
    Bytes whole, fraction;
    size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        whole.push_back(t[i++]);
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            fraction.push_back(t[i++]);
    }
    if (i != t.size() || whole.size() > 8)
        whole.clear(), fraction.clear(); // what the box would not take leaves it at 0
    const size_t nonZero = whole.find_first_not_of('0');
    whole = nonZero == Bytes::npos ? Bytes("0") : whole.substr(nonZero);
    if (fractionDigits <= 0)
        return whole;
    // Pads or cuts without rounding: for two digits "5" becomes "50" and "239" becomes "23".
    fraction.resize(size_t(fractionDigits), '0');
    return whole + "." + fraction;
}

Bytes dateBoxValue(const Bytes& typed) {
    const QDate d = dateFromText(ALLTRIM(typed));
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")).toStdString() : Bytes();
}

Bytes givenAnswer(const Bytes& answerKey, const AnswerInput& input) {
    switch (answerKindOf(answerKey)) {
    case AnswerKind::Text:
        return foldAnswer(ALLTRIM(input.typed));
    case AnswerKind::Number:
        return numberBoxValue(input.typed, fractionDigitsOf(answerKey));
    case AnswerKind::Date:
        return dateBoxValue(input.typed);
    case AnswerKind::Choice: {
        Bytes mask;
        for (bool b : input.pressed)
            mask.push_back(b ? '1' : '0');
        // No button pressed has to come out empty, or OTREADY would count it as a wrong answer.
        return mask == "000000" ? Bytes() : mask;
    }
    }
    return {};
}

Bytes rightAnswer(const Bytes& answerKey) {
    switch (answerKindOf(answerKey)) {
    case AnswerKind::Choice:
        // A mask has no kind letter to strip.
        return answerKey;
    case AnswerKind::Date: {
        // A key such as "D1.2.2006" is a date like any other: it compares in the date box's form.
        const Bytes date = dateBoxValue(answerKey.substr(1));
        return date.empty() ? foldAnswer(answerKey.substr(1)) : date;
    }
    default:
        // The kind letter was found at position 0, so the key has at least one character and
        // substr(1) cannot throw.
        return foldAnswer(answerKey.substr(1));
    }
}

// Stricter than numberBoxValue, which cuts surplus fraction digits where this refuses them.
bool numberBoxHolds(const Bytes& typed, int fractionDigits) {
    const Bytes t = ALLTRIM(typed);
    size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        ++i;
    if (i > 8)
        return false;
    // When the key has no fraction the point stays unread, so "5." fails the final length check;
    // with two digits it passes.
    if (i < t.size() && (t[i] == '.' || t[i] == ',') && fractionDigits > 0) {
        const size_t start = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        if (i - start > size_t(fractionDigits))
            return false;
    }
    return i == t.size();
}

} // namespace examica
