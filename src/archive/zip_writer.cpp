/*
 * Writes a ZIP archive to a device front to back, compressing and encrypting its entries in
 * parallel. The calling thread is the writer: it waits for each entry in list order, puts out its
 * local header and data, and collects the central directory, which follows the last entry. Worker
 * threads prepare entries in memory ahead of it, and the writer prepares some itself while it
 * waits. The pool's mutex guards the queue, the counters and the done flags; an entry's other
 * fields belong to the task until done is set and to the writer afterwards.
 */
#include "archive/zip_writer.h"

#include "archive/zipcrypto.h"
#include "platform/fs.h"

#include <QFile>
#include <QRandomGenerator>

#include <libdeflate.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace examica::zipwriter {
namespace {

// What may be in flight at once (read, compressed or waiting for its turn to be written): a few entries and
// at most this many bytes of their files, except that one entry always goes, however large.
constexpr long long kInFlightBytes = 128LL << 20;
// Four threads may have ten entries in flight, enough to keep them busy while the writer waits for
// a slow one.
int maxInFlight(int threads) {
    return 2 * threads + 2;
}

// Sizes and offsets above these need the ZIP64 records; an entry's own sizes always fit 32 bits.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
// In the ZIP records the highest value of a field means that the real one is in the ZIP64 record,
// so reaching the limit already counts as too large.
constexpr uint64_t kMaxEntries16 = 0xFFFF;
constexpr uint64_t kMaxEntryBytes = kMax32 - 1;

constexpr uint16_t kVersionMadeBy = (3 << 8) | 30; // Unix, APPNOTE 3.0
constexpr uint16_t kVersionNeeded = 20;            // deflate and the traditional encryption
constexpr uint16_t kVersionNeeded64 = 45;
constexpr uint16_t kDeflated = 8;

struct Entry {
    QString diskPath;
    QByteArray name; // code page 866
    // The size found before the work starts. It serves for ordering and for the memory bound, and
    // must not change while the entry is in flight, since the same amount is added and later taken
    // off.
    long long plannedBytes = 0;
    // filled in by the task
    bool done = false;
    // Set when the file could not be read or packed; the writer then leaves the entry out and goes
    // on.
    bool skipped = false;
    bool encrypted = false;
    uint32_t crc = 0, size = 0;
    uint64_t compressedSize = 0;
    uint16_t dosTime = 0, dosDate = 0;
    uint32_t mode = 0;
    std::string data; // the encryption header and the encrypted deflate stream
    // filled in by the writer
    uint64_t offset = 0;
};

// The whole of a regular file, read through one descriptor; false for anything else or beyond the limit.
bool readWhole(const QString& diskPath, std::string* data, struct stat* st) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the check for a
    // regular file then turns it away.
    const int fd = ::open(QFile::encodeName(diskPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The open descriptor is examined, not the path, so the file checked is the file read even if
    // the name is replaced meanwhile.
    bool ok = ::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && uint64_t(st->st_size) <= kMaxEntryBytes;
    size_t got = 0;
    if (ok)
        data->resize(size_t(st->st_size) + 1); // room to see the end without growing
    // A file of 100 bytes gets a buffer of 101: one read brings 100, the next finds one byte free
    // and returns 0, which is the end. A full buffer therefore means that the file has grown.
    while (ok) {
        if (got == data->size()) { // the file has grown since it was looked at
            if (data->size() > kMaxEntryBytes) {
                ok = false;
                break;
            }
            // The buffer may reach one byte beyond the limit, so that a file too large by a single
            // byte is noticed.
            data->resize(std::min<size_t>(kMaxEntryBytes + 1, data->size() + 65536));
        }
        const ssize_t n = ::read(fd, data->data() + got, data->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        else if (n == 0)
            break;
        else
            got += size_t(n);
    }
    ::close(fd);
    ok = ok && got <= kMaxEntryBytes;
    // A failed read leaves no partial data behind.
    data->resize(ok ? got : 0);
    return ok;
}

// Packs local time into the two DOS fields, which count seconds in twos. 5 March 2024, 14:30:10
// gives the date (44 << 9) | (3 << 5) | 5 = 22629 and the time (14 << 11) | (30 << 5) | 5 = 29637.
void dosTimeOf(time_t t, uint16_t* dosTime, uint16_t* dosDate) {
    struct tm tm {};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) { // the format starts in 1980
        *dosDate = (1 << 5) | 1;
        *dosTime = 0;
        return;
    }
    if (tm.tm_year > 80 + 127) { // and ends in 2107
        *dosDate = uint16_t((127 << 9) | (12 << 5) | 31);
        *dosTime = uint16_t((23 << 11) | (59 << 5) | 29);
        return;
    }
    *dosDate = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *dosTime = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// One task: read the file, deflate it whole, encrypt the result behind its encryption header.
void prepare(Entry& e, libdeflate_compressor* compressor, const Bytes& password) {
    std::string in;
    struct stat st {};
    if (!readWhole(e.diskPath, &in, &st)) {
        e.skipped = true;
        return;
    }
    // The size and the CRC come from the bytes actually read, not from the planned size, so the
    // headers agree with the data even when the file has changed in between.
    e.size = uint32_t(in.size());
    e.crc = uint32_t(libdeflate_crc32(0, in.data(), in.size()));
    dosTimeOf(st.st_mtime, &e.dosTime, &e.dosDate);
    e.mode = uint32_t(st.st_mode & 0xFFFF);
    e.encrypted = !password.empty();
    const size_t head = e.encrypted ? zipcrypto::kHeaderSize : 0;
    // With this much room the compressor cannot run out of output space, even for data that does
    // not shrink.
    const size_t bound = libdeflate_deflate_compress_bound(compressor, in.size());
    std::string out(head + bound, '\0');
    const size_t n = libdeflate_deflate_compress(compressor, in.data(), in.size(), out.data() + head, bound);
    // The plain data is freed here, before the encryption, to keep down the memory each task
    // holds.
    std::string().swap(in);
    if (n == 0 || head + n > kMaxEntryBytes) {
        e.skipped = true;
        return;
    }
    out.resize(head + n);
    out.shrink_to_fit();
    if (e.encrypted) {
        // Ten random bytes, then the CRC's two high bytes, of which readers check the last.
        auto* p = reinterpret_cast<unsigned char*>(out.data());
        for (size_t i = 0; i < 10; ++i)
            p[i] = static_cast<unsigned char>(QRandomGenerator::global()->generate());
        p[10] = static_cast<unsigned char>(e.crc >> 16);
        p[11] = static_cast<unsigned char>(e.crc >> 24);
        // The header and the data go through one cipher in one run, because its keys move on with
        // every byte; a reader has to decrypt the twelve header bytes first to reach the right
        // state.
        zipcrypto::Cipher(password).encrypt(p, out.size());
    }
    e.data.swap(out);
}

// ZIP numbers are little-endian whatever the machine: 0x1234 is written as 34 12. The wider
// versions are built from this one, low half first.
void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
    put32(s, uint32_t(v & kMax32));
    put32(s, uint32_t(v >> 32));
}

// The archive's bytes on their way to the device, gathered into large writes.
class Sink {
  public:
    explicit Sink(QIODevice* device) : m_device(device) {}
    void put(const char* p, size_t n) {
        // Counts bytes when they are accepted, not when they reach the device, so offset() is the
        // right archive position even while data is still buffered.
        m_offset += n;
        // The buffer goes out before anything that does not fit, and a block of 1 MiB or more then
        // bypasses it; flushing first keeps the bytes in order.
        if (m_buffer.size() + n > kBuffer)
            flush();
        if (n >= kBuffer)
            writeOut(p, n);
        else
            m_buffer.append(p, n);
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    void flush() {
        writeOut(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    uint64_t offset() const { return m_offset; }
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }

  private:
    static constexpr size_t kBuffer = 1 << 20;
    void writeOut(const char* p, size_t n) {
        // A device may take less than it was offered, so the rest is tried again. After a failure
        // m_ok stays false, later writes do nothing, and the first error text is kept.
        while (m_ok && n > 0) {
            const qint64 w = m_device->write(p, qint64(std::min<size_t>(n, 1 << 30)));
            if (w <= 0) {
                m_ok = false;
                m_error = m_device->errorString();
                return;
            }
            p += w;
            n -= size_t(w);
        }
    }
    QIODevice* m_device;
    std::string m_buffer;
    uint64_t m_offset = 0;
    bool m_ok = true;
    QString m_error;
};

void writeLocal(Sink& out, Entry& e) {
    // Taken before the header is put, since the central directory has to point at the header's
    // first byte.
    e.offset = out.offset();
    std::string h;
    put32(h, 0x04034b50);
    put16(h, kVersionNeeded);
    put16(h, e.encrypted ? 1 : 0);
    put16(h, kDeflated);
    put16(h, e.dosTime);
    put16(h, e.dosDate);
    put32(h, e.crc);
    // The entry is complete in memory, so its CRC and sizes can stand here and no data descriptor
    // has to follow.
    put32(h, uint32_t(e.data.size()));
    put32(h, e.size);
    put16(h, uint32_t(e.name.size()));
    put16(h, 0);
    h.append(e.name.constData(), size_t(e.name.size()));
    out.put(h);
    out.put(e.data);
    // Swapping with an empty string gives the memory back at once; clear() could keep it for the
    // rest of the run.
    std::string().swap(e.data);
}

void writeCentral(std::string& cd, const Entry& e) {
    const bool far = e.offset >= kMax32;
    put32(cd, 0x02014b50);
    put16(cd, kVersionMadeBy);
    put16(cd, far ? kVersionNeeded64 : kVersionNeeded);
    put16(cd, e.encrypted ? 1 : 0);
    put16(cd, kDeflated);
    put16(cd, e.dosTime);
    put16(cd, e.dosDate);
    put32(cd, e.crc);
    put32(cd, uint32_t(e.compressedSize));
    put32(cd, e.size);
    put16(cd, uint32_t(e.name.size()));
    // The extra field takes 2 bytes of tag, 2 of length and 8 of offset.
    put16(cd, far ? 12 : 0);
    put16(cd, 0); // comment
    put16(cd, 0); // disk
    put16(cd, 0); // internal attributes
    // The upper half of the external attributes holds the Unix mode, in line with the Unix mark in
    // kVersionMadeBy.
    put32(cd, e.mode << 16);
    put32(cd, far ? uint32_t(kMax32) : uint32_t(e.offset));
    cd.append(e.name.constData(), size_t(e.name.size()));
    if (far) {
        put16(cd, 1); // the ZIP64 extra field, holding the offset alone
        put16(cd, 8);
        put64(cd, e.offset);
    }
}

// The tasks and the order of writing: entries are let in, in list order, while the bounds allow; the
// largest one let in goes first to whichever thread is free; the writer takes them in list order.
class Pool {
  public:
    Pool(std::vector<Entry>& entries, int threads)
        : m_entries(entries), m_maxInFlight(maxInFlight(threads)) {}

    // Under the lock: let in what the bounds allow.
    void admit() {
        bool any = false;
        while (m_next < m_entries.size()) {
            const long long bytes = m_entries[m_next].plannedBytes;
            // With nothing in flight the bounds are not applied, so a huge file still gets its
            // turn. Otherwise, with 100 MiB in flight, a 40 MiB entry waits, and so do those
            // behind it, because entries are never let in out of order.
            if (m_inFlight > 0 && (m_inFlight >= m_maxInFlight || m_inFlightBytes + bytes > kInFlightBytes))
                break;
            m_pending.push_back(m_next++);
            std::push_heap(m_pending.begin(), m_pending.end(),
                           [this](size_t a, size_t b) { return smaller(a, b); });
            ++m_inFlight;
            m_inFlightBytes += bytes;
            any = true;
        }
        if (any)
            m_workReady.notify_all();
    }
    // Under the lock: the largest entry let in and not yet started, or none.
    bool take(size_t* i) {
        if (m_pending.empty())
            return false;
        std::pop_heap(m_pending.begin(), m_pending.end(),
                      [this](size_t a, size_t b) { return smaller(a, b); });
        *i = m_pending.back();
        m_pending.pop_back();
        return true;
    }
    // The writer calls this after an entry is written or skipped. It only lowers the counters; the
    // next awaitEntry lets new entries in.
    void release(size_t i) {
        std::lock_guard lock(m_mutex);
        --m_inFlight;
        m_inFlightBytes -= m_entries[i].plannedBytes;
    }
    void finished(size_t i) {
        std::lock_guard lock(m_mutex);
        m_entries[i].done = true;
        m_entryDone.notify_all();
    }

    void work(libdeflate_compressor* compressor, const Bytes& password) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_workReady.wait(lock, [this] { return m_stop || !m_pending.empty(); });
            size_t i = 0;
            if (m_stop || !take(&i))
                return;
            // The lock is dropped for the slow part. This is sound because take() gave the index
            // to this thread alone; done is set under the lock again, so the writer sees the
            // finished fields.
            lock.unlock();
            prepare(m_entries[i], compressor, password);
            lock.lock();
            m_entries[i].done = true;
            m_entryDone.notify_all();
        }
    }
    // The writer's wait for entry w; meanwhile it does tasks itself.
    void awaitEntry(size_t w, libdeflate_compressor* compressor, const Bytes& password) {
        std::unique_lock lock(m_mutex);
        admit();
        // Entry w has been let in by now: those before it are released, so if it was next in line
        // nothing was in flight and admit() took it. It is pending, in a worker's hands or done,
        // so the loop ends even without workers.
        while (!m_entries[w].done) {
            size_t i = 0;
            if (take(&i)) {
                lock.unlock();
                prepare(m_entries[i], compressor, password);
                lock.lock();
                m_entries[i].done = true;
                m_entryDone.notify_all();
            } else {
                m_entryDone.wait(lock);
            }
        }
    }
    // Workers finish the entry they are on and then leave; entries still pending are dropped.
    void stop() {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_workReady.notify_all();
    }

  private:
    bool smaller(size_t a, size_t b) const {
        const long long x = m_entries[a].plannedBytes, y = m_entries[b].plannedBytes;
        // The heap's top is its largest element, so a later index has to count as the smaller one.
        return x != y ? x < y : a > b; // of equal sizes, the earlier one first
    }
    std::vector<Entry>& m_entries;
    const int m_maxInFlight;
    std::mutex m_mutex;
    std::condition_variable m_workReady, m_entryDone;
    std::vector<size_t> m_pending; // a heap by size
    size_t m_next = 0;
    int m_inFlight = 0;
    long long m_inFlightBytes = 0;
    bool m_stop = false;
};

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

} // namespace

// Shifts the zlib scale up by one and limits it to libdeflate's range: 0 stays 0, 6 becomes 7, 9
// becomes 10, and 12 becomes 12.
int libdeflateLevel(int zlibLevel) {
    return std::clamp(zlibLevel <= 0 ? 0 : zlibLevel + 1, 0, 12);
}

int availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this process may run on, which can be fewer than the
    // machine has.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

bool writeArchive(QIODevice* device, const std::vector<Bytes>& files, const std::optional<Bytes>& comment,
                  const Bytes& password, int level, QString* error) {
    // The end record stores the comment's length in 16 bits.
    if (comment && comment->size() > 0xFFFF) {
        *error = QStringLiteral("archive comment too long");
        return false;
    }
    // Sized once and not resized later: the pool keeps a reference to it and the threads work on
    // its elements.
    std::vector<Entry> entries(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        Entry& e = entries[i];
        e.diskPath = fs::resolve(files[i]);
        e.name = cp1251To866(fs::baseName(files[i]));
        struct stat st {};
        // A file that is missing or not regular plans 0 bytes here and is skipped when its task
        // tries to read it.
        if (::stat(QFile::encodeName(e.diskPath).constData(), &st) == 0 && S_ISREG(st.st_mode))
            e.plannedBytes = st.st_size;
    }
    const int compressionLevel = libdeflateLevel(level);
    Compressor own(libdeflate_alloc_compressor(compressionLevel));
    if (!own) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    // The number includes the calling thread, so the loop below starts at 1. An empty list still
    // gives one.
    const int threads = std::max(1, std::min(availableCores(), int(entries.size())));
    Pool pool(entries, threads);
    std::vector<std::thread> workers;
    std::vector<Compressor> compressors;
    for (int t = 1; t < threads; ++t) {
        Compressor c(libdeflate_alloc_compressor(compressionLevel));
        // Fewer workers only make the job slower, as the writer does tasks too.
        if (!c)
            break;
        // Each thread has its own compressor, because one cannot be used by two threads at once.
        // The raw pointer stays good when the vector grows, since only the owning pointers move.
        libdeflate_compressor* raw = c.get();
        compressors.push_back(std::move(c));
        workers.emplace_back([&pool, raw, &password] { pool.work(raw, password); });
    }
    // Declared after the pool, the threads and the compressors, so it is destroyed before them:
    // the workers are stopped and joined while everything they use is still alive, also when an
    // exception leaves the function.
    struct Joiner {
        Pool& pool;
        std::vector<std::thread>& workers;
        ~Joiner() {
            pool.stop();
            for (std::thread& t : workers)
                t.join();
        }
    } joiner{pool, workers};

    Sink out(device);
    std::string central;
    uint64_t count = 0;
    for (size_t w = 0; w < entries.size() && out.ok(); ++w) {
        pool.awaitEntry(w, own.get(), password);
        Entry& e = entries[w];
        if (!e.skipped) {
            // Saved first, because writeLocal frees the data; writeCentral comes last, because
            // writeLocal sets the offset it records.
            e.compressedSize = e.data.size();
            writeLocal(out, e);
            writeCentral(central, e);
            ++count;
        }
        // Skipped entries are released as well, or their share of the bounds would never come
        // free.
        pool.release(w);
    }
    const uint64_t cdOffset = out.offset();
    out.put(central);
    const uint64_t cdSize = central.size();
    std::string end;
    if (count >= kMaxEntries16 || cdOffset >= kMax32 || cdSize >= kMax32) {
        // The central directory has just been put and the end records have not, so this is where
        // the ZIP64 record will begin.
        const uint64_t zip64End = out.offset();
        put32(end, 0x06064b50);
        // The length of what follows in this record: 2 + 2 + 4 + 4 and four times 8.
        put64(end, 44);
        put16(end, (3 << 8) | kVersionNeeded64);
        put16(end, kVersionNeeded64);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, cdSize);
        put64(end, cdOffset);
        put32(end, 0x07064b50); // its locator
        put32(end, 0);
        put64(end, zip64End);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // Values too large for the old fields are cut to the mark that sends readers to the ZIP64
    // record: 70000 entries are written as 65535.
    put16(end, uint32_t(std::min(count, kMaxEntries16)));
    put16(end, uint32_t(std::min(count, kMaxEntries16)));
    put32(end, uint32_t(std::min(cdSize, kMax32)));
    put32(end, uint32_t(std::min(cdOffset, kMax32)));
    put16(end, comment ? uint32_t(comment->size()) : 0);
    if (comment)
        end += *comment;
    out.put(end);
    // The tail of the archive may still be in the buffer, so the result is known only after this.
    out.flush();
    if (!out.ok())
        *error = out.error();
    return out.ok();
}

} // namespace examica::zipwriter
