#pragma once

#include <QByteArray>
#include <QString>
#include <string>

namespace examica {

// Text data of the program: code page 1251 bytes with an explicit length (zero bytes allowed).
using Bytes = std::string;

// QString <-> code page 1251 at the window boundary. A character the code page lacks becomes "?".
QString from1251(const Bytes& text);
Bytes to1251(const QString& text);

// UTF-8 source literals (the program's own Russian texts) as code page 1251 data.
Bytes cp(const char* utf8);

// Terminal and file-name crossings.
std::string utf8From1251(const Bytes& text);
Bytes from1251Utf8(const std::string& utf8);

// Entry names inside ZIP archives are stored in code page 866.
QByteArray cp1251To866(const Bytes& text);
Bytes cp866To1251(const QByteArray& text);

inline QByteArray toQByteArray(const Bytes& b) {
    return QByteArray(b.data(), qsizetype(b.size()));
}
inline Bytes fromQByteArray(const QByteArray& b) {
    return Bytes(b.constData(), size_t(b.size()));
}

} // namespace examica
