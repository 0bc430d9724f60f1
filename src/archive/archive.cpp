#include "archive/archive.h"

#include "archive/zip_writer.h"
#include "archive/zipcrypto.h"

#include "platform/fs.h"
#include "text/primitives.h"

#include <QFile>
#include <QFileInfo>

#include <quazip.h>
#include <unzip.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace examica {
namespace {

std::optional<Bytes> g_pendingComment;

// Raw deflate data fed in pieces, inflated into at most the declared size: output beyond it, or a stream that
// ends short of it, is damage.
class Inflater {
  public:
    Inflater(Bytes* out, size_t expected) : m_out(out), m_expected(expected) {
        m_initialized = m_ok = inflateInit2(&m_zs, -MAX_WBITS) == Z_OK;
    }
    ~Inflater() {
        if (m_initialized)
            inflateEnd(&m_zs);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool feed(unsigned char* in, size_t n) {
        m_zs.next_in = in;
        m_zs.avail_in = uInt(n);
        unsigned char chunk[16384];
        while (m_ok && !m_ended && m_zs.avail_in > 0) {
            m_zs.next_out = chunk;
            m_zs.avail_out = sizeof chunk;
            const int rc = inflate(&m_zs, Z_NO_FLUSH);
            const size_t got = sizeof chunk - m_zs.avail_out;
            if (got > m_expected - m_out->size()) {
                m_ok = false; // more output than the header declared
                break;
            }
            m_out->append(reinterpret_cast<const char*>(chunk), got);
            if (rc == Z_STREAM_END)
                m_ended = true;
            else if (rc != Z_OK && !(rc == Z_BUF_ERROR && got > 0))
                m_ok = false;
        }
        return m_ok;
    }
    // The stream may still hold output once all input has gone in.
    bool finish() {
        if (m_ok && !m_ended) {
            unsigned char none = 0;
            m_zs.next_in = &none;
            m_zs.avail_in = 0;
            unsigned char chunk[16384];
            for (int rc = Z_OK; m_ok && !m_ended && rc == Z_OK;) {
                m_zs.next_out = chunk;
                m_zs.avail_out = sizeof chunk;
                rc = inflate(&m_zs, Z_FINISH);
                const size_t got = sizeof chunk - m_zs.avail_out;
                if (got > m_expected - m_out->size())
                    m_ok = false;
                else
                    m_out->append(reinterpret_cast<const char*>(chunk), got);
                if (rc == Z_STREAM_END)
                    m_ended = true;
                else if (rc != Z_OK)
                    break;
            }
        }
        return m_ok && m_ended && m_out->size() == m_expected;
    }

  private:
    z_stream m_zs{};
    Bytes* m_out;
    size_t m_expected;
    bool m_initialized = false;
    bool m_ok = false;
    bool m_ended = false;
};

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
        std::vector<char> name(65536); // one buffer for the whole walk
        for (int rc = unzGoToFirstFile(unz()); rc == UNZ_OK; rc = unzGoToNextFile(unz())) {
            unz_file_info64 info{};
            if (unzGetCurrentFileInfo64(unz(), &info, name.data(), uLong(name.size()), nullptr, 0, nullptr,
                                        0) != UNZ_OK)
                return;
            const size_t length = std::min<size_t>(info.size_filename, name.size());
            if (!f(info, entryName1251(QByteArray(name.data(), qsizetype(length)), info.flag)))
                return;
        }
    }

  private:
    QuaZip m_zip;
    bool m_open = false;
};

// Where each entry of the last archive looked into starts, by its name in upper case: a test reads a picture
// or a sound for every question it opens, and walking a large central directory each time would cost the
// whole walk per question. The index is made again when the file changes.
struct EntryIndex {
    QString diskPath;
    struct stat file {};
    struct Place {
        unz64_file_pos pos;
        Bytes name;
    };
    std::unordered_map<Bytes, Place> places;
};

EntryIndex g_index;
std::mutex g_indexMutex; // entries are read from worker threads as well

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Finds the entry through the index, building it first when the archive is not the indexed one; the reader
// then stands on the entry.
bool goToEntry(Reader& r, const QString& diskPath, const struct stat& file, const Bytes& wantUpper,
               unz_file_info64* info, Bytes* name) {
    const std::lock_guard<std::mutex> lock(g_indexMutex);
    if (g_index.diskPath != diskPath || !sameFile(g_index.file, file)) {
        g_index = EntryIndex();
        r.forEachEntry([&](const unz_file_info64&, const Bytes& entry) {
            unz64_file_pos pos{};
            if (unzGetFilePos64(r.unz(), &pos) == UNZ_OK)
                g_index.places.emplace(UPPER(entry), EntryIndex::Place{pos, entry}); // the first one counts
            return true;
        });
        g_index.diskPath = diskPath;
        g_index.file = file;
    }
    const auto it = g_index.places.find(wantUpper);
    if (it == g_index.places.end())
        return false;
    unz64_file_pos pos = it->second.pos;
    if (unzGoToFilePos64(r.unz(), &pos) != UNZ_OK ||
        unzGetCurrentFileInfo64(r.unz(), info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    *name = it->second.name;
    return true;
}

EntryStatus readCurrent(unzFile unz, const unz_file_info64& info, const Bytes& password,
                        long long archiveSize, long long maxBytes, Bytes* out) {
    // What the entry declares is checked against what is there before anything is allocated.
    if (info.compressed_size > uint64_t(std::max(0LL, archiveSize)))
        return EntryStatus::Damaged;
    if (info.uncompressed_size > uint64_t(std::max(0LL, maxBytes)))
        return EntryStatus::TooLarge;
    const bool encrypted = info.flag & 1;
    if (encrypted && info.compressed_size < 12)
        return EntryStatus::Damaged;
    int method = 0, level = 0;
    if (unzOpenCurrentFile3(unz, &method, &level, 1, nullptr) != UNZ_OK)
        return EntryStatus::Damaged;
    if (method != 0 && method != Z_DEFLATED) {
        unzCloseCurrentFile(unz);
        return EntryStatus::Damaged;
    }
    const size_t expected = size_t(info.uncompressed_size);
    out->clear();
    // A deflate stream cannot grow more than about a thousandfold: a smaller declaration is taken as a hint
    // only.
    out->reserve(std::min<uint64_t>(expected, info.compressed_size * 1040 + 64));
    std::optional<zipcrypto::Cipher> crypto;
    if (encrypted)
        crypto.emplace(password);
    Inflater inflater(out, expected);
    EntryStatus status = EntryStatus::Ok;
    unsigned char header[12];
    size_t headerGot = 0;
    bool passwordChecked = false;
    uint64_t rawLeft = info.compressed_size;
    std::vector<unsigned char> buf(65536);
    while (status == EntryStatus::Ok && rawLeft > 0) {
        const unsigned want = unsigned(std::min<uint64_t>(rawLeft, buf.size()));
        const int got = unzReadCurrentFile(unz, buf.data(), want);
        if (got <= 0) {
            status = EntryStatus::Damaged; // shorter than declared
            break;
        }
        rawLeft -= unsigned(got);
        unsigned char* p = buf.data();
        size_t n = size_t(got);
        if (crypto) {
            for (size_t i = 0; i < n; ++i)
                p[i] = crypto->decrypt(p[i]);
            while (headerGot < 12 && n > 0) {
                header[headerGot++] = *p++;
                --n;
            }
            if (headerGot == 12 && !passwordChecked) {
                passwordChecked = true;
                // The header's last byte checks the password: the CRC's high byte, or the time's with a data
                // descriptor.
                const unsigned char check = header[11];
                const bool byCrc = check == ((info.crc >> 24) & 0xFF);
                const bool byTime = (info.flag & 8) && check == ((info.dosDate >> 8) & 0xFF);
                if (!byCrc && !byTime) {
                    status = EntryStatus::WrongPassword;
                    break;
                }
            }
        }
        if (n == 0)
            continue;
        if (method == 0) {
            if (n > expected - out->size()) {
                status = EntryStatus::Damaged;
                break;
            }
            out->append(reinterpret_cast<const char*>(p), n);
        } else if (!inflater.feed(p, n)) {
            status = EntryStatus::Damaged;
        }
    }
    unzCloseCurrentFile(unz);
    if (status != EntryStatus::Ok)
        return status;
    if (crypto && headerGot < 12)
        return EntryStatus::Damaged;
    if (method == 0 ? out->size() != expected : !inflater.finish())
        return EntryStatus::Damaged;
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

    // never through a link planted at the package's name: the link is replaced
    fs::SafeWriter out(archivePath);
    if (!out.open())
        return false;
    QString error;
    if (!zipwriter::writeArchive(out.device(), files, comment, password, level, &error))
        return out.fail(error);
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
                      Bytes* storedName, long long maxBytes) {
    const QString diskPath = fs::resolve(archivePath);
    struct stat file {};
    if (::stat(QFile::encodeName(diskPath).constData(), &file) != 0 || !S_ISREG(file.st_mode))
        return EntryStatus::NotArchive;
    Reader r(archivePath);
    if (!r.isOpen())
        return EntryStatus::NotArchive;
    unz_file_info64 info{};
    Bytes name;
    if (!goToEntry(r, diskPath, file, UPPER(entryName), &info, &name))
        return EntryStatus::NoEntry;
    if (storedName)
        *storedName = name;
    Bytes out;
    const EntryStatus status = readCurrent(r.unz(), info, password, file.st_size, maxBytes, &out);
    if (status == EntryStatus::Ok)
        data->swap(out);
    return status;
}

bool UNZIPFILE(const Bytes& archivePath, const Bytes& password, const Bytes& destDir, const Bytes& entryName,
               long long maxBytes) {
    Bytes data, stored;
    if (readEntry(archivePath, password, entryName, &data, &stored, maxBytes) != EntryStatus::Ok)
        return false;
    // Whatever path the archive claims, the file lands in the destination folder under its bare name.
    const Bytes bare = fs::baseName(stored);
    if (!fs::isSafeFileName(bare))
        return false;
    return fs::writeFileSafely(fs::join(destDir, bare), data);
}

} // namespace examica
