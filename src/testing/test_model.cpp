#include "testing/test_model.h"

namespace examica {

LocalTestModel::LocalTestModel(Prompter& prompter, RandomSource& random, TestRun::Clock clock)
    : m_run(prompter, random, std::move(clock)) {
    m_run.releaseSound = [this] {
        if (releaseSound)
            releaseSound();
    };
    // A large picture or sound is read from the package while the window goes on.
    m_run.loadMediaInBackground([this] {
        if (mediaLoaded)
            mediaLoaded();
    });
    m_run.TESTER();
}

bool LocalTestModel::hint(Bytes* caption, Bytes* text) {
    if (!m_run.hintAvailable())
        return false;
    *caption = m_run.hintCaption();
    *text = m_run.hintText();
    m_run.hintOpening();
    return true;
}

} // namespace examica
