#include "testing/run.h"

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>

#include "app/state.h"
#include "archive/archive.h"
#include "authoring/markup.h"
#include "platform/fs.h"
#include "platform/private_folder.h"
#include "settings/settings_store.h"
#include "testing/protocol.h"
#include "testing/texts.h"
#include "text/primitives.h"

namespace examica {
namespace {

// A count in three places, as STR(n, 3) writes it.
Bytes right3(int n) {
    const Bytes digits = std::to_string(n);
    return digits.size() > 3 ? Bytes(3, '*') : Bytes(3 - digits.size(), ' ') + digits;
}

// The ending of an entry name that the player goes by: a short run of Latin letters and digits, or none.
Bytes playerEnding(const Bytes& entryName) {
    const size_t dot = entryName.rfind('.');
    if (dot == Bytes::npos || entryName.size() - dot - 1 > 4)
        return {};
    const Bytes ending = entryName.substr(dot + 1);
    for (unsigned char c : ending)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return {};
    return ending;
}

} // namespace

// What one load read for a question. A sound file that never reaches its run (the question was closed, the
// run has gone) is deleted with it.
struct TestRun::LoadedMedia {
    Bytes picture;
    Bytes pictureFile, soundFile;
    LoadedMedia() = default;
    LoadedMedia(const LoadedMedia&) = delete;
    LoadedMedia& operator=(const LoadedMedia&) = delete;
    ~LoadedMedia() {
        for (const Bytes& file : {pictureFile, soundFile})
            if (!file.empty())
                fs::removeFile(file);
    }
};

struct TestRun::MediaInbox {
    TestRun* run;
};

TestRun::TestRun(Prompter& prompter, RandomSource& random, Clock clock)
    : m_prompter(&prompter), m_random(&random), m_clock(std::move(clock)) {}

void TestRun::loadMediaInBackground(std::function<void()> loaded) {
    m_mediaLoaded = std::move(loaded);
}

void TestRun::dropPendingMedia() {
    ++m_mediaLoad;
    m_mediaPending = false;
}

void TestRun::takeMedia(LoadedMedia& media) {
    display.picture = std::move(media.picture);
    if (!media.pictureFile.empty()) {
        m_extractedPicture = std::move(media.pictureFile);
        media.pictureFile.clear();
        display.pictureFile = m_extractedPicture;
    }
    if (!media.soundFile.empty()) {
        m_extractedSound = std::move(media.soundFile);
        media.soundFile.clear();
        display.soundFile = m_extractedSound;
    }
}

void TestRun::loadMedia(const Bytes& pictureEntry, const Bytes& soundEntry) {
    dropPendingMedia();
    if (pictureEntry.empty() && soundEntry.empty())
        return;
    // The sound goes into a new file of the program's own naming, created exclusively, in the user's private
    // folder of this process: no name in a package can replace or write through anything, the tests folder
    // may be read-only or shared, and what a crash leaves is cleared at the next start. Read in the
    // background, the picture goes there as well, so that its bytes never pass through the caller's thread.
    QCoreApplication* app = QCoreApplication::instance();
    const bool background = m_mediaLoaded && app;
    const QString scratch =
        soundEntry.empty() && !(background && !pictureEntry.empty()) ? QString() : privatefolder::scratch();
    const Bytes package = packagePath(), password = state().CPASSW;
    const Bytes scratchDir = scratch.isEmpty() ? Bytes() : fs::fromDisk(scratch);
    auto entry = [package, password, reader = readMediaEntry](const Bytes& name, Bytes* data) {
        return reader ? reader(package, name, data)
                      : readEntry(package, password, name, data, nullptr, kMaxMediaBytes);
    };
    auto read = [entry, pictureEntry, soundEntry, scratchDir, background] {
        auto media = std::make_shared<LoadedMedia>();
        if (!pictureEntry.empty()) { // shown empty on failure
            entry(pictureEntry, &media->picture);
            if (background) {
                if (!media->picture.empty() && !scratchDir.empty())
                    media->pictureFile =
                        fs::createOwnFile(scratchDir, playerEnding(pictureEntry), media->picture);
                media->picture.clear();
            }
        }
        Bytes sound;
        if (!soundEntry.empty() && !scratchDir.empty() && entry(soundEntry, &sound) == EntryStatus::Ok)
            media->soundFile = fs::createOwnFile(scratchDir, playerEnding(soundEntry), sound);
        return media;
    };
    if (!background) {
        takeMedia(*read());
        return;
    }
    if (!m_mediaInbox || m_mediaInbox->run != this)
        m_mediaInbox = std::make_shared<MediaInbox>(MediaInbox{this});
    m_mediaPending = true;
    const quint64 number = m_mediaLoad;
    const std::weak_ptr<MediaInbox> inbox = m_mediaInbox;
    QThreadPool::globalInstance()->start([read, inbox, number, app] {
        std::shared_ptr<LoadedMedia> media = read();
        QMetaObject::invokeMethod(
            app,
            [inbox, number, media]() mutable {
                const std::shared_ptr<MediaInbox> to = inbox.lock();
                if (!to || to->run->m_mediaLoad != number || !to->run->m_mediaPending) {
                    // a later question, or no run: the media go, and their files with them, in the background
                    QThreadPool::globalInstance()->start([stale = std::move(media)] {});
                    return;
                }
                TestRun& run = *to->run;
                run.m_mediaPending = false;
                run.takeMedia(*media);
                if (run.m_mediaLoaded)
                    run.m_mediaLoaded();
            },
            Qt::QueuedConnection);
    });
}

void TestRun::TESTER() {
    removeSoundFile();
    removePictureFile();
    std::function<void()> release = std::move(releaseSound);
    auto reader = std::move(readMediaEntry);
    std::function<void()> loaded = std::move(m_mediaLoaded);
    std::shared_ptr<journal::Recorder> recorder = std::move(m_recorder);
    const bool recorderSet = m_recorderSet;
    *this = TestRun(*m_prompter, *m_random, m_clock);
    releaseSound = std::move(release);
    readMediaEntry = std::move(reader);
    m_mediaLoaded = std::move(loaded);
    m_recorder = std::move(recorder);
    m_recorderSet = recorderSet;
    if (!m_recorderSet) {
        // the program folder's journal: JOURNAL/journal.db, or the server that examica.conf names
        m_recorderSet = true;
        journal::Config config;
        QString error;
        if (journal::configFor(fs::resolve(state().PATHAPP), from1251(state().CJOURNAL), &config, &error))
            m_recorder = journal::makeRecorder(config);
        else
            m_prompter->message({to1251(error)}, "OK");
    }
    ctitv = CTITV(state().FONT14);
    ctitmain = CTITMAIN(state().FONT14, state().FONT12);
    CNONSCR = ctitmain;
    display.Edit1 = ctitmain;
    indicationMode = settings().AINITEST[2];
    list = READZAG();
}

void TestRun::setRecorder(std::shared_ptr<journal::Recorder> recorder) {
    m_recorder = std::move(recorder);
    m_recorderSet = true;
}

// The attempt's time on the wall since its start, gaps included: up to its continuation as the journal's
// clock had it, then by this program's clock; never less than the minutes the test timer has counted (its
// tick may come a moment before the clock shows the whole minute).
qint64 TestRun::elapsedMs() const {
    return std::max(m_elapsedBeforeMs + std::max<qint64>(0, m_segmentStart.msecsTo(m_clock())),
                    qint64(NTMR1) * 60000);
}

int TestRun::msToNextTick() const {
    if (!tmrTSTEnabled)
        return int(60000 - elapsedMs() % 60000); // the keep-alive of an untimed test
    return int(std::clamp<qint64>((qint64(NTMR1) + 1) * 60000 - elapsedMs(), 0, 60000));
}

void TestRun::showTimeLimit() {
    if (ATEMA.minutes <= 0)
        return;
    display.lblTmr1 = right3(timeLimit());
    if (NTMR1 > 0) {
        display.lblTmrO1 = right3(std::max(0, timeLimit() - NTMR1));
        display.lblTmrP1 = right3(NTMR1);
    }
}

namespace {

journal::QuestionKind journalKind(const Bytes& key) {
    switch (answerKindOf(key)) {
    case AnswerKind::Text:
        return journal::QuestionKind::Text;
    case AnswerKind::Number:
        return journal::QuestionKind::Number;
    case AnswerKind::Date:
        return journal::QuestionKind::Date;
    case AnswerKind::Choice:
        return journal::QuestionKind::Choice;
    }
    return journal::QuestionKind::Text;
}

} // namespace

bool TestRun::journalStart() {
    m_segmentStart = m_clock();
    m_elapsedBeforeMs = 0;
    m_extraMinutes = 0;
    m_endReason = journal::EndReason::Stopped;
    if (!m_recorder)
        return true;
    const PackageFile& package = list.AFILETEMA[size_t(NFILETEMA - 1)];
    const QString learner = from1251(learnerName), hash = journal::fileHash(fs::resolve(package.path));
    // An attempt of this learner on this test that the program did not see to its end: continue it or close
    // it, once this program holds it. A program that still runs it keeps it; without the token this user's
    // program kept, only a teacher's one-time code lets it go on.
    if (const std::optional<journal::Attempt> open = m_recorder->unfinished(learner, hash)) {
        journal::Hold hold = m_recorder->take(*open, QString(), m_clock());
        const Bytes unfinished = cp("Работа с этой темой не была закончена !");
        auto heldElsewhere = [&] {
            m_prompter->message({cp("Эта работа уже идет на компьютере ") + to1251(hold.host) + " !",
                                 cp("Продолжить ее можно, когда она там прервется.")},
                                "OK");
        };
        if (hold.result == journal::HoldResult::Held) {
            heldElsewhere();
            return false;
        }
        bool chosen = false; // the learner has already chosen to continue, with a code
        if (hold.result == journal::HoldResult::BadSecret) {
            const Bytes code = m_prompter->askText(
                {unfinished, cp("Чтобы продолжить ее здесь, введите код, который даст учитель.")});
            if (ALLTRIM(code).empty())
                return false;
            hold = m_recorder->take(*open, from1251(ALLTRIM(code)), m_clock());
            if (hold.result == journal::HoldResult::Held) {
                heldElsewhere();
                return false;
            }
            if (hold.result == journal::HoldResult::BadSecret) {
                m_prompter->message({cp("Код не подходит !")}, "OK");
                return false;
            }
            chosen = true;
        }
        if (hold.result == journal::HoldResult::Granted) {
            // continued with a code through a station: the answers come with the hold
            const journal::Attempt& held = hold.attempt ? *hold.attempt : *open;
            if ((chosen ||
                 m_prompter->message({unfinished, cp("Продолжить ее с того места, где она прервалась ?")},
                                     "YN") == 1) &&
                journalRestore(held, hold)) {
                m_recorder->resume(held, m_clock());
                return true;
            }
            m_recorder->abandon(held, m_clock());
        }
        // Gone: it ended meanwhile; a new attempt starts
    }
    journal::Attempt a;
    a.learner = learner;
    a.packageFile = from1251(package.packageFile);
    a.packageHash = hash;
    a.title = from1251(ATEMA.title);
    a.started = m_segmentStart;
    a.settings.ordering = settings().AINITEST[1];
    a.settings.indication = settings().AINITEST[2];
    a.settings.attempts = settings().AINITEST[5];
    a.settings.timer = settings().AINITEST[4];
    a.settings.hints = settings().AINITEST[7];
    a.timeLimitMinutes = ATEMA.minutes;
    for (size_t i = 0; i < AUSER.size(); ++i) {
        journal::QuestionRow r;
        r.position = int(i) + 1;
        r.number = AUSER[i].numberInPackage;
        r.kind = journalKind(AUSER[i].answerKey.str());
        a.questions.push_back(r);
    }
    m_recorder->begin(&a);
    return true;
}

// Puts the question list back as the unfinished attempt left it; false (nothing changed) when the attempt
// does not fit the package's questions.
bool TestRun::journalRestore(const journal::Attempt& a, const journal::Hold& hold) {
    if (a.questions.size() != AUSER.size())
        return false;
    std::vector<QuestionRecord*> byNumber(AUSER.size() + 1, nullptr);
    for (QuestionRecord& r : AUSER)
        if (r.numberInPackage >= 1 && r.numberInPackage <= int(AUSER.size()))
            byNumber[size_t(r.numberInPackage)] = &r;
    std::vector<bool> used(byNumber.size(), false);
    for (const journal::QuestionRow& q : a.questions)
        if (q.number < 1 || q.number >= int(byNumber.size()) || !byNumber[size_t(q.number)] ||
            used[size_t(q.number)])
            return false;
        else
            used[size_t(q.number)] = true;
    std::vector<QuestionRecord> restored;
    restored.reserve(AUSER.size());
    for (const journal::QuestionRow& q : a.questions) {
        QuestionRecord r = *byNumber[size_t(q.number)];
        r.status = std::clamp(q.status, 0, 2);
        r.attempts = std::clamp(q.attempts, 0, 3);
        r.answer1 = to1251(q.answer1);
        r.answer2 = to1251(q.answer2);
        r.answer3 = to1251(q.answer3);
        r.secondsOpen = std::max(0, q.secondsOpen);
        r.hintOpened = q.hintOpened;
        restored.push_back(std::move(r));
    }
    AUSER = std::move(restored);
    AGRID.clear();
    ++display.listBuilds;
    for (size_t i = 0; i < AUSER.size(); ++i) {
        const int label = a.settings.ordering == 2 ? int(i) + 1 : AUSER[i].numberInPackage;
        AGRID.push_back({std::to_string(AUSER[i].status), cp(" Вопрос ") + std::to_string(label)});
    }
    NQWR = NQWN = 0;
    for (const QuestionRecord& r : AUSER) {
        NQWR += r.status == 2;
        NQWN += r.status == 1;
    }
    display.lblQwR1 = right3(NQWR);
    display.lblQwN1 = right3(NQWN);
    display.lblQwO1 = right3(NQW - NQWR - NQWN);
    // the time runs on the wall from the attempt's start, the time the program was not running included,
    // as the journal's clock tells it; the minutes teachers added lengthen the limit
    m_segmentStart = m_clock();
    m_elapsedBeforeMs = std::max<qint64>(0, hold.wallSeconds) * 1000;
    m_extraMinutes = std::clamp(hold.extraMinutes, 0, 100000);
    NTMR1 = int(std::min<qint64>(m_elapsedBeforeMs / 60000, 1000000000));
    showTimeLimit();
    if (a.started.isValid())
        TIME1 = a.started.toLocalTime().toString(QStringLiteral("hh:mm:ss")).toStdString();
    selectedRow = AUSER.empty() ? -1 : 0;
    return true;
}

// The state of one question after an answer or its hint, with the counts and the clock.
void TestRun::journalQuestion(int row) {
    if (!m_recorder || row < 0 || row >= int(AUSER.size()))
        return;
    const QuestionRecord& q = AUSER[size_t(row)];
    journal::QuestionRow r;
    r.position = row + 1;
    r.number = q.numberInPackage;
    r.kind = journalKind(q.answerKey.str());
    r.status = q.status;
    r.attempts = q.attempts;
    r.answer1 = from1251(q.answer1);
    r.answer2 = from1251(q.answer2);
    r.answer3 = from1251(q.answer3);
    r.secondsOpen = q.secondsOpen;
    r.hintOpened = q.hintOpened;
    int right = 0, wrong = 0;
    for (const QuestionRecord& x : AUSER) {
        right += x.status == 2;
        wrong += x.status == 1;
    }
    m_recorder->answer(r, right, wrong, elapsedSeconds(), m_clock());
}

Bytes TestRun::packagePath() const {
    return list.AFILETEMA[size_t(NFILETEMA - 1)].path;
}

bool TestRun::STARTTEMA(const Bytes& name, int chosen) {
    if (LTEMA)
        return false;
    if (ALLTRIM(name).empty()) {
        m_prompter->message({cp("Отсутствует Ф И О !")}, "OK");
        display.focus = Focus::txtFIO;
        return false;
    }
    if (chosen < 1 || chosen > int(list.size())) {
        m_prompter->message({cp("Не выбрана тема !")}, "OK");
        display.focus = Focus::cboTema;
        return false;
    }
    // The main entry is read straight from the package: no copy of it is left in the tests folder, and a
    // stale file of the same name can never stand in for a package that does not open.
    auto document = std::make_shared<Bytes>();
    const PackageFile& package = list.AFILETEMA[size_t(chosen - 1)];
    if (readEntry(package.path, state().CPASSW, package.mainEntry, document.get(), nullptr,
                  kMaxMainEntryBytes) != EntryStatus::Ok) {
        m_prompter->message({cp("Файл темы не найден !")}, "OK");
        return false;
    }
    const Bytes& doc = *document;
    NFILETEMA = chosen;
    AUSER.clear();
    ATEMA = TestHeader();
    CZAGRTF = prologueOf(doc);
    const ReadingMode mode = readingModeOf(CZAGRTF);
    const size_t open = doc.find("<TITLE"), close = doc.find("TITLE>");
    const Bytes header = (open != Bytes::npos && close != Bytes::npos && close > open)
                             ? doc.substr(open, close - open)
                             : Bytes();
    ATEMA.title = TOKEN(mode == ReadingMode::Rich ? fieldText(header) : header, ":", 2);
    // A package's counts are read without wrapping; the questions are bounded below by the blocks present, so
    // a package from an older compiler with a large header still runs on the blocks it really holds.
    auto count = [](const Bytes& field) {
        const double v = VAL(field);
        return v >= 1 ? int(std::min(v, 1e9)) : 0;
    };
    ATEMA.questions = count(TOKEN(header, ":", 3));
    ATEMA.minutes = count(TOKEN(header, ":", 4));

    // The records point into the one document; no more questions than blocks the document opens.
    const QuestionParts parts(doc, mode);
    ATEMA.questions = int(std::min<size_t>(size_t(ATEMA.questions), parts.openings()));
    const int order = settings().AINITEST[1];
    const std::vector<int> numbers = questionOrder(ATEMA.questions, order, *m_random);
    auto slice = [&](QuestionParts::Span s) { return SharedText(document, s.pos, s.len); };
    const bool rich = mode == ReadingMode::Rich;
    auto field = [&](QuestionParts::Span s) {
        if (!rich ||
            std::string_view(doc).substr(s.pos, s.len).find_first_of("\\{}") == std::string_view::npos)
            return slice(s);
        return SharedText(trimMark(fieldText(doc.substr(s.pos, s.len))));
    };
    AUSER.reserve(numbers.size());
    for (int n : numbers) {
        const QuestionParts::Span block = parts.block(n);
        QuestionRecord r;
        r.numberInPackage = n;
        // keys and media names are the letters the author typed, without the formatting around them
        const SharedText key = field(parts.answerLine(block));
        if (answerKindOf(Bytes(key.view().substr(0, 1))) == AnswerKind::Choice)
            r.answerKey = SharedText(answerKeyOf(Bytes(key.view().substr(0, 6))));
        else
            r.answerKey = key;
        r.textFragment = slice(parts.tag(QuestionParts::Text, block));
        r.pictureEntry = field(parts.tag(QuestionParts::Pict, block));
        r.soundEntry = field(parts.tag(QuestionParts::Wave, block));
        r.hintFragment = slice(parts.tag(QuestionParts::Hint, block));
        AUSER.push_back(std::move(r));
    }
    AGRID.clear();
    ++display.listBuilds;
    AGRID.reserve(AUSER.size());
    const Bytes question = cp(" Вопрос ");
    for (size_t i = 0; i < AUSER.size(); ++i) {
        const int label = order == 2 ? int(i) + 1 : AUSER[i].numberInPackage;
        AGRID.push_back({"0", question + std::to_string(label)});
    }
    NQW = ATEMA.questions;
    NQWR = NQWN = 0;
    display.lblnQw1 = right3(NQW);
    tmrTSTEnabled = false;
    display.lblTmrOffVisible = false;
    if (ATEMA.minutes == 0) {
        display.lblTmr1 = cp("Нет");
    } else {
        display.lblTmr1 = right3(ATEMA.minutes);
        if (settings().AINITEST[4] == 1)
            tmrTSTEnabled = true;
        else
            display.lblTmrOffVisible = true;
    }
    // An untimed test's program still says every minute that it runs (the journal's lease, and the teacher's
    // view of whose program has gone silent).
    keepAliveEnabled = !tmrTSTEnabled && m_recorder != nullptr;
    LTEMA = true;
    learnerName = ALLTRIM(name);
    TIME1 = m_clock().toString(QStringLiteral("hh:mm:ss")).toStdString();
    TIME2.clear();
    NTMR1 = 0;
    protocolPath.clear();
    selectedRow = AUSER.empty() ? -1 : 0;
    openRow = -1;
    display.testing = true;
    display.clearName = false;
    display.gridEnabled = true;
    display.lblQwR1.clear();
    display.lblQwN1.clear();
    display.lblQwO1.clear();
    display.lblTmrO1.clear();
    display.lblTmrP1.clear();
    display.lblTema = list.AVIBTEMA[size_t(NFILETEMA - 1)];
    display.Edit1.clear();
    CNONSCR.clear();
    OTED(false);
    display.focus = Focus::Grid1;
    if (!journalStart()) {
        refuseStart();
        return false;
    }
    if (NQW > 0 && NQWR + NQWN == NQW) {
        // a continued test whose last answer was given: it ends as it would have, every question answered
        STATIS();
        m_endReason = journal::EndReason::AllAnswered;
        ENDTEMA(1);
    } else if (tmrTSTEnabled && NTMR1 >= timeLimit()) {
        // a continued test whose time had already run out
        m_prompter->message({cp("Ваше время вышло !")}, "OK");
        m_endReason = journal::EndReason::TimeUp;
        ENDTEMA(1);
    }
    return true;
}

void TestRun::refuseStart() {
    LTEMA = false;
    tmrTSTEnabled = tmrQEnabled = keepAliveEnabled = false;
    AUSER.clear();
    AGRID.clear();
    ++display.listBuilds;
    selectedRow = openRow = -1;
    display.testing = false;
    display.lblTema.clear();
    display.lblnQw1.clear();
    display.lblTmr1.clear();
    display.lblTmrOffVisible = false;
    display.Edit1 = ctitmain;
    CNONSCR = ctitmain;
    display.focus = Focus::txtFIO;
}

void TestRun::selectRow(int row) {
    if (row == selectedRow)
        return;
    selectedRow = row;
    OTED(false);
}

void TestRun::removeExtracted(const Bytes& file) const {
    if (file.empty())
        return;
    // Removing a large file may wait on a busy disk: with the media read in the background, it goes there
    // too.
    if (m_mediaLoaded && QCoreApplication::instance())
        QThreadPool::globalInstance()->start([file] { fs::removeFile(file); });
    else
        fs::removeFile(file);
}

void TestRun::removeSoundFile() {
    if (!LSHOWPLAY)
        return;
    if (releaseSound)
        releaseSound();
    // only the file this run extracted goes; a file of the same name that was there before stays
    removeExtracted(m_extractedSound);
    m_extractedSound.clear();
    LSHOWPLAY = false;
    display.soundFile.clear();
    display.soundName.clear();
}

void TestRun::removePictureFile() {
    removeExtracted(m_extractedPicture);
    m_extractedPicture.clear();
    display.pictureFile.clear();
}

void TestRun::OTED(bool opening) {
    if (!LTEMA)
        return;
    dropPendingMedia();
    removeSoundFile();
    removePictureFile();
    ++display.answerPanelResets;
    display.OtREnabled = opening;
    if (!opening) {
        openRow = -1;
        display.imageVisible = false;
        display.picture.clear();
        display.editColumn = 1;
        display.Edit1 = ctitv;
        display.editVisible = true;
    }
    CNONSCR = ctitv;
    tmrQEnabled = false;
    display.ButHintVisible = false;
}

void TestRun::DIRRECTAN(const Bytes& answerKey) {
    display.answerKind = answerKindOf(answerKey);
    display.txtDVPresent = true;
    ++display.typedAnswerCreations;
    display.focus = Focus::txtDV;
    display.numberMask = display.answerKind == AnswerKind::Number ? numberMaskOf(answerKey) : Bytes();
}

bool TestRun::CLICKBIL() {
    if (!LTEMA || selectedRow < 0 || selectedRow >= int(AUSER.size()) || takenOver())
        return false;
    QuestionRecord& q = AUSER[size_t(selectedRow)];
    if (q.status != 0 && q.attempts >= settings().AINITEST[5]) {
        m_prompter->message({cp("На этот вопрос все попытки выбраны !")}, "OK");
        return false;
    }
    if (settings().AINITEST[5] == 0)
        display.gridEnabled = false;
    OTED(true);
    openRow = selectedRow;

    display.picture.clear();
    display.pictureFile.clear();
    display.pictureName = q.pictureEntry.str();
    const bool text = !q.textFragment.empty(), picture = !q.pictureEntry.empty();
    if (text) {
        display.Edit1 = CZAGRTF;
        display.Edit1 += q.textFragment.view();
        CNONSCR = display.Edit1;
    }
    display.editColumn = picture ? 5 : 1;
    display.imageColumn = text ? 3 : 1;
    display.editVisible = text;
    display.imageVisible = picture;
    display.lblNQ = AGRID[size_t(selectedRow)].label;

    if (!q.soundEntry.empty()) {
        LSHOWPLAY = true;
        FILEWAVE = q.soundEntry.str();
        display.soundName = FILEWAVE;
    }
    loadMedia(display.pictureName, q.soundEntry.empty() ? Bytes() : FILEWAVE);
    display.txtDVPresent = false;
    const Bytes key = q.answerKey.str();
    if (answerKindOf(key) != AnswerKind::Choice) {
        DIRRECTAN(key);
        display.buttonsVisible = false;
    } else {
        display.answerKind = AnswerKind::Choice;
        display.buttonsVisible = true;
    }
    display.ButHintVisible = hintAvailable();
    tmrQEnabled = true;
    return true;
}

bool TestRun::hintAvailable() const {
    return openRow >= 0 && settings().AINITEST[7] == 1 && !AUSER[size_t(openRow)].hintFragment.empty();
}

Bytes TestRun::hintCaption() const {
    return openRow >= 0 ? cp("Подсказка - ") + AGRID[size_t(openRow)].label : Bytes();
}

Bytes TestRun::hintText() const {
    return openRow >= 0 ? CZAGRTF + AUSER[size_t(openRow)].hintFragment.str() : Bytes();
}

void TestRun::hintOpening() {
    if (LTEMA && openRow >= 0 && !AUSER[size_t(openRow)].hintOpened) {
        AUSER[size_t(openRow)].hintOpened = true;
        journalQuestion(openRow);
    }
}

void TestRun::hintClosed() {
    hintOpening(); // a caller that did not say when it opened
    display.focus = Focus::Check1;
}

Focus TestRun::takeFocus() {
    const Focus f = display.focus;
    display.focus = Focus::Keep;
    return f;
}

bool TestRun::OTREADY(const AnswerInput& input) {
    if (!LTEMA || openRow < 0 || !display.OtREnabled)
        return false;
    const int i = openRow;
    QuestionRecord& q = AUSER[size_t(i)];
    const Bytes key = q.answerKey.str();
    const AnswerKind kind = answerKindOf(key);
    const Bytes given = givenAnswer(key, input);
    if (given.empty()) {
        m_prompter->message(
            {cp(kind == AnswerKind::Choice ? "Вы не выбрали ответ !" : "Вы не ввели ответ !")}, "OK");
        if (kind != AnswerKind::Choice)
            display.focus = Focus::txtDV;
        return false;
    }
    const bool right = given == rightAnswer(key);
    // The counts follow each change of a status, so that a test of many questions is not recounted whole
    // after every answer.
    NQWR += int(right) - int(q.status == 2);
    NQWN += int(!right) - int(q.status == 1);
    ++q.attempts;
    if (q.attempts == 1)
        q.answer1 = given;
    else if (q.attempts == 2)
        q.answer2 = given;
    else if (q.attempts == 3)
        q.answer3 = given;
    q.status = right ? 2 : 1;
    AGRID[size_t(i)].statusChar = right ? "2" : "1";
    journalQuestion(i);
    if (settings().AINITEST[5] == 0)
        display.gridEnabled = true;
    tmrQEnabled = false;
    OTED(false);
    display.focus = Focus::Grid1;
    if (!STATIS()) {
        m_endReason = journal::EndReason::AllAnswered;
        ENDTEMA(1);
        return true;
    }
    if (LTEMA && settings().AINITEST[6] == 1) {
        int next = -1;
        for (int r = i + 1; r < int(AUSER.size()) && next < 0; ++r)
            if (AUSER[size_t(r)].status == 0)
                next = r;
        for (int r = 0; r < int(AUSER.size()) && next < 0; ++r)
            if (AUSER[size_t(r)].status == 0)
                next = r;
        if (next >= 0) {
            selectRow(next);
            CLICKBIL();
        }
    }
    return true;
}

bool TestRun::STATIS() {
    display.lblQwR1 = right3(NQWR);
    display.lblQwN1 = right3(NQWN);
    display.lblQwO1 = right3(NQW - NQWR - NQWN);
    if (NQW == NQWR + NQWN) {
        m_prompter->message({cp("На все вопросы даны ответы .")}, "OK");
        return false;
    }
    return true;
}

bool TestRun::takenOver() {
    if (!LTEMA || !m_recorder)
        return false;
    const QString host = m_recorder->takenBy();
    if (host.isEmpty())
        return false;
    // another program continued the attempt once this one's lease had run out: it is that program's now,
    // and this one records nothing more of it
    OTED(false);
    refuseStart();
    display.clearName = true;
    m_prompter->message({cp("Эта работа уже идет на компьютере ") + to1251(host) + " !"}, "OK");
    return true;
}

void TestRun::TIMERTST() {
    if (!LTEMA || takenOver())
        return;
    if (!tmrTSTEnabled) {
        if (keepAliveEnabled && m_recorder)
            m_recorder->tick(elapsedSeconds(), m_clock());
        return;
    }
    tmrTSTEnabled = false;
    ++NTMR1;
    // the wall decides: a tick that came late (a suspended machine) counts every minute gone
    NTMR1 = int(std::min<qint64>(std::max<qint64>(NTMR1, elapsedMs() / 60000), 1000000000));
    if (m_recorder) {
        m_recorder->tick(elapsedSeconds(), m_clock());
        m_extraMinutes = std::clamp(std::max(m_extraMinutes, m_recorder->extraMinutes()), 0, 100000);
    }
    showTimeLimit();
    if (NTMR1 >= timeLimit()) {
        m_prompter->message({cp("Ваше время вышло !")}, "OK");
        m_endReason = journal::EndReason::TimeUp;
        ENDTEMA(1);
        return;
    }
    tmrTSTEnabled = true;
}

void TestRun::TIMERQ() {
    if (!LTEMA || !tmrQEnabled || selectedRow < 0 || selectedRow >= int(AUSER.size()))
        return;
    tmrQEnabled = false;
    ++AUSER[size_t(selectedRow)].secondsOpen;
    tmrQEnabled = true;
}

bool TestRun::ENDTEMA(int reason) {
    if (!LTEMA)
        return false; // this test has already ended: no second protocol
    if (reason == 0 && m_prompter->message({cp("Вы действительно закончили работу с темой ?")}, "YN") != 1)
        return false;
    if (!LTEMA)
        return false; // the time ran out while the question was open
    tmrTSTEnabled = false;
    OTED(false);
    LTEMA = false;
    TIME2 = m_clock().toString(QStringLiteral("hh:mm:ss")).toStdString();
    Bytes show = ctitmain;
    protocolPath.clear();
    if (settings().AINIPROT[1] > 0) {
        ProtocolData data;
        data.name = learnerName;
        data.title = list.AVIBTEMA[size_t(NFILETEMA - 1)];
        data.questions = ATEMA.questions;
        data.minutes = ATEMA.minutes;
        data.TIME1 = TIME1;
        data.TIME2 = TIME2;
        data.date = m_clock().date();
        data.records = AUSER;
        protocolPath = PROTOCOL(protocolTemplatePath(settings().AINIPROT[1]), data, *m_prompter);
        if (settings().AINIPROT[2] == 1)
            show = protocolPath.empty() ? Bytes() : fs::readFile(protocolPath);
    }
    if (m_recorder) {
        int right = 0, wrong = 0;
        for (const QuestionRecord& r : AUSER) {
            right += r.status == 2;
            wrong += r.status == 1;
        }
        m_recorder->finish(reason == 0 ? journal::EndReason::Stopped : m_endReason, right, wrong,
                           int(AUSER.size()) - right - wrong, elapsedSeconds(), m_clock(),
                           protocolPath.empty() ? QString() : fs::resolve(protocolPath));
    }
    display.testing = false;
    display.clearName = true;
    display.imageVisible = false;
    display.picture.clear();
    display.editColumn = 1;
    display.Edit1 = show;
    display.editVisible = true;
    display.lblTema.clear();
    display.lblNQ.clear();
    display.ButHintVisible = false;
    display.gridEnabled = true;
    AGRID.clear();
    selectedRow = -1;
    openRow = -1;
    CNONSCR = show;
    display.focus = Focus::txtFIO;
    return true;
}

void TestRun::abandon() {
    if (!LTEMA)
        return;
    m_endReason = journal::EndReason::Abandoned;
    if (m_recorder) {
        int right = 0, wrong = 0;
        for (const QuestionRecord& r : AUSER) {
            right += r.status == 2;
            wrong += r.status == 1;
        }
        m_recorder->finish(journal::EndReason::Abandoned, right, wrong, int(AUSER.size()) - right - wrong,
                           elapsedSeconds(), m_clock(), QString());
    }
    tmrTSTEnabled = tmrQEnabled = false;
    OTED(false);
    LTEMA = false;
}

bool TestRun::ALTX() {
    if (LTEMA) {
        m_prompter->message({cp("Вы не закончили работу с темой ?")}, "OK");
        return false;
    }
    return true;
}

} // namespace examica
