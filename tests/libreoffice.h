#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace examica::test {

// The text LibreOffice reads from a document (soffice --convert-to txt), without its byte-order mark.
inline QString libreOfficeText(const QString& document) {
    QTemporaryDir out;
    QProcess p;
    p.start(QStringLiteral("soffice"),
            {QStringLiteral("--headless"),
             // a profile of its own, so that conversions running at once do not meet
             QStringLiteral("-env:UserInstallation=file://") + out.path() + QStringLiteral("/profile"),
             QStringLiteral("--convert-to"), QStringLiteral("txt:Text (encoded):UTF8"),
             QStringLiteral("--outdir"), out.path(), document});
    if (!p.waitForFinished(120000))
        return QStringLiteral("(soffice did not finish)");
    QFile f(out.path() + QLatin1Char('/') + QFileInfo(document).completeBaseName() + QStringLiteral(".txt"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(no text: ") + QString::fromUtf8(p.readAllStandardError()) + QLatin1Char(')');
    QString text = QString::fromUtf8(f.readAll());
    text.remove(QChar(0xFEFF));
    return text;
}

} // namespace examica::test
