/*
 * Splits text into tokens, computes checksums, XORs, trims, changes case and converts numbers to
 * and from text, all on single bytes and without regard to locale. Numbers are written by the
 * three-argument STR, which the other overloads end in. They are read by scanNumber, which VAL and
 * VALNUM share. VALNUM also records the layout it found, so that STR can write the number back in
 * the same columns.
 */
#include "text/primitives.h"

#include "platform/fs.h"

#include <charconv>
#include <cmath>

namespace examica {
namespace {

bool isDelim(unsigned char c, const Bytes& delimiters) {
    return delimiters.find(char(c)) != Bytes::npos;
}

} // namespace

// Tokens count from 1 and a run of delimiters separates only once, so no token is empty: token 2
// of "a,,b" is "b". An n below 1 or past the last token gives an empty result.
Bytes TOKEN(const Bytes& text, const Bytes& delimiters, int n) {
    if (n < 1)
        return {};
    size_t i = 0;
    const size_t len = text.size();
    int count = 0;
    while (i < len) {
        while (i < len && isDelim(text[i], delimiters))
            ++i;
        if (i >= len)
            break;
        const size_t start = i;
        while (i < len && !isDelim(text[i], delimiters))
            ++i;
        if (++count == n)
            return text.substr(start, i - start);
    }
    return {};
}

// Counts the steps from delimiter to token, which makes the result the largest n for which TOKEN
// finds something.
int NUMTOKEN(const Bytes& text, const Bytes& delimiters) {
    int count = 0;
    bool inToken = false;
    for (unsigned char c : text) {
        const bool d = isDelim(c, delimiters);
        if (!d && !inToken)
            ++count;
        inToken = !d;
    }
    return count;
}

uint32_t CHECKSUM(const Bytes& text) {
    const size_t len = text.size();
    uint64_t sum = 0;
    // The pairs overlap, since i moves by one byte: "AB" gives (65 + 256 * 66) + 66 = 17027, and
    // the length 2 in the top byte makes it 33571459.
    for (size_t i = 0; i < len; ++i) {
        const uint32_t lo = static_cast<unsigned char>(text[i]);
        const uint32_t hi = i + 1 < len ? static_cast<unsigned char>(text[i + 1]) : 0;
        sum += lo + 256 * hi;
    }
    return (static_cast<uint32_t>(len % 256) << 24) + static_cast<uint32_t>(sum % (1u << 24));
}

Bytes checksumText(uint32_t sum) {
    return std::to_string(sum) + ".00";
}

// The key repeats over the text, so a second call with the same key restores it. The early return
// for an empty key also avoids a modulo by zero.
Bytes CHARXOR(const Bytes& text, const Bytes& key) {
    if (key.empty())
        return text;
    Bytes out(text);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char(out[i] ^ key[i % key.size()]);
    return out;
}

int SETFATTR(const Bytes& fileName, int n) {
    return fs::setAttributes(fileName, n);
}

Bytes MEMOREAD(const Bytes& fileName) {
    Bytes data = fs::readFile(fileName);
    // One end-of-file mark (byte 26) is dropped from the end; others stay.
    if (!data.empty() && data.back() == char(26))
        data.pop_back();
    return data;
}

// The two ends differ: tabs and line breaks go only from the front, so " \ta\t " becomes "a\t".
Bytes ALLTRIM(const Bytes& text) {
    size_t b = 0;
    while (b < text.size() && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n'))
        ++b;
    size_t e = text.size();
    while (e > b && text[e - 1] == ' ')
        --e;
    return text.substr(b, e - b);
}

// Only a to z change; bytes of other alphabets pass through.
Bytes UPPER(const Bytes& text) {
    Bytes out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return out;
}

Bytes LOWER(const Bytes& text) {
    Bytes out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return out;
}

Bytes STR(double number, int width, int decimals) {
    if (width <= 0)
        return {};
    decimals = std::max(0, decimals);
    const double scale = std::pow(10.0, decimals);
    // Round halves away from zero at the requested number of decimals; the small bias absorbs the binary
    // representation of values such as 2.675.
    double scaled = number * scale;
    // 1.005 * 100 is 100.49999999999999 in binary; with the bias it rounds to 101, giving 1.01.
    scaled = std::round(scaled + (scaled >= 0 ? 1e-9 : -1e-9));
    const double rounded = scaled / scale;
    char buf[512];
    const auto res = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals);
    const int n = res.ec == std::errc() ? int(res.ptr - buf) : int(sizeof buf);
    if (n > width)
        return Bytes(size_t(width), '*');
    Bytes s(buf, size_t(n));
    // A negative number that rounds to zero loses its sign: -0.001 with two decimals is "0.00".
    if (s == "-0" || (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == Bytes::npos))
        s.erase(0, 1);
    return Bytes(size_t(width) - s.size(), ' ') + s;
}

Bytes STR(long long number) {
    return STR(double(number), 10, 0);
}

Bytes STR(double number) {
    return STR(number, 13, 2);
}

namespace {

struct Scan {
    double value = 0;
    size_t start = 0, end = 0;
    int decimals = 0;
    bool any = false;
};

Scan scanNumber(const Bytes& text) {
    Scan s;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    s.start = i;
    bool neg = false;
    // The sign is taken here because from_chars does not accept a plus.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        neg = text[i++] == '-';
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    s.any = i > digits;
    if (i < text.size() && text[i] == '.') {
        size_t j = i + 1;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        s.decimals = int(j - i - 1);
        s.any = s.any || s.decimals > 0;
        i = j;
    }
    s.end = i;
    double v = 0;
    // The range ends at the scanned digits, so an exponent is not read: "1e5" is 1.
    if (s.any)
        std::from_chars(text.data() + digits, text.data() + i, v); // locale-independent
    s.value = neg ? -v : v;
    return s;
}

} // namespace

double VAL(const Bytes& text) {
    return scanNumber(text).value;
}

// " -12.50 kg" gives value -12.5, width 6 and 2 decimals. Text without digits gives 0 in width 1.
ReadNumber VALNUM(const Bytes& text) {
    const Scan s = scanNumber(text);
    ReadNumber r;
    r.value = s.value;
    r.width = s.any ? int(s.end - s.start) : 1;
    r.decimals = s.decimals;
    return r;
}

Bytes STR(const ReadNumber& number) {
    return STR(number.value, number.width, number.decimals);
}

} // namespace examica
