#pragma once

#include "platform/codepage.h"

#include <cstdint>

// The text and file routines whose exact results the program's file formats rely on.
namespace examica {

Bytes TOKEN(const Bytes& text, const Bytes& delimiters, int n);
int NUMTOKEN(const Bytes& text, const Bytes& delimiters);

// 32-bit checksum: length mod 256 in the top byte, the sum of the 16-bit byte pairs in the low 24 bits.
uint32_t CHECKSUM(const Bytes& text);
// The checksum as the program writes it: decimal digits followed by ".00".
Bytes checksumText(uint32_t sum);

Bytes CHARXOR(const Bytes& text, const Bytes& key);

int SETFATTR(const Bytes& fileName, int n);

Bytes MEMOREAD(const Bytes& fileName);

Bytes ALLTRIM(const Bytes& text);
Bytes UPPER(const Bytes& text);
Bytes LOWER(const Bytes& text);

// Number to text: rounded (halves away from zero), right-aligned in width, "*" x width on overflow.
Bytes STR(double number, int width, int decimals = 0);
// A whole number without a width: right-aligned in 10 characters.
Bytes STR(long long number);
inline Bytes STR(int number) {
    return STR(static_cast<long long>(number));
}
// A number that carries decimals without a width: two decimals in 13 characters.
Bytes STR(double number);

double VAL(const Bytes& text);

// A number just read from text keeps that text's layout when written back.
struct ReadNumber {
    double value = 0;
    int width = 0;
    int decimals = 0;
};
ReadNumber VALNUM(const Bytes& text);
Bytes STR(const ReadNumber& number);

} // namespace examica
