// libFuzzer target for the project checker: an input is a project document, checked in memory as the compiler
// checks it (header, normalisation, every question's answer line, media marks and text), with a media folder
// of two files. The one-pass question index is checked against the copying markup functions.
#include "app/state.h"
#include "authoring/compiler.h"
#include "authoring/markup.h"
#include "platform/fs.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace examica;

namespace {

QTemporaryDir* g_dir = nullptr;
Bytes g_media;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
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
    g_dir = new QTemporaryDir();
    g_media = to1251(g_dir->path()) + "/";
    fs::writeFileSafely(g_media + "A.BMP", "BM");
    fs::writeFileSafely(g_media + "B.WAV", "RIFF");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes raw(reinterpret_cast<const char*>(data), size);
    const Header header = readHeader(CLEARBNK(raw));
    const Bytes doc = RTF2TXT(CLEARBNK(raw));
    prologueOf(doc);
    // The header's count is bounded where projects are listed; here only as many questions as a test of the
    // editor's size could hold are checked, so that a large count is no timeout of this target.
    const int questions = std::clamp(header.questions, 0, 2000);
    checkQuestions(doc, questions, g_media);

    const QuestionIndex index(doc);
    const ReadingMode mode = readingModeOf(doc);
    const QuestionParts parts(doc, mode);
    for (int n = 0; n <= 40; ++n) {
        const QuestionBlock copied = findQuestionBlock(doc, n);
        const QuestionBlock indexed = index.block(n);
        check(copied.hasOpening == indexed.hasOpening && copied.hasClosing == indexed.hasClosing &&
                  copied.text == indexed.text,
              "block");
        const QuestionParts::Span block = parts.block(n);
        auto text = [&](QuestionParts::Span s) { return doc.substr(s.pos, s.len); };
        check(copied.text == text(block), "span");
        check(answerLine(copied.text, mode) == text(parts.answerLine(block)), "answer line");
        check(EXTRTAG("TEXT", copied.text) == text(parts.tag(QuestionParts::Text, block)), "TEXT");
        check(EXTRTAG("PICT", copied.text) == text(parts.tag(QuestionParts::Pict, block)), "PICT");
        check(EXTRTAG("WAVE", copied.text) == text(parts.tag(QuestionParts::Wave, block)), "WAVE");
        check(EXTRTAG("HINT", copied.text) == text(parts.tag(QuestionParts::Hint, block)), "HINT");
    }
    return 0;
}
