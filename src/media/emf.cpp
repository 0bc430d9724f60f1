#include "media/emf.h"

#include "media/picture.h"

#include <QtEndian>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <emf2svg.h>
int U_emf_record_safe(const char* record);
}

// libemf2svg ends every lookup of a glyph-indexed font with FcFini(), which tears fontconfig down under Qt's
// feet (fontconfig then aborts on its own cache check). Fontconfig stays up for the whole life of the
// program, so the call is made to do nothing: this definition in the program takes the place of the
// library's.
extern "C" void FcFini(void) {}

namespace examica {

namespace {

quint32 u32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}
qint32 i32(const char* p) {
    return qFromLittleEndian<qint32>(p);
}

constexpr quint32 EMR_HEADER = 1;
constexpr quint32 EMR_EOF = 14;
constexpr quint32 kEmfSignature = 0x464D4520; // " EMF"

} // namespace

bool looksLikeEmf(const QByteArray& bytes) {
    return bytes.size() >= 88 && u32(bytes.constData()) == EMR_HEADER &&
           u32(bytes.constData() + 40) == kEmfSignature;
}

bool checkEmfRecords(const QByteArray& bytes, QString* error) {
    auto fail = [&](const char* why) {
        if (error)
            *error = QString::fromUtf8(why);
        return false;
    };
    if (bytes.size() > kPictureMaxFileBytes)
        return fail("файл слишком велик");
    if (!looksLikeEmf(bytes))
        return fail("не метафайл EMF");
    const char* p = bytes.constData();
    const qint64 n = bytes.size();
    const quint32 headerSize = u32(p + 4);
    if (headerSize < 88 || headerSize % 4 != 0 || headerSize > n)
        return fail("заголовок метафайла повреждён");
    // The frame in hundredths of a millimetre gives the picture's size.
    const qint64 frameW = qint64(i32(p + 32)) - i32(p + 24), frameH = qint64(i32(p + 36)) - i32(p + 28);
    const qint64 boundsW = qint64(i32(p + 16)) - i32(p + 8), boundsH = qint64(i32(p + 20)) - i32(p + 12);
    if ((frameW <= 0 || frameH <= 0) && (boundsW <= 0 || boundsH <= 0))
        return fail("в метафайле нет области рисунка");
    qint64 pos = 0;
    int records = 0;
    bool ended = false;
    while (pos + 8 <= n) {
        const quint32 type = u32(p + pos);
        const quint32 size = u32(p + pos + 4);
        if (size < 8 || size % 4 != 0 || size > n - pos)
            return fail("запись выходит за конец файла");
        if (++records > kPictureMaxRecords)
            return fail("слишком много записей");
        if ((pos == 0) != (type == EMR_HEADER))
            return fail("заголовок метафайла не на месте");
        if (!U_emf_record_safe(p + pos))
            return fail("запись метафайла повреждена");
        pos += size;
        if (type == EMR_EOF) {
            ended = true;
            break;
        }
    }
    if (!ended)
        return fail("метафайл обрезан");
    return true;
}

EmfConversion convertEmf(const QByteArray& bytes) {
    EmfConversion result;
    if (!checkEmfRecords(bytes, &result.error))
        return result;
    const char* p = bytes.constData();
    const qint64 frameW = qint64(i32(p + 32)) - i32(p + 24), frameH = qint64(i32(p + 36)) - i32(p + 28);
    QSizeF natural;
    if (frameW > 0 && frameH > 0)
        natural = QSizeF(frameW * 96.0 / 2540.0, frameH * 96.0 / 2540.0);
    else
        natural = QSizeF(qint64(i32(p + 16)) - i32(p + 8), qint64(i32(p + 20)) - i32(p + 12));
    if (natural.width() > 4096 || natural.height() > 4096)
        natural.scale(4096, 4096, Qt::KeepAspectRatio);
    result.size = QSize(std::max(1, qRound(natural.width())), std::max(1, qRound(natural.height())));

    generatorOptions options{};
    options.nameSpace = nullptr;
    options.verbose = false;
    options.emfplus = false;
    options.svgDelimiter = true;
    options.imgWidth = result.size.width();
    options.imgHeight = result.size.height();
    QByteArray copy = bytes; // the converter takes a writable buffer
    char* svg = nullptr;
    size_t svgLength = 0;
    const int ok = emf2svg(copy.data(), size_t(copy.size()), &svg, &svgLength, &options);
    if (ok && svg && svgLength > 0)
        result.svg = QByteArray(svg, qsizetype(svgLength));
    std::free(svg);
    if (result.svg.isEmpty())
        result.error = QString::fromUtf8("метафайл повреждён");
    return result;
}

} // namespace examica
