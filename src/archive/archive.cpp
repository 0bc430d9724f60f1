#include "archive/archive.h"

#include "platform/fs.h"
#include "text/primitives.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>
#include <unzip.h>
#include <zlib.h>

#include <array>
#include <optional>

namespace examica {
namespace {

std::optional<Bytes> g_pendingComment;

// QuaZip converts names and comments through a codec; Latin-1 passes our already encoded bytes unchanged.
QTextCodec* passThrough() {
    return QTextCodec::codecForName("ISO-8859-1");
}

QString rawString(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

// The traditional PKWARE stream cipher, decrypting side.
class ZipCrypto {
  public:
    explicit ZipCrypto(const Bytes& password) {
        for (unsigned char c : password)
            update(c);
    }
    unsigned char decrypt(unsigned char c) {
        const uint32_t t = (m_k[2] | 2) & 0xFFFF;
        const auto plain = static_cast<unsigned char>(c ^ (((t * (t ^ 1)) >> 8) & 0xFF));
        update(plain);
        return plain;
    }

  private:
    static uint32_t crcStep(uint32_t crc, unsigned char b) {
        static const auto table = [] {
            std::array<uint32_t, 256> t{};
            for (uint32_t n = 0; n < 256; ++n) {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                t[n] = c;
            }
            return t;
        }();
        return table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    void update(unsigned char c) {
        m_k[0] = crcStep(m_k[0], c);
        m_k[1] = (m_k[1] + (m_k[0] & 0xFF)) * 134775813u + 1;
        m_k[2] = crcStep(m_k[2], static_cast<unsigned char>(m_k[1] >> 24));
    }
    uint32_t m_k[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

bool inflateRaw(const unsigned char* in, size_t inSize, size_t expected, Bytes* out) {
    out->assign(expected, '\0');
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return false;
    zs.next_in = const_cast<unsigned char*>(in);
    zs.avail_in = uInt(inSize);
    zs.next_out = reinterpret_cast<unsigned char*>(out->data());
    zs.avail_out = uInt(expected);
    int rc = inflate(&zs, Z_FINISH);
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) {
        // more output than the header declared: damaged
        inflateEnd(&zs);
        return false;
    }
    const bool ok = rc == Z_STREAM_END && zs.total_out == expected;
    inflateEnd(&zs);
    return ok;
}

// Entry name bytes as the program sees them: code page 866, or UTF-8 when the entry says so (bit 11).
Bytes entryName1251(const QByteArray& raw, unsigned long flags) {
    if (flags & (1u << 11))
        return to1251(QString::fromUtf8(raw));
    return cp866To1251(raw);
}

class Reader {
  public:
    explicit Reader(const Bytes& path) : m_zip(fs::resolve(path)) { m_open = m_zip.open(QuaZip::mdUnzip); }
    ~Reader() {
        if (m_open)
            m_zip.close();
    }
    bool isOpen() const { return m_open; }
    unzFile unz() { return m_zip.getUnzFile(); }

    Bytes comment() {
        QByteArray buf(65536, '\0');
        const int n = unzGetGlobalComment(unz(), buf.data(), uLong(buf.size()));
        return n > 0 ? Bytes(buf.constData(), size_t(n)) : Bytes();
    }

    template <typename F> void forEachEntry(F&& f) {
        for (int rc = unzGoToFirstFile(unz()); rc == UNZ_OK; rc = unzGoToNextFile(unz())) {
            unz_file_info64 info{};
            QByteArray name(65536, '\0');
            if (unzGetCurrentFileInfo64(unz(), &info, name.data(), uLong(name.size()), nullptr, 0, nullptr,
                                        0) != UNZ_OK)
                return;
            name.truncate(qsizetype(std::min<uLong>(info.size_filename, uLong(name.size()))));
            if (!f(info, entryName1251(name, info.flag)))
                return;
        }
    }

  private:
    QuaZip m_zip;
    bool m_open = false;
};

EntryStatus readCurrent(unzFile unz, const unz_file_info64& info, const Bytes& password, Bytes* out) {
    int method = 0, level = 0;
    if (unzOpenCurrentFile3(unz, &method, &level, 1, nullptr) != UNZ_OK)
        return EntryStatus::Damaged;
    Bytes raw(size_t(info.compressed_size), '\0');
    const int got = raw.empty() ? 0 : unzReadCurrentFile(unz, raw.data(), unsigned(raw.size()));
    unzCloseCurrentFile(unz);
    if (got < 0 || size_t(got) != raw.size())
        return EntryStatus::Damaged;

    auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
    size_t offset = 0;
    if (info.flag & 1) {
        if (raw.size() < 12)
            return EntryStatus::Damaged;
        ZipCrypto crypto(password);
        for (size_t i = 0; i < raw.size(); ++i)
            bytes[i] = crypto.decrypt(bytes[i]);
        // The header's last byte checks the password: the CRC's high byte, or the time's with a data
        // descriptor.
        const unsigned char check = bytes[11];
        const bool byCrc = check == ((info.crc >> 24) & 0xFF);
        const bool byTime = (info.flag & 8) && check == ((info.dosDate >> 8) & 0xFF);
        if (!byCrc && !byTime)
            return EntryStatus::WrongPassword;
        offset = 12;
    }
    if (method == 0) {
        out->assign(raw, offset, Bytes::npos);
        if (out->size() != info.uncompressed_size)
            return EntryStatus::Damaged;
    } else if (method == Z_DEFLATED) {
        if (!inflateRaw(bytes + offset, raw.size() - offset, size_t(info.uncompressed_size), out))
            return EntryStatus::Damaged;
    } else {
        return EntryStatus::Damaged;
    }
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out->data()), uInt(out->size()));
    return crc == info.crc ? EntryStatus::Ok : EntryStatus::Damaged;
}

} // namespace

void SETZIPCOMMENT(const Bytes& comment) {
    g_pendingComment = comment;
}

bool ZIPFILE(const Bytes& archivePath, const std::vector<Bytes>& files, int level, bool replace,
             const Bytes& password, bool storeFolders) {
    std::optional<Bytes> comment;
    comment.swap(g_pendingComment);
    (void)replace; // the program always replaces: the archive is written anew and renamed into place
    (void)storeFolders;

    QSaveFile out(fs::resolve(archivePath));
    if (!out.open(QIODevice::WriteOnly))
        return false;
    bool ok = true;
    {
        QuaZip zip(&out);
        zip.setAutoClose(false);
        zip.setFileNameCodec(passThrough());
        zip.setCommentCodec(passThrough());
        zip.setUtf8Enabled(false);
        zip.setDataDescriptorWritingEnabled(false);
        if (!zip.open(QuaZip::mdCreate)) {
            out.cancelWriting();
            return false;
        }
        if (comment)
            zip.setComment(rawString(toQByteArray(*comment)));
        for (const Bytes& file : files) {
            bool readOk = false;
            const Bytes data = fs::readFile(file, &readOk);
            if (!readOk)
                continue;
            const Bytes name = fs::baseName(file);
            QuaZipNewInfo info(rawString(cp1251To866(name)), fs::resolve(file));
            const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
            // The library takes a zero CRC (every empty file has one) as "not known" and checks the password
            // by the time instead; readers accept that only with a data descriptor, so such an entry gets one.
            zip.setDataDescriptorWritingEnabled(crc == 0);
            QuaZipFile entry(&zip);
            if (!entry.open(QIODevice::WriteOnly, info, password.empty() ? nullptr : password.c_str(),
                            quint32(crc), Z_DEFLATED, level)) {
                ok = false;
                break;
            }
            if (entry.write(data.data(), qint64(data.size())) != qint64(data.size()))
                ok = false;
            entry.close();
            if (!ok || entry.getZipError() != 0) {
                ok = false;
                break;
            }
        }
        zip.close();
        ok = ok && zip.getZipError() == 0;
    }
    if (!ok) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

Bytes GETZIPCOMMENT(const Bytes& archivePath) {
    if (!fs::fileExists(archivePath))
        return {};
    Reader r(archivePath);
    return r.isOpen() ? r.comment() : Bytes();
}

bool listEntries(const Bytes& archivePath, std::vector<Bytes>* names) {
    if (!fs::fileExists(archivePath))
        return false;
    Reader r(archivePath);
    if (!r.isOpen())
        return false;
    r.forEachEntry([&](const unz_file_info64&, const Bytes& name) {
        names->push_back(name);
        return true;
    });
    return true;
}

EntryStatus readEntry(const Bytes& archivePath, const Bytes& password, const Bytes& entryName, Bytes* data,
                      Bytes* storedName) {
    if (!fs::fileExists(archivePath))
        return EntryStatus::NotArchive;
    Reader r(archivePath);
    if (!r.isOpen())
        return EntryStatus::NotArchive;
    const Bytes want = UPPER(entryName);
    EntryStatus status = EntryStatus::NoEntry;
    r.forEachEntry([&](const unz_file_info64& info, const Bytes& name) {
        if (UPPER(name) != want)
            return true;
        if (storedName)
            *storedName = name;
        status = readCurrent(r.unz(), info, password, data);
        return false;
    });
    return status;
}

bool UNZIPFILE(const Bytes& archivePath, const Bytes& password, const Bytes& destDir,
               const Bytes& entryName) {
    Bytes data, stored;
    if (readEntry(archivePath, password, entryName, &data, &stored) != EntryStatus::Ok)
        return false;
    // Whatever path the archive claims, the file lands in the destination folder under its bare name.
    const Bytes bare = fs::baseName(stored);
    if (!fs::isSafeFileName(bare))
        return false;
    return fs::writeFileSafely(fs::join(destDir, bare), data);
}

} // namespace examica
