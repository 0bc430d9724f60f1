// libFuzzer target for the package reader: an input is a test package (ZIP bytes). It is listed, its main
// entry read and parsed into question records as a test start does, and every question opened and answered.
// The records' parts are checked against the copying markup functions they replace.
#include "app/prompter.h"
#include "app/state.h"
#include "archive/archive.h"
#include "authoring/markup.h"
#include "platform/fs.h"
#include "settings/settings_store.h"
#include "testing/catalog.h"
#include "testing/run.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace examica;

namespace {

struct Quiet : Prompter {
    int message(const std::vector<Bytes>&, const Bytes&) override { return 1; }
};

struct Fixed : RandomSource {
    double next() override { return 0.37; }
};

QTemporaryDir* g_dir = nullptr;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// The spans of the one-pass reader agree with the copying functions on the first questions.
void compareParts(const Bytes& doc) {
    const ReadingMode mode = readingModeOf(prologueOf(doc));
    const QuestionParts parts(doc, mode);
    for (int n = 0; n <= 40; ++n) {
        const QuestionBlock copied = findQuestionBlock(doc, n);
        const QuestionParts::Span block = parts.block(n);
        check(copied.text == doc.substr(block.pos, block.len), "block");
        auto text = [&](QuestionParts::Span s) { return doc.substr(s.pos, s.len); };
        check(answerLine(copied.text, mode) == text(parts.answerLine(block)), "answer line");
        check(EXTRTAG("TEXT", copied.text) == text(parts.tag(QuestionParts::Text, block)), "TEXT");
        check(EXTRTAG("PICT", copied.text) == text(parts.tag(QuestionParts::Pict, block)), "PICT");
        check(EXTRTAG("WAVE", copied.text) == text(parts.tag(QuestionParts::Wave, block)), "WAVE");
        check(EXTRTAG("HINT", copied.text) == text(parts.tag(QuestionParts::Hint, block)), "HINT");
    }
}

} // namespace

// The sanitizer's quarantine of freed memory would otherwise take half of the 512 MB that a run may use; the
// limit is meant for what the code under test holds.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=64";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    (void)app;
    g_dir = new QTemporaryDir(QStringLiteral("/dev/shm/examica-fuzz-XXXXXX"));
    if (!g_dir->isValid())
        g_dir = new QTemporaryDir();
    state().CPASSW = kDefaultArchiveKey;
    setProgramFolder(to1251(g_dir->path()));
    fs::makeDir(state().PATHTHEME);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes path = state().PATHTHEME + "F.EXQ";
    if (!fs::writeFileSafely(path, Bytes(reinterpret_cast<const char*>(data), size)))
        return 0;
    std::vector<Bytes> names;
    listEntries(path, &names);
    Bytes doc;
    if (readEntry(path, kDefaultArchiveKey, "F.RTF", &doc, nullptr, kMaxMainEntryBytes) == EntryStatus::Ok)
        compareParts(doc);

    settings() = defaultSettings(timestampNow());
    settings().AINIPROT[1] = 0; // no protocol
    settings().AINITEST[1] = 2; // mixed order
    settings().AINITEST[7] = 1; // hints
    Quiet prompter;
    Fixed random;
    TestRun run(prompter, random);
    run.list = testListOf(path);
    if (run.STARTTEMA("FUZZ", 1)) {
        for (int row = 0; row < int(run.AUSER.size()) && row < 50 && run.LTEMA; ++row) {
            run.selectRow(row);
            if (!run.CLICKBIL())
                continue;
            run.hintText();
            AnswerInput input;
            input.typed = "1";
            input.pressed[0] = true;
            run.OTREADY(input);
        }
        if (run.LTEMA)
            run.ENDTEMA(1);
    }
    fs::removeFile(path);
    return 0;
}
