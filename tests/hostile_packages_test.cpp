// Packages built byte by byte that lie about their sizes and counts, or are valid but built to make a
// careless reader quadratic: each is refused or read within a bounded time and memory.
#include "support.h"

#include "archive/archive.h"
#include "authoring/markup.h"
#include "settings/settings_store.h"
#include "testing/question_order.h"
#include "testing/run.h"

#include <sys/resource.h>
#include <zlib.h>

#include <cstring>
#include <functional>

using namespace examica;
using namespace examica::test;

namespace {

// One archive member as zipOf writes it. The header fields are independent of body and nothing
// cross-checks them, which is how a test makes headers that contradict the data.
struct Entry {
    Bytes name;
    Bytes body;            // as stored: raw deflate data for method 8
    int method = 0;        // 0 stored, 8 deflated
    uint64_t declared = 0; // uncompressed size as the headers say
    uint32_t crc = 0;
    bool zip64 = false;
};

// Appends the low bytes of v, lowest first, and drops the rest. put(b, 0x04034B50, 4) appends 50
// 4B 03 04, which is PK followed by 3 and 4. At most 8 bytes, or the shift leaves the width of v.
void put(Bytes& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(char((v >> (8 * i)) & 0xFF));
}

Entry stored(const Bytes& name, const Bytes& data) {
    return {name,
            data,
            0,
            data.size(),
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))),
            false};
}

Bytes rawDeflate(const Bytes& data) {
    z_stream zs{};
    // Negative window bits leave out the zlib header and trailer, the form ZIP method 8 needs.
    // deflateBound sizes the buffer so that the single Z_FINISH call below can complete.
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, uLong(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Starts from stored() so that declared and crc still describe the uncompressed data; only the
// body and method change.
Entry deflated(const Bytes& name, const Bytes& data) {
    Entry e = stored(name, data);
    e.body = rawDeflate(data);
    e.method = 8;
    return e;
}

// A raw deflate stream of n MB of zeros, made from one flushed megabyte repeated: about 1 KB a megabyte.
Bytes zeroBomb(int megabytes) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> zeros(1 << 20), out(1 << 21);
    // Compresses one megabyte of zeros, or nothing for Z_FINISH, and returns just the bytes this
    // call produced. The 2 MB output buffer leaves room for each call to finish its work at once.
    auto step = [&](int flush) {
        zs.next_in = flush == Z_FINISH ? nullptr : zeros.data();
        zs.avail_in = flush == Z_FINISH ? 0 : uInt(zeros.size());
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        deflate(&zs, flush);
        return Bytes(reinterpret_cast<const char*>(out.data()), out.size() - zs.avail_out);
    };
    Bytes s = step(Z_FULL_FLUSH);
    const Bytes again = step(Z_FULL_FLUSH); // the same state after every full flush: the same bytes
    for (int i = 1; i < megabytes; ++i)
        s += again;
    // Adds the final block. Raw deflate carries no checksum or total length, so the repeated
    // pieces, which zs never counted, still form a valid stream.
    s += step(Z_FINISH);
    deflateEnd(&zs);
    return s;
}

// Local headers and bodies go straight to out while the central directory grows beside it, to be
// appended once all offsets are known. Sizes and CRCs are copied from the entries unchecked.
Bytes zipOf(const std::vector<Entry>& entries, const Bytes& comment = "T:RTF") {
    Bytes out, central;
    bool any64 = false;
    for (const Entry& e : entries) {
        const uint64_t offset = out.size();
        const bool z = e.zip64;
        any64 |= z;
        Bytes local;
        put(local, 0x04034B50, 4);
        put(local, z ? 45 : 20, 2);
        put(local, 0, 2);
        put(local, e.method, 2);
        put(local, 0, 4); // time and date
        put(local, e.crc, 4);
        // In a zip64 entry all ones sends the reader to the 64-bit value in the extra field.
        put(local, z ? 0xFFFFFFFF : e.body.size(), 4);
        put(local, z ? 0xFFFFFFFF : e.declared, 4);
        put(local, e.name.size(), 2);
        put(local, z ? 20 : 0, 2);
        local += e.name;
        if (z) {
            put(local, 1, 2);
            put(local, 16, 2);
            put(local, e.declared, 8);
            put(local, e.body.size(), 8);
        }
        out += local + e.body;
        put(central, 0x02014B50, 4);
        put(central, z ? 45 : 20, 2);
        put(central, z ? 45 : 20, 2);
        put(central, 0, 2);
        put(central, e.method, 2);
        put(central, 0, 4);
        put(central, e.crc, 4);
        put(central, z ? 0xFFFFFFFF : e.body.size(), 4);
        put(central, z ? 0xFFFFFFFF : e.declared, 4);
        put(central, e.name.size(), 2);
        // The extra field is 4 bytes of id and length plus 24 of data: both sizes and the offset.
        // The local header has no offset, hence 20 there.
        put(central, z ? 28 : 0, 2);
        put(central, 0, 6); // comment length, disk, internal attributes
        put(central, 0, 4); // external attributes
        put(central, z ? 0xFFFFFFFF : offset, 4);
        central += e.name;
        if (z) {
            put(central, 1, 2);
            put(central, 24, 2);
            put(central, e.declared, 8);
            put(central, e.body.size(), 8);
            put(central, offset, 8);
        }
    }
    const uint64_t cdOffset = out.size();
    out += central;
    const uint64_t n = entries.size();
    // A count above 65535 needs the 64-bit end record even when no entry is zip64.
    if (any64 || n > 0xFFFF) {
        const uint64_t z64 = out.size();
        put(out, 0x06064B50, 4);
        // The record's length without its signature and this field: 2 + 2 + 8 + 4 * 8 = 44.
        put(out, 44, 8);
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 8);
        put(out, n, 8);
        put(out, n, 8);
        put(out, central.size(), 8);
        put(out, cdOffset, 8);
        // The locator, which must sit directly before the ordinary end record and gives the offset
        // of the 64-bit one.
        put(out, 0x07064B50, 4);
        put(out, 0, 4);
        put(out, z64, 8);
        put(out, 1, 4);
    }
    put(out, 0x06054B50, 4);
    put(out, 0, 4);
    put(out, std::min<uint64_t>(n, 0xFFFF), 2);
    put(out, std::min<uint64_t>(n, 0xFFFF), 2);
    put(out, any64 ? 0xFFFFFFFF : central.size(), 4);
    put(out, any64 ? 0xFFFFFFFF : cdOffset, 4);
    put(out, comment.size(), 2);
    out += comment;
    return out;
}

// The outer brace opened here is closed by document().
const Bytes kPrologue = "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Arial;}}";

// The question count is written as given and need not match the blocks, so a caller can claim any
// number.
Bytes document(long long questions, const Bytes& blocks) {
    return kPrologue + "<TITLE:T:" + std::to_string(questions) + ":0 TITLE>\\par " + blocks + "}";
}

Bytes block(int n, const Bytes& parts) {
    const Bytes num = std::to_string(n);
    return "<QUE" + num + ":100000\\par <TEXT:A question text long enough to pass TEXT>\\par " + parts +
           "QUE" + num + ">\\par ";
}

// A high-water mark for the whole process, in kilobytes on Linux. It never falls, so a difference
// shows only growth beyond every earlier peak, including those of earlier tests.
long peakKilobytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Answers each message with 1 at once and keeps its first line, so lines must not be empty.
struct Quiet : Prompter {
    std::vector<Bytes> shown;
    int message(const std::vector<Bytes>& lines, const Bytes&) override {
        shown.push_back(lines.front());
        return 1;
    }
};

struct Fixed : RandomSource {
    double next() override { return 0.5; }
};

// prompter and random are declared before run because run is constructed from them and must be
// destroyed first.
struct Fixture {
    ProgramFolder dir;
    Quiet prompter;
    Fixed random;
    TestRun run{prompter, random};
    Fixture() {
        settings() = defaultSettings("01.02.2006  10:11:12");
        settings().AINIPROT[1] = 0;
        fs::makeDir(state().PATHTHEME);
    }
    // The name is fixed, so a second call replaces the package under the path already returned.
    Bytes package(const Bytes& bytes) {
        dir.write("THEME/F.EXQ", bytes);
        return state().PATHTHEME + "F.EXQ";
    }
    // Needs package() first. The list must hold exactly one theme; otherwise STARTTEMA is not
    // tried and the result is false.
    bool start() {
        run.TESTER();
        return run.list.size() == 1 && run.STARTTEMA("PETROV", 1);
    }
};

} // namespace

TEST(HostilePackages, DeclaredSizesAreBoundedBeforeAnythingIsRead) {
    const Bytes doc = document(1, block(1, ""));
    const Bytes bomb = zeroBomb(1024); // about 1 MB that inflates to 1 GB
    {
        // the bomb is real: its first megabytes inflate to zeros
        Bytes head(8 << 20, '\1');
        z_stream zs{};
        inflateInit2(&zs, -MAX_WBITS);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bomb.data()));
        zs.avail_in = uInt(bomb.size());
        zs.next_out = reinterpret_cast<Bytef*>(head.data());
        zs.avail_out = uInt(head.size());
        // Z_OK rather than Z_STREAM_END, since the 8 MB buffer fills long before the stream ends.
        EXPECT_EQ(inflate(&zs, Z_NO_FLUSH), Z_OK);
        inflateEnd(&zs);
        EXPECT_EQ(zs.avail_out, 0u);
        // head was filled with 1s, so any byte inflate had not written would be found here.
        EXPECT_EQ(head.find('\1'), Bytes::npos);
        EXPECT_LT(bomb.size(), 2u << 20);
    }
    // Body and CRC stay true to doc; only the declared size is false, so it alone must cause the
    // refusal.
    auto declaring = [&](uint64_t size, bool zip64) {
        Entry e = deflated("F.RTF", doc);
        e.declared = size;
        e.zip64 = zip64;
        return e;
    };
    Entry honestBomb{"F.RTF", bomb, 8, 1ULL << 30, 0, false};
    // Size and CRC are those of doc, so the headers agree with each other and only inflating
    // reveals the mismatch. Hence Damaged, not TooLarge.
    Entry lyingBomb{"F.RTF",
                    bomb,
                    8,
                    doc.size(),
                    uint32_t(crc32(0, reinterpret_cast<const Bytef*>(doc.data()), uInt(doc.size()))),
                    false};
    const struct Case {
        const char* what;
        Entry entry;
        EntryStatus status;
    } cases[] = {
        {"zip64, 1 TB", declaring(1ULL << 40, true), EntryStatus::TooLarge},
        {"zip64, 2^64 - 2", declaring(~0ULL - 1, true), EntryStatus::TooLarge},
        {"4 GB", declaring(0xFFFFFFFEULL, false), EntryStatus::TooLarge},
        {"1 MB inflating to 1 GB, declared", honestBomb, EntryStatus::TooLarge},
        {"1 MB inflating to 1 GB, declared as small", lyingBomb, EntryStatus::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const long before = peakKilobytes();
        const Bytes path = f.package(zipOf({c.entry}));
        Bytes data;
        EXPECT_EQ(readEntry(path, kDefaultArchiveKey, "F.RTF", &data, nullptr, kMaxMainEntryBytes), c.status);
        EXPECT_TRUE(data.empty());
        EXPECT_FALSE(f.start());
        EXPECT_EQ(f.prompter.shown.back(), cp("Файл темы не найден !"));
        // 64 << 10 kilobytes is 64 MB, far below the 1 GB that the bombs inflate to.
        EXPECT_LT(peakKilobytes() - before, 64 << 10) << "kilobytes more at the peak";
    }
    { // compressed data declared longer than the whole file
        Fixture f;
        const Bytes bytes = zipOf({deflated("F.RTF", doc)});
        const Bytes path = f.package(bytes);
        Bytes data;
        EXPECT_EQ(readEntry(path, kDefaultArchiveKey, "F.RTF", &data), EntryStatus::Ok);
        const size_t central = bytes.rfind(Bytes("PK\1\2", 4));
        // The compressed size is at offset 20 of a central header: 4 + 2 + 2 + 2 + 2 + 4 + 4. Its
        // four bytes are replaced, and the local header keeps the true size.
        Bytes patched = bytes.substr(0, central + 20);
        put(patched, 1u << 30, 4); // the compressed size
        patched += bytes.substr(central + 24);
        f.package(patched);
        data.clear();
        // The same path was read successfully just before, so the reader must also notice that the
        // file has changed.
        EXPECT_EQ(readEntry(path, kDefaultArchiveKey, "F.RTF", &data), EntryStatus::Damaged);
        EXPECT_TRUE(data.empty());
    }
    { // a sound of 1 GB is not written into the tests folder; the question still opens
        Fixture f;
        Entry sound = honestBomb;
        sound.name = "B.WAV";
        f.package(zipOf({deflated("F.RTF", document(1, block(1, "<WAVE:B.WAV WAVE>\\par "))), sound}));
        ASSERT_TRUE(f.start());
        f.run.selectRow(0);
        EXPECT_TRUE(f.run.CLICKBIL());
        EXPECT_TRUE(f.run.display.soundFile.empty());
        EXPECT_FALSE(fs::fileExists(state().PATHTHEME + "B.WAV"));
    }
}

// The larger count is the greatest 32-bit int. Records must follow the two blocks found, not the
// number claimed.
TEST(HostilePackages, QuestionCountsAreBoundedByTheBlocksPresent) {
    for (long long count : {2147483647LL, 20000000LL}) {
        SCOPED_TRACE(count);
        Fixture f;
        f.package(zipOf({deflated("F.RTF", document(count, block(1, "") + block(2, "")))}));
        const long before = peakKilobytes();
        ASSERT_TRUE(f.start());
        EXPECT_EQ(f.run.AUSER.size(), 2u);
        EXPECT_EQ(f.run.NQW, 2);
        EXPECT_LT(peakKilobytes() - before, 64 << 10);
        // the test can still be finished by answering
        f.run.selectRow(0);
        ASSERT_TRUE(f.run.CLICKBIL());
        f.run.OTREADY(AnswerInput{"", {true}});
        f.run.selectRow(1);
        ASSERT_TRUE(f.run.CLICKBIL());
        f.run.OTREADY(AnswerInput{"", {true}});
        // Two answers end the test, so the end too is judged by the blocks present.
        EXPECT_FALSE(f.run.LTEMA);
    }
    // mixing a long list stays fast
    Fixed random;
    // No time is asserted, but a quadratic method would need about 4 * 10^12 steps here.
    const std::vector<int> order = questionOrder(2000000, 2, random);
    EXPECT_EQ(order.size(), 2000000u);
}

TEST(HostilePackages, QuestionsAroundOneSharedTextShareIt) {
    // 5000 openings, one 400 KB text, 5000 closings: every block holds the whole text
    Bytes blocks;
    for (int n = 1; n <= 5000; ++n)
        blocks += "<QUE" + std::to_string(n) + ":S1\\par ";
    blocks += "<TEXT:" + Bytes(400 << 10, 'x') + " TEXT>\\par <HINT:" + Bytes(1000, 'h') + " HINT>\\par ";
    // Closings run in the same order as the openings, so the blocks overlap instead of nesting.
    for (int n = 1; n <= 5000; ++n)
        blocks += "QUE" + std::to_string(n) + ">";
    Fixture f;
    const Bytes pkg = zipOf({deflated("F.RTF", document(5000, blocks))});
    EXPECT_LT(pkg.size(), 64u << 10);
    f.package(pkg);
    const long before = peakKilobytes();
    ASSERT_TRUE(f.start());
    ASSERT_EQ(f.run.AUSER.size(), 5000u);
    // A copy per question would take 5000 * 400 KB, about 2 GB, against the 128 MB allowed.
    EXPECT_LT(peakKilobytes() - before, 128 << 10) << "kilobytes more at the peak";
    // Each record must still give the full text; saving memory by dropping it would fail here.
    for (const QuestionRecord& q : f.run.AUSER) {
        EXPECT_EQ(q.textFragment.size(), size_t(400 << 10));
        EXPECT_EQ(q.answerKey.str(), "S1");
    }
    f.run.selectRow(4999);
    ASSERT_TRUE(f.run.CLICKBIL());
    EXPECT_EQ(f.run.display.Edit1.size(), f.run.CZAGRTF.size() + (400 << 10));
    EXPECT_EQ(f.run.hintText(), f.run.CZAGRTF + Bytes(1000, 'h'));
    EXPECT_TRUE(f.run.OTREADY(AnswerInput{"1", {}}));
    EXPECT_EQ(f.run.NQWR, 1);
}

// 65000 stays below 65535, so zipOf writes only the ordinary end record. Walking the directory
// again for each picture would visit some 3.25 million headers.
TEST(HostilePackages, ManyEntriesAreIndexedOnce) {
    // 65000 entries; each of 50 questions shows a picture named near the end of the central directory
    std::vector<Entry> entries;
    Bytes blocks;
    // Names run from E64941 to E64990, and the archive ends at E64999.
    for (int n = 1; n <= 50; ++n)
        blocks += block(n, "<PICT:E" + std::to_string(64940 + n) + ".BMP PICT>\\par ");
    entries.push_back(deflated("F.RTF", document(50, blocks)));
    for (int i = 1; i < 65000; ++i)
        entries.push_back(stored("E" + std::to_string(i) + ".BMP", "BM" + std::to_string(i)));
    Fixture f;
    f.package(zipOf(entries));
    ASSERT_TRUE(f.start());
    ASSERT_EQ(f.run.AUSER.size(), 50u);
    for (int row = 0; row < 50; ++row) {
        f.run.selectRow(row);
        ASSERT_TRUE(f.run.CLICKBIL());
        // The expected bytes come from the row's own record, so question order does not matter.
        // E64941.BMP gives 64941, and that entry holds BM64941.
        EXPECT_EQ(f.run.display.picture, "BM" + f.run.AUSER[size_t(row)].pictureEntry.str().substr(1, 5));
        f.run.OTREADY(AnswerInput{"", {true}});
    }
    EXPECT_FALSE(f.run.LTEMA);
}
