/*
 * Builds the rich-text strings shown in the testing window while no question is open, and picks
 * the colour of a question's label in the list. The texts are put together as RTF: the prologue
 * comes first, font sizes and colours are switched inline, and a final brace closes the group.
 */
#include "testing/texts.h"

#include "authoring/markup.h"

namespace examica {

// RTF counts font sizes in half points, so a font14 of 14 becomes \fs28. The first of the 40
// spaces only ends the \cf3 control word, which leaves 39 in the text.
Bytes CTITV(int font14) {
    return STANDARD_PROLOGUE + "\\par \\f0\\fs" + std::to_string(2 * font14) + "\\b" +
           "\\par \\par \\par \\par \\par " + "\\cf3" + Bytes(40, ' ') + cp("Выберите вопрос из списка") +
           "}";
}

Bytes CTITMAIN(int font14, int font12) {
    const Bytes big = std::to_string(2 * font14), small = std::to_string(2 * font12);
    Bytes t = STANDARD_PROLOGUE + "\\f0\\fs" + big + "\\b" + "\\cf3" + "\\par " + Bytes(20, ' ') +
              cp("Добро пожаловать в программу тестирования !") + "\\par ";
    const char* lines[] = {
        "Перед началом работы Вам необходимо ввести свои Фамилию Имя и Отчество,",
        "выбрать тему тестирования из списка и нажать кнопку \\cf1 Старт .",
        "С этого момента начнется отсчет времени проведения теста.",
        "С правой стороны находится список вопросов. Выбор вопроса осущесвляется",
        "двойнным нажатием левой кнопки мыши. Вопросы можно выбирать в произ-",
        "вольном порядке. После выбора правильных ответов или ввода ответа необходимо",
        "нажать кнопку \\cf1 Ответ готов ",
        "До нажатия кнопки \\cf1 Ответ готов \\cf3 можно отменить выбор повторным нажатием",
        "номера ответа или изменить содержание ответа.",
        "Если вопрос содержит звуковое сопровождение, появится элемент управления",
        " звуком.",
        "Прервать тестирование можно кнопкой \\cf1 Стоп .",
        "В левом нижнем углу ведется статистика прохождения теста",
    };
    // The colour is set again at the start of each line because a line may switch to \cf1 and
    // leave it on.
    for (const char* line : lines)
        t += "\\fs" + small + "\\cf3" + Bytes(5, ' ') + cp(line) + "\\par ";
    t += "\\fs" + big + "\\cf3" + Bytes(100, ' ') + cp("Удачи Вам !") + "}";
    return t;
}

// Status 1 gives green in mode 2 but red in mode 3; outside these two modes the status has no
// effect.
Rgb BFRCOLOR(int indicationMode, int status) {
    if (indicationMode == 2)
        return status == 0 ? Rgb{0, 0, 128} : Rgb{0, 128, 0};
    if (indicationMode == 3)
        return status == 0 ? Rgb{0, 0, 128} : status == 1 ? Rgb{200, 0, 0} : Rgb{0, 128, 0};
    return Rgb{0, 0, 200};
}

} // namespace examica
