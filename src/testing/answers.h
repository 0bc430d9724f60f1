#pragma once

#include "platform/codepage.h"

#include <array>

namespace examica {

enum class AnswerKind { Text, Number, Date, Choice };

// The kind of a question by the first character of its answer key.
AnswerKind answerKindOf(const Bytes& answerKey);

// An answer line as a question record keeps it: an option mask padded with "0" or cut to six characters.
Bytes answerKeyOf(const Bytes& answerLine);

// The number box of a number question: eight integer digits, and as many fraction digits as the key has.
int fractionDigitsOf(const Bytes& answerKey);
Bytes numberMaskOf(const Bytes& answerKey);

// Every Cyrillic letter of code page 1251 that has a capital (а..я, ё, і, ї, є, ґ, ў, ђ, ѓ, љ, њ, ќ, ћ, џ, ѕ, ј)
// to upper case; every other byte, Latin letters included, stays.
Bytes UPPERR(const Bytes& text);
// The folded form in which text answers compare: UPPERR, then a..z to upper case.
Bytes foldAnswer(const Bytes& text);

// What the answer controls hold when "Ответ готов" is pressed.
struct AnswerInput {
    Bytes typed;                   // the content of txtDV as typed
    std::array<bool, 6> pressed{}; // Ot1..Ot6
};

// The given answer in the form it is compared and recorded; empty when it is refused (no text, no date, no
// option chosen). A number box that cannot be read counts as 0, as an untouched box.
Bytes givenAnswer(const Bytes& answerKey, const AnswerInput& input);
// The right answer: the key after its letter, folded, or the whole option mask.
Bytes rightAnswer(const Bytes& answerKey);

// The value a number box holds after typing: digits through the mask; the text of the number as recorded.
Bytes numberBoxValue(const Bytes& typed, int fractionDigits);
// Whether the number box could hold the text at all: up to eight digits, and a point with at most the key's
// fraction digits only when the key has any (an empty box holds 0).
bool numberBoxHolds(const Bytes& typed, int fractionDigits);
// The value of a date box: dd.mm.yyyy of a real date, or empty.
Bytes dateBoxValue(const Bytes& typed);

} // namespace examica
