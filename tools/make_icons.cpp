// Renders the program's SVG icon into the PNG sizes of the hicolor icon theme:
// make_icons ICON.svg OUTDIR NAME SIZE... writes OUTDIR/<size>x<size>/apps/NAME.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Qt picks its platform plugin while QGuiApplication is constructed, so this has to be set
    // first; offscreen lets the tool run on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: make_icons ICON.svg OUTDIR NAME SIZE...\n");
        return 64;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        std::fprintf(stderr, "make_icons: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    for (qsizetype i = 4; i < args.size(); ++i) {
        const int n = args[i].toInt();
        // toInt() gives 0 for text that is not a whole number, so an argument such as "48x" ends
        // here too. The sizes before it have already been written by then.
        if (n <= 0 || n > 1024)
            return 64;
        QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // This block destroys the painter, which ends its work on the image, before save()
            // reads the pixels.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            svg.render(&p, QRectF(0, 0, n, n));
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args[2]).arg(n);
        if (!QDir().mkpath(dir) || !image.save(dir + QLatin1Char('/') + args[3] + QStringLiteral(".png"))) {
            std::fprintf(stderr, "make_icons: cannot write into %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
