// Drawing a 1 MB EMF and a 1 MB WMF (thousands of filled polygons, outlines, ellipses and text) into a 640 x
// 330 box, from the file's bytes to the finished pixels, against Debian's converters of the same files in
// this one run: emf2svg-conv (package emf2svg) and wmf2svg (libwmf-bin), each followed by rsvg-convert
// (librsvg2-bin) to the same size. The same pictures and the demo's pictures also go through the media helper
// (examica-media, as the picture box shows them: request, decoding and drawing in the helper, pixels back)
// against drawing them in this process, after the floor of a request (a 1 x 1 picture). Prints the best of
// several runs of each and the ratios.
#include "../tools/metafile_writer.h"
#include "media/media_helper.h"
#include "media/picture.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace examica;

namespace {

// Runs of each measurement; EXAMICA_BENCH_RUNS sets another number.
const int kRuns =
    qEnvironmentVariableIsSet("EXAMICA_BENCH_RUNS") ? qEnvironmentVariableIntValue("EXAMICA_BENCH_RUNS") : 5;
const QSize kBox(640, 330);

double bestOf(const std::function<bool()>& work) {
    double best = -1;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        if (!work())
            return -1;
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}

bool run(const QString& program, const QStringList& args, const QString& stdoutFile = QString()) {
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     p.readAllStandardError().left(300).constData());
        return false;
    }
    return true;
}

bool ours(const QByteArray& bytes, const QString& png) {
    const Picture picture = Picture::fromData(bytes);
    if (picture.isNull())
        return false;
    const QImage image = picture.render(kBox);
    return !png.isEmpty() ? image.save(png) : !image.isNull();
}

// The picture drawn by the media helper at the box's size, as the picture box asks for it.
bool throughHelper(const QByteArray& bytes, const QString& name, QSize box = kBox) {
    PictureJob job;
    job.bytes = bytes;
    job.name = name;
    job.box = box;
    bool ok = false;
    QEventLoop loop;
    PictureService::instance().request(job, [&](const PictureResult& r) {
        ok = r.ok && r.image.size() == box;
        loop.quit();
    });
    loop.exec();
    return ok;
}

// The floor of a request through the helper: a 1 x 1 picture drawn into a 1 x 1 box, where the drawing costs
// next to nothing, and into the full box, where filling it is all the drawing.
void roundTrip() {
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    dot.save(&buffer, "BMP");
    const QString name = QStringLiteral("dot.bmp");
    const Picture here = Picture::fromData(bytes, name);
    const int runs = std::max(kRuns, 200);
    auto best = [&](const std::function<bool()>& work) {
        double least = -1;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            if (!work())
                return -1.0;
            const double ms = double(t.nsecsElapsed()) / 1e6;
            least = least < 0 ? ms : std::min(least, ms);
        }
        return least;
    };
    for (const QSize box : {QSize(1, 1), kBox}) {
        const double helper = best([&] { return throughHelper(bytes, name, box); });
        const double inProcess = best([&] { return !here.render(box, true).isNull(); });
        std::printf(
            "  %-22s a 1 x 1 picture into %dx%d: in process %7.3f ms, through the helper %7.3f ms (best "
            "of %d)\n",
            "round trip", box.width(), box.height(), inProcess, helper, runs);
    }
}

// Shown for the first time (decoded and drawn; the helper keeps the last picture it decoded, so each run goes
// under another name) and shown again at the same size, as after a resize (drawn only, here and there).
double helperAgainstInProcess(const QString& label, const QByteArray& bytes, const QString& name) {
    const double here = bestOf([&] {
        const Picture picture = Picture::fromData(bytes, name);
        return !picture.isNull() && !picture.render(kBox, true).isNull();
    });
    int run = 0;
    const double helper =
        bestOf([&] { return throughHelper(bytes, QString::number(++run) + QLatin1Char('-') + name); });
    const Picture decoded = Picture::fromData(bytes, name);
    const double hereAgain = bestOf([&] { return !decoded.render(kBox, true).isNull(); });
    throughHelper(bytes, name);
    const double helperAgain = bestOf([&] { return throughHelper(bytes, name); });
    std::printf(
        "  %-22s first: in process %7.2f ms, through the helper %7.2f ms, ratio %.2f; again: %7.2f ms, "
        "%7.2f ms, ratio %.2f\n",
        qPrintable(label), here, helper, here > 0 ? helper / here : 0.0, hereAgain, helperAgain,
        hereAgain > 0 ? helperAgain / hereAgain : 0.0);
    return helper;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString emfPath = dir.filePath(QStringLiteral("big.emf")),
                  wmfPath = dir.filePath(QStringLiteral("big.wmf"));
    const QByteArray emf = metafile::largeEmf(1 << 20), wmf = metafile::largeWmf(1 << 20);
    for (auto [path, bytes] : {std::pair{emfPath, emf}, std::pair{wmfPath, wmf}}) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }
    const QString w = QString::number(kBox.width()), h = QString::number(kBox.height());
    const QString keep =
        QString::fromLocal8Bit(qgetenv("EXAMICA_BENCH_PNG")); // folder for the results, if set

    const double ourEmf = bestOf([&] { return ours(emf, QString()); });
    const double ourWmf = bestOf([&] { return ours(wmf, QString()); });
    const QString svg = dir.filePath(QStringLiteral("out.svg")),
                  png = dir.filePath(QStringLiteral("out.png"));
    const double theirEmf = bestOf([&] {
        return run(QStringLiteral("emf2svg-conv"),
                   {QStringLiteral("-i"), emfPath, QStringLiteral("-o"), svg}) &&
               run(QStringLiteral("rsvg-convert"),
                   {QStringLiteral("-w"), w, QStringLiteral("-h"), h, svg, QStringLiteral("-o"), png});
    });
    if (!keep.isEmpty())
        QFile::copy(png, keep + QStringLiteral("/emf_theirs.png"));
    const double theirWmf = bestOf([&] {
        return run(QStringLiteral("wmf2svg"), {QStringLiteral("-o"), svg, wmfPath}) &&
               run(QStringLiteral("rsvg-convert"),
                   {QStringLiteral("-w"), w, QStringLiteral("-h"), h, svg, QStringLiteral("-o"), png});
    });
    if (!keep.isEmpty()) {
        QFile::copy(png, keep + QStringLiteral("/wmf_theirs.png"));
        ours(emf, keep + QStringLiteral("/emf_ours.png"));
        ours(wmf, keep + QStringLiteral("/wmf_ours.png"));
    }

    std::printf("metafiles into %dx%d, best of %d runs (EMF %lld bytes, WMF %lld bytes)\n", kBox.width(),
                kBox.height(), kRuns, (long long)emf.size(), (long long)wmf.size());
    std::printf("  EMF: ours %.1f ms, emf2svg-conv + rsvg-convert %.1f ms, ratio %.2f\n", ourEmf, theirEmf,
                ourEmf > 0 ? theirEmf / ourEmf : 0.0);
    std::printf("  WMF: ours %.1f ms, wmf2svg + rsvg-convert %.1f ms, ratio %.2f\n", ourWmf, theirWmf,
                ourWmf > 0 ? theirWmf / ourWmf : 0.0);
    std::printf("  (ratio = their time / ours; above 1 means ours is faster)\n");

    // The helper kept warm, as the program keeps it.
    throughHelper(wmf, QStringLiteral("big.wmf"));
    std::printf("through the media helper against drawing in this process, %dx%d, best of %d runs\n",
                kBox.width(), kBox.height(), kRuns);
    roundTrip();
    const QDir demo(QStringLiteral(EXAMICA_DEMO_MEDIA));
    for (const QString& name :
         demo.entryList({QStringLiteral("*.bmp"), QStringLiteral("*.gif"), QStringLiteral("*.jpg")},
                        QDir::Files, QDir::Name)) {
        QFile f(demo.filePath(name));
        f.open(QIODevice::ReadOnly);
        helperAgainstInProcess(QStringLiteral("demo ") + name, f.readAll(), name);
    }
    const double helperEmf =
        helperAgainstInProcess(QStringLiteral("1 MB EMF"), emf, QStringLiteral("big.emf"));
    const double helperWmf =
        helperAgainstInProcess(QStringLiteral("1 MB WMF"), wmf, QStringLiteral("big.wmf"));
    std::printf("  (ratio = helper time / in-process time)\n");
    std::printf("through the media helper against the converters: EMF %.2f, WMF %.2f (their time / ours)\n",
                helperEmf > 0 ? theirEmf / helperEmf : 0.0, helperWmf > 0 ? theirWmf / helperWmf : 0.0);
    return ourEmf > 0 && ourWmf > 0 && theirEmf > 0 && theirWmf > 0 ? 0 : 1;
}
