// Hostile pictures and sounds: each is decoded by the media helper within its bounds, the window's event loop
// never waits on it, a helper killed in the middle leaves the box or the bar in its "cannot go on" state, and
// the command-line tool gives the same answers.
#include "gui_support.h"
#include "process_support.h"

#include "archive/archive.h"
#include "authoring/markup.h"
#include "editor/rich_document.h"
#include "editor/rtf_reader.h"
#include "media/media_helper.h"
#include "media/picture.h"
#include "media/picture_check.h"
#include "media/ui/picture_box.h"
#include "media/ui/sound_player.h"
#include "settings/settings_store.h"
#include "testing/ui/testing_window.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <thread>

using namespace examica;
using namespace examica::test;

namespace {

const QString kFixtures = QStringLiteral(EXAMICA_MEDIA_FIXTURES);
const QString kHostile = QStringLiteral(EXAMICA_HOSTILE_MEDIA);

// The time this thread has waited for a processor, from the scheduler's own count: on a busy machine that is
// the part of a pause that comes from other programs, not from the work this thread did or waited on.
qint64 runQueueWaitNs() {
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

// The longest the window's event loop went without turning, while it is watched: as the wall clock sees it,
// and held by this thread itself (its own work and what it waited on), without the time it waited for a
// processor that other programs had.
class LoopWatch {
  public:
    LoopWatch() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { turned(); });
        m_clock.start();
        m_waited = runQueueWaitNs();
        m_timer.start();
    }
    // Watching starts again from now.
    void reset() {
        m_clock.restart();
        m_waited = runQueueWaitNs();
        m_longest = m_longestHeld = 0;
    }
    qint64 longestMs() const { return m_longest; }
    qint64 longestHeldMs() const { return m_longestHeld; }

  private:
    void turned() {
        const qint64 wallNs = m_clock.nsecsElapsed();
        const qint64 waited = runQueueWaitNs();
        m_clock.restart();
        m_longest = std::max(m_longest, wallNs / 1000000);
        m_longestHeld = std::max(m_longestHeld, (wallNs - (waited - m_waited)) / 1000000);
        m_waited = waited;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_waited = 0;
    qint64 m_longest = 0, m_longestHeld = 0;
};

// The peak of this process's resident memory, in MB.
// A figure of this process's memory from /proc/self/status (VmHWM the peak, VmRSS now), in megabytes.
qint64 memoryMegabytes(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong() / 1024;
    return -1;
}

qint64 peakMegabytes() {
    return memoryMegabytes("VmHWM");
}

// The media helpers this process has started.
std::vector<pid_t> helpers() {
    std::vector<pid_t> found;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task) + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : children.readAll().simplified().split(' ')) {
            if (pid.isEmpty())
                continue;
            const QString exe =
                QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(pid)));
            if (exe.endsWith(QStringLiteral("examica-media")))
                found.push_back(pid_t(pid.toInt()));
        }
    }
    return found;
}

// Kills them and returns once each is gone or a zombie, as a helper that died a while ago would be.
void killHelpers() {
    const std::vector<pid_t> killed = helpers();
    for (pid_t pid : killed)
        ::kill(pid, SIGKILL);
    auto ended = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.read(512);
        const qsizetype end = line.lastIndexOf(')');
        return end >= 0 && end + 2 < line.size() && (line[end + 2] == 'Z' || line[end + 2] == 'X');
    };
    QDeadlineTimer deadline(5000);
    for (pid_t pid : killed)
        while (!ended(pid) && !deadline.hasExpired())
            QThread::usleep(500);
}

// The longest the window's event loop may be held. What a busy machine adds by giving the processor to other
// programs is not counted (LoopWatch::longestHeldMs).
constexpr qint64 kLoopPauseMs = 100;

// The least the window's event loop was held over up to three tries of one case: a machine shared with other
// programs (a virtual one above all, whose processor its host takes away now and then) may hold it once, a
// real block holds it every time.
template <typename Case> qint64 leastHeldMs(Case&& tryOnce) {
    qint64 least = std::numeric_limits<qint64>::max();
    for (int attempt = 0; attempt < 3 && least >= kLoopPauseMs; ++attempt) {
        LoopWatch watch;
        tryOnce(watch);
        least = std::min(least, watch.longestHeldMs());
    }
    return least;
}

const char* const kHostilePictures[] = {"rectangles.emf",  "polygon.emf",       "bitmaps.emf",
                                        "tangled.emf",     "wide_polyline.wmf", "dashed_polygon.wmf",
                                        "polypolygon.wmf", "many_scans.jpg"};
const char* const kHostileSounds[] = {
    "track_beyond_end.mid", "missing_tracks.mid", "event_beyond_track.mid", "many_notes.mid",
    "many_tempos.mid",      "long_delays.mid",    "chunk_beyond_end.wav",   "no_format.wav",
    "tag_beyond_end.mp3",   "noise.mp3"};

TEST(HostilePictures, EachEndsWithinSecondsWithoutHoldingTheWindow) {
    // The question area of the testing window and the full width of the window.
    for (const QSize size : {QSize(640, 330), QSize(780, 330)}) {
        for (const char* name : kHostilePictures) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(size.width()));
            const qint64 held = leastHeldMs([&](const LoopWatch& watch) {
                PictureBox box;
                box.resize(size);
                box.show();
                QElapsedTimer clock;
                clock.start();
                box.setPictureFile(kHostile + QLatin1Char('/') + QLatin1String(name));
                QTRY_VERIFY_WITH_TIMEOUT(!box.isPending(), 15000);
                EXPECT_LT(clock.elapsed(), 8000);
                // Either refused with a reason, or drawn as far as the budgets allow.
                EXPECT_TRUE(box.hasPicture() || !box.errorString().isEmpty());
                EXPECT_FALSE(box.errorString().contains(QStringLiteral("не запустился")))
                    << "the helper is there";
                std::printf(
                    "%-20s %4d: %5lld ms, event loop held at most %3lld ms (%3lld ms by the clock): %s\n",
                    name, size.width(), clock.elapsed(), watch.longestHeldMs(), watch.longestMs(),
                    box.hasPicture() ? "drawn" : box.errorString().toUtf8().constData());
            });
            EXPECT_LT(held, kLoopPauseMs) << "the window's event loop was held";
        }
    }
    EXPECT_LT(peakMegabytes(), 512);
}

// A progressive JPEG of thousands of scans inside an RTF document: the document's reader does not decode it
// and keeps an empty box of its size, with the picture's bytes for saving.
TEST(HostilePictures, AJpegOfThousandsOfScansInADocumentIsNotDecoded) {
    QFile file(kHostile + QStringLiteral("/many_scans.rtf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QTextDocument doc;
    QElapsedTimer clock;
    clock.start();
    readRtf(fromQByteArray(file.readAll()), &doc);
    const qint64 ms = clock.elapsed();
    std::printf("a JPEG of thousands of scans in a document: read in %lld ms\n", ms);
    EXPECT_LT(ms, 5000);
    std::vector<QTextImageFormat> pictures;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                pictures.push_back(it.fragment().charFormat().toImageFormat());
    ASSERT_EQ(pictures.size(), 1u);
    const QImage shown = doc.resource(QTextDocument::ImageResource, QUrl(pictures[0].name())).value<QImage>();
    EXPECT_EQ(shown.size(), QSize(1, 1)) << "an empty box, not the decoded picture";
    EXPECT_EQ(pictures[0].width(), 40.0) << "the box keeps the picture's size";
    const QByteArray bytes = pictures[0].property(richprop::PictureBytes).toByteArray();
    EXPECT_GT(jpegScanCount(bytes), kJpegMaxScans);
}

TEST(HostileSounds, EachDisablesTheBarWithItsReason) {
    for (const char* name : kHostileSounds) {
        SCOPED_TRACE(name);
        const qint64 held = leastHeldMs([&](const LoopWatch&) {
            SoundPlayer player;
            player.show();
            QSignalSpy failed(&player, &SoundPlayer::failed);
            // the file may be a copy under another name: the reason names the sound as the user knows it
            const QString shown = QStringLiteral("Звук ") + QLatin1String(name);
            player.setFile(kHostile + QLatin1Char('/') + QLatin1String(name), shown);
            QTRY_VERIFY_WITH_TIMEOUT(failed.count() == 1, 10000);
            EXPECT_FALSE(player.isEnabled());
            EXPECT_FALSE(player.toolTip().isEmpty());
            const auto* reason = player.findChild<QLabel*>(QStringLiteral("reason"));
            ASSERT_TRUE(reason);
            EXPECT_TRUE(reason->isVisible()) << "the reason is shown on the bar, not only as its tooltip";
            EXPECT_TRUE(reason->text().startsWith(shown + QLatin1Char(':'))) << reason->text().toStdString();
            EXPECT_EQ(reason->text(), player.toolTip());
        });
        EXPECT_LT(held, kLoopPauseMs) << "the window's event loop was held";
    }
}

TEST(KilledHelper, MidPlayTheBarSaysItCouldNotGoOn) {
    SoundPlayer player;
    player.show();
    QSignalSpy failed(&player, &SoundPlayer::failed);
    ASSERT_TRUE(player.setFile(kFixtures + QStringLiteral("/tune.mid")));
    QTRY_VERIFY_WITH_TIMEOUT(player.isReady(), 15000);
    player.play();
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 5000);
    killHelpers();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.isEnabled());
    EXPECT_FALSE(player.toolTip().isEmpty());
    // The next sound gets a helper of its own.
    SoundPlayer next;
    ASSERT_TRUE(next.setFile(kFixtures + QStringLiteral("/tone.wav")));
    QTRY_VERIFY_WITH_TIMEOUT(next.isReady(), 15000);
}

TEST(KilledHelper, MidDrawTheBoxSaysItCannotShowAndTheNextPictureShows) {
    PictureBox box;
    box.resize(640, 330);
    box.show();
    QSignalSpy failed(&box, &PictureBox::pictureFailed);
    // The largest drawing the budgets let through (some 50 ms); its helper is killed before the event loop
    // runs again, so before any answer can be read: busy with the picture, or still starting with the request
    // waiting for it.
    box.setPictureFile(kHostile + QStringLiteral("/wide_polyline.wmf"));
    QDeadlineTimer started(5000);
    while (helpers().empty() && !started.hasExpired())
        QThread::usleep(500);
    ASSERT_FALSE(helpers().empty());
    killHelpers();
    QTRY_VERIFY_WITH_TIMEOUT(!box.isPending(), 10000);
    EXPECT_FALSE(box.hasPicture());
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(box.errorString().isEmpty());
    ASSERT_TRUE(box.setPictureFile(kFixtures + QStringLiteral("/picture.wmf")));
    QTRY_VERIFY_WITH_TIMEOUT(box.hasPicture(), 10000);
}

// The pictures a killed helper drew stay whole: their pixels are in the memory it shared, which lives on as
// long as the last of them, on whatever thread that one goes.
TEST(KilledHelper, ThePicturesItDrewStayWhole) {
    QFile file(kFixtures + QStringLiteral("/picture.wmf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    PictureJob job;
    job.bytes = file.readAll();
    job.name = QStringLiteral("picture.wmf");
    job.box = QSize(640, 330);
    const QImage expected = Picture::fromData(job.bytes, job.name).render(job.box, true);
    auto draw = [&] {
        PictureResult result;
        bool done = false;
        PictureService::instance().request(job, [&](const PictureResult& r) {
            result = r;
            done = true;
        });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 15000); }();
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        return result.image;
    };
    std::vector<QImage> drawn;
    for (int i = 0; i < 3; ++i) {
        drawn.push_back(draw());
        ASSERT_EQ(drawn.back(), expected);
    }
    killHelpers();
    ASSERT_EQ(draw(), expected) << "drawn by a fresh helper";
    QTRY_COMPARE_WITH_TIMEOUT(PictureService::instance().findChildren<MediaHelper*>().size(), 1, 5000);
    for (const QImage& image : drawn)
        EXPECT_EQ(image, expected);
    std::thread([drawn = std::move(drawn), &expected]() mutable {
        for (const QImage& image : drawn)
            EXPECT_EQ(image, expected);
        drawn.clear();
    }).join();
}

TEST(CommandLine, ShowAndPlayAnswerForEveryFileWithinSeconds) {
    QTemporaryDir home;
    const QString png = home.filePath(QStringLiteral("out.png"));
    struct Case {
        QString command, file;
        int code;
    };
    std::vector<Case> cases = {
        {QStringLiteral("show"), kFixtures + QStringLiteral("/picture.wmf"), 0},
        {QStringLiteral("show"), kFixtures + QStringLiteral("/picture.emf"), 0},
        {QStringLiteral("play"), kFixtures + QStringLiteral("/tone.wav"), 0},
        {QStringLiteral("play"), kFixtures + QStringLiteral("/tone8.wav"), 0},
        {QStringLiteral("play"), kFixtures + QStringLiteral("/tone.mp3"), 0},
        {QStringLiteral("play"), kFixtures + QStringLiteral("/tune.mid"), 0},
    };
    for (const char* name : {"rectangles.emf", "polygon.emf", "bitmaps.emf", "many_scans.jpg"})
        cases.push_back({QStringLiteral("show"), kHostile + QLatin1Char('/') + QLatin1String(name), 1});
    for (const char* name : kHostileSounds)
        cases.push_back({QStringLiteral("play"), kHostile + QLatin1Char('/') + QLatin1String(name), 1});
    for (const Case& c : cases) {
        SCOPED_TRACE((c.command + QLatin1Char(' ') + c.file).toStdString());
        QElapsedTimer clock;
        clock.start();
        QStringList args{c.command, c.file};
        if (c.command == QLatin1String("show"))
            args << QStringLiteral("--size") << QStringLiteral("320x200") << QStringLiteral("--png") << png;
        QFile::remove(png);
        const ProcessResult r = runProgram(QStringLiteral(EXAMICA_CLI_BINARY), args, home.path());
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_LT(clock.elapsed(), 15000);
        if (c.command == QLatin1String("show")) {
            EXPECT_EQ(QFile::exists(png), c.code == 0);
            if (c.code == 0) {
                EXPECT_EQ(QImage(png).size(), QSize(320, 200));
            }
        }
    }
}

// A program folder with a test whose every question holds one picture or sound (the mark and the file); the
// package is made as the compiler makes it, but with what the compiler would refuse.
struct MediaTest {
    ProgramFolder dir;
    ScriptedMessages messages;
    std::unique_ptr<WinTest> w;

    // textPicture: RTF of a picture in every question's text as well
    explicit MediaTest(const std::vector<std::pair<const char*, QString>>& media, const Bytes& textPicture = {}) {
        settings() = defaultSettings("01.02.2006  10:11:12");
        settings().AINIPROT[1] = 1; // the protocol is written from prtr1.rtf,
        settings().AINIPROT[2] = 0; // and not shown
        for (const Bytes& d : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
            fs::makeDir(d);
        for (const char* t : {"prtr1.rtf", "prtr2.rtf"})
            QFile::copy(QStringLiteral(EXAMICA_DATA "/") + QLatin1String(t),
                        dir.qpath() + QLatin1Char('/') + QLatin1String(t));
        Bytes doc = STANDARD_PROLOGUE + "<TITLE:H:" + std::to_string(media.size()) + ":0 TITLE>\\par ";
        std::vector<Bytes> files;
        for (size_t i = 0; i < media.size(); ++i) {
            const Bytes n = std::to_string(i + 1);
            const Bytes mark = media[i].first, name = QFileInfo(media[i].second).fileName().toStdString();
            doc += "<QUE" + n + ":S1\\par <TEXT:Question " + n +
                   " is long enough to be a question " + textPicture + " TEXT>\\par <" + mark + ":" + name +
                   " " + mark +
                   ">\\par QUE" + n + ">\\par ";
            QFile::copy(media[i].second,
                        dir.qpath() + QStringLiteral("/PROJECT/") + QString::fromStdString(name));
            files.push_back(state().PATHPROJECT + name);
        }
        doc += "}";
        dir.write("PROJECT/H.RTF", doc);
        files.push_back(state().PATHPROJECT + "H.RTF");
        SETZIPCOMMENT("H:RTF");
        EXPECT_TRUE(ZIPFILE(state().PATHTHEME + "H.EXQ", files, 4, true, state().CPASSW));
        w = std::make_unique<WinTest>();
        w->setTimerPeriods(3600000, 3600000);
        w->show();
    }
    void start() {
        auto* name = child<QLineEdit>(w.get(), "txtFIO");
        ASSERT_TRUE(name);
        QTest::keyClicks(name, QStringLiteral("PETROV"));
        QTest::mouseClick(child<QWidget>(w.get(), "Start"), Qt::LeftButton);
    }
    // Opens the question of the row as the learner does, and waits for its media to be read from the package.
    void open(int row) {
        auto* grid = child<QTreeWidget>(w.get(), "Grid1");
        ASSERT_TRUE(grid);
        const QRect r = grid->visualItemRect(grid->topLevelItem(row));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, r.center());
        QTRY_VERIFY_WITH_TIMEOUT(!w->run().mediaPending(), 15000);
    }
    void answer() {
        auto* answer = child<QLineEdit>(w.get(), "txtDV");
        ASSERT_TRUE(answer && answer->isVisible());
        answer->selectAll();
        QTest::keyClicks(answer, QStringLiteral("1"));
        QTest::mouseClick(child<QWidget>(w.get(), "OtR"), Qt::LeftButton);
    }
    // Stop, "Да": the protocol is written.
    void stop() {
        msgseam::pushAnswer(1);
        QTest::mouseClick(child<QWidget>(w.get(), "Start"), Qt::LeftButton);
        EXPECT_FALSE(w->run().LTEMA);
        EXPECT_TRUE(QFile::exists(dir.qpath() + QStringLiteral("/STD/PETROV_1.rtf")))
            << QDir(dir.qpath() + QStringLiteral("/STD")).entryList().join(QLatin1Char(' ')).toStdString();
    }
};

TEST(HostileTest, TheTestingWindowTakesATestOfHostileMediaToItsEndAndWritesTheProtocol) {
    std::vector<std::pair<const char*, QString>> media;
    const char* const hostile[][2] = {
        {"PICT", "many_scans.jpg"},       {"WAVE", "track_beyond_end.mid"}, {"PICT", "bitmaps.emf"},
        {"WAVE", "chunk_beyond_end.wav"}, {"PICT", "dashed_polygon.wmf"},   {"WAVE", "tag_beyond_end.mp3"},
        {"PICT", "rectangles.emf"},       {"WAVE", "missing_tracks.mid"},   {"PICT", "wide_polyline.wmf"}};
    for (const auto& [mark, name] : hostile)
        media.emplace_back(mark, kHostile + QLatin1Char('/') + QLatin1String(name));
    const qint64 held = leastHeldMs([&](LoopWatch& watch) {
        MediaTest t(media);
        watch.reset(); // from the window's first step on
        t.start();
        for (int row = 0; row < int(media.size()); ++row) {
            SCOPED_TRACE(media[size_t(row)].second.toStdString());
            t.open(row);
            if (QByteArray(media[size_t(row)].first) == "PICT") {
                auto* box = child<PictureBox>(t.w.get(), "Image1");
                ASSERT_TRUE(box);
                QTRY_VERIFY_WITH_TIMEOUT(!box->isPending(), 15000);
                EXPECT_TRUE(box->hasPicture() || !box->errorString().isEmpty());
            } else {
                auto* player = child<SoundPlayer>(t.w.get(), "Play1");
                ASSERT_TRUE(player);
                QTRY_VERIFY_WITH_TIMEOUT(!player->errorString().isEmpty(), 15000);
                EXPECT_FALSE(player->isEnabled());
            }
            if (row + 1 < int(media.size()))
                t.answer();
        }
        std::printf("a test of hostile media: event loop held at most %lld ms (%lld ms by the clock)\n",
                    watch.longestHeldMs(), watch.longestMs());
        t.stop();
    });
    EXPECT_LT(held, kLoopPauseMs) << "the window's event loop was held";
    EXPECT_LT(peakMegabytes(), 512);
}

// A helper killed while it plays the question's sound or draws its picture costs that sound or picture: the
// bar or the box says so, and the test goes on to its end.
TEST(HostileTest, AHelperKilledInTheTestingWindowLeavesTheTestRunning) {
    MediaTest t({{"WAVE", kFixtures + QStringLiteral("/tune.mid")},
                 {"PICT", kHostile + QStringLiteral("/wide_polyline.wmf")},
                 {"PICT", kFixtures + QStringLiteral("/picture.wmf")}});
    t.start();
    t.open(0);
    auto* player = child<SoundPlayer>(t.w.get(), "Play1");
    ASSERT_TRUE(player);
    QSignalSpy failed(player, &SoundPlayer::failed);
    QTRY_VERIFY_WITH_TIMEOUT(player->isReady(), 15000);
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying(), 5000);
    killHelpers();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
    EXPECT_FALSE(player->isEnabled());
    EXPECT_FALSE(player->toolTip().isEmpty());
    t.answer();

    t.open(1);
    auto* box = child<PictureBox>(t.w.get(), "Image1");
    ASSERT_TRUE(box);
    // The picture's helper is killed as soon as it runs: busy with the picture, or (on a fast machine) done
    // with it already; either way the box ends and the next picture gets a new helper.
    QTRY_VERIFY_WITH_TIMEOUT(!helpers().empty() || !box->isPending(), 5000);
    killHelpers();
    QTRY_VERIFY_WITH_TIMEOUT(!box->isPending(), 10000);
    EXPECT_TRUE(box->hasPicture() || !box->errorString().isEmpty());
    t.answer();

    t.open(2); // the next picture gets a new helper
    QTRY_VERIFY_WITH_TIMEOUT(box->hasPicture(), 10000);
    EXPECT_TRUE(t.w->run().LTEMA);
    t.stop();
}

// Attempt after attempt in one window, with large pictures beside the questions and in their texts and a sound,
// the window keeps nothing of the attempts before: after the first two (caches and the allocator's pools filled)
// its memory stays where it was.
TEST(HostileTest, AttemptsInOneTestingWindowKeepNothingOfTheOnesBefore) {
    QTemporaryDir pictures;
    std::vector<std::pair<const char*, QString>> media;
    for (int i = 0; i < 3; ++i) {
        QImage image(3000, 2500, QImage::Format_RGB32);
        image.fill(QColor(i * 60, 100, 200));
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 3)
                image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
        media.emplace_back("PICT", pictures.filePath(QStringLiteral("big%1.png").arg(i)));
        ASSERT_TRUE(image.save(media.back().second));
    }
    media.emplace_back("WAVE", kFixtures + QStringLiteral("/tune.mid"));
    QFile first(media.front().second);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const Bytes inText = "{\\pict\\pngblip\\picw3000\\pich2500 " + first.readAll().toHex().toStdString() + "}";

    MediaTest t(media, inText);
    std::vector<qint64> resident;
    for (int round = 0; round < 4; ++round) {
        child<QLineEdit>(t.w.get(), "txtFIO")->clear();
        t.start();
        for (int row = 0; row < int(media.size()); ++row) {
            t.open(row);
            auto* box = child<PictureBox>(t.w.get(), "Image1");
            ASSERT_TRUE(box);
            if (QByteArray(media[size_t(row)].first) == "PICT")
                QTRY_VERIFY_WITH_TIMEOUT(!box->isPending() && box->hasPicture(), 15000);
            if (row + 1 < int(media.size()))
                t.answer();
        }
        msgseam::pushAnswer(1); // Stop, "Да"
        QTest::mouseClick(child<QWidget>(t.w.get(), "Start"), Qt::LeftButton);
        ASSERT_FALSE(t.w->run().LTEMA);
        QTest::qWait(200);
        resident.push_back(memoryMegabytes("VmRSS"));
    }
    std::printf("resident after each attempt: %lld, %lld, %lld, %lld MB\n", resident[0], resident[1], resident[2],
                resident[3]);
    EXPECT_LT(resident.back() - resident[1], 24) << "the attempts' memory was kept";
}

} // namespace
