#pragma once

#include "platform/codepage.h"

#include <memory>
#include <string_view>

namespace examica {

// A piece of the running test's main entry. The records share the one document instead of each holding a
// copy of its part: many questions of a package may point into one large text.
class SharedText {
  public:
    SharedText() = default;
    // A text of its own.
    SharedText(Bytes own) { // NOLINT: implicit, as a record's texts are written in tests
        if (!own.empty()) {
            m_len = own.size();
            m_text = std::make_shared<const Bytes>(std::move(own));
        }
    }
    SharedText(const char* own) : SharedText(Bytes(own)) {}
    SharedText(std::shared_ptr<const Bytes> text, size_t pos, size_t len)
        : m_text(std::move(text)), m_pos(pos), m_len(len) {}
    std::string_view view() const {
        return m_text ? std::string_view(*m_text).substr(m_pos, m_len) : std::string_view();
    }
    Bytes str() const { return Bytes(view()); }
    bool empty() const { return m_len == 0; }
    size_t size() const { return m_len; }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

  private:
    std::shared_ptr<const Bytes> m_text;
    size_t m_pos = 0;
    size_t m_len = 0;
};

// One question of the running test, in list order.
struct QuestionRecord {
    int status = 0; // 0 not answered, 1 last answer wrong, 2 last answer right
    int numberInPackage = 0;
    SharedText textFragment;
    SharedText pictureEntry;
    SharedText soundEntry;
    SharedText answerKey;
    int attempts = 0;
    Bytes answer1, answer2, answer3;
    int secondsOpen = 0;
    SharedText hintFragment;
    bool hintOpened = false; // the learner has opened the hint of this question
};

// One row of the question list.
struct GridRow {
    Bytes statusChar; // "0", "1" or "2"
    Bytes label;      // " Вопрос " + number
};

} // namespace examica
