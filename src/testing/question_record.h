#pragma once

#include "platform/codepage.h"

namespace examica {

// One question of the running test, in list order.
struct QuestionRecord {
    int status = 0; // 0 not answered, 1 last answer wrong, 2 last answer right
    int numberInPackage = 0;
    Bytes textFragment;
    Bytes pictureEntry;
    Bytes soundEntry;
    Bytes answerKey;
    int attempts = 0;
    Bytes answer1, answer2, answer3;
    int secondsOpen = 0;
    Bytes hintFragment;
};

// One row of the question list.
struct GridRow {
    Bytes statusChar; // "0", "1" or "2"
    Bytes label;      // " Вопрос " + number
};

} // namespace examica
