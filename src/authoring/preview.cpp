/*
 * Builds what the preview area shows: either a fixed placeholder or one question cut out of a
 * project document, which is read from disk again on every call. A missing question or one without
 * content ends early with its own status, while a missing picture is only flagged.
 */
#include "authoring/preview.h"

#include "authoring/markup.h"
#include "platform/fs.h"
#include "text/primitives.h"

namespace examica {

Bytes CTITG(int font14) {
    // RTF counts \fs in half-points, so a font14 of 14 is written as \fs28.
    return STANDARD_PROLOGUE + "\\par \\f0\\fs" + std::to_string(2 * font14) + "\\b" +
           "\\par \\par \\par \\par \\par " + "\\cf3" + Bytes(30, ' ') +
           cp("Окно просмотра содержания вопроса") + "}";
}

QuestionPreview PREQUE(const ProjectEntry& entry, const Bytes& itemText, Prompter& prompter) {
    QuestionPreview q;
    const Bytes doc = CLEARBNK(fs::readFile(entry.path));
    q.prologue = prologueOf(doc);
    const Bytes media = mediaFolderOf(entry.path);
    const Bytes n = ALLTRIM(itemText);
    q.label = cp("Вопрос № ") + n;
    const QuestionBlock block = findQuestionBlock(doc, int(VAL(n)));
    // A question with only one of its marks passes this test; its block text is empty, so it ends
    // as NoContent below.
    if (!block.hasOpening && !block.hasClosing) {
        prompter.message({q.label + cp(" Отсутствует вопрос ! ")}, "OK");
        q.status = QuestionPreview::Missing;
        return q;
    }
    q.text = EXTRTAG("TEXT", block.text);
    q.pictureName = RTF2TXT(EXTRTAG("PICT", block.text)); // a file name, not rich text
    if (!q.pictureName.empty()) {
        q.picturePath = media + q.pictureName;
        if (!fs::isSafeFileName(q.pictureName) || !fs::fileExists(q.picturePath)) {
            q.pictureMissing = true;
            prompter.message({q.label + cp(" Отсутствует файл изображения.")}, "OK");
        }
    }
    if (q.text.empty() && q.pictureName.empty()) {
        prompter.message({q.label + cp(" Отсутствует содержание вопроса !")}, "OK");
        q.status = QuestionPreview::NoContent;
        return q;
    }
    q.status = QuestionPreview::Shown;
    return q;
}

} // namespace examica
