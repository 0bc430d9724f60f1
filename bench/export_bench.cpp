// The journal's export of 100,000 attempts of 30 questions (3 million answers) in SQLite against the sqlite3
// shell writing the same rows as CSV, all in this one run: the CSV export (attempts, answers and the
// statistics per version) and the XLSX workbook of the same tables. Prints the best times and the ratios.
//
//   export_bench [ROUNDS] [--no-xlsx]
//
// Needs the sqlite3 shell (Debian package sqlite3).
#include "app/state.h"
#include "journal/journal_queries.h"
#include "journal_fill.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace examica;
using namespace examica::journal;

namespace {

double best(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// The sqlite3 shell writing the attempts and the answers as CSV files with a header row, in the export's
// order: what any export of these rows must at least do.
bool sqliteShell(const QString& db, const QString& folder) {
    const std::pair<const char*, const char*> tables[] = {
        {"attempts.csv",
         "SELECT id AS attempt, learner, package_file AS package, package_hash AS sha256, title, started, "
         "strftime('%Y-%m-%dT%H:%M:%SZ', started_utc, 'unixepoch') AS started_utc, ended, state, "
         "right_count, "
         "wrong_count, skipped_count, round(100.0 * right_count / max(1, question_count), 4) AS percent, "
         "host "
         "FROM journal_attempts ORDER BY started_utc, id"},
        {"answers.csv", "SELECT attempt_id AS attempt, position, number AS question, kind, status, attempts, "
                        "answer1, answer2, answer3, seconds_open AS seconds, hint_opened AS hint "
                        "FROM journal_questions ORDER BY attempt_id, position"},
    };
    for (const auto& [file, sql] : tables) {
        QProcess p;
        p.setStandardOutputFile(QDir(folder).filePath(QString::fromLatin1(file)));
        p.start(QStringLiteral("sqlite3"),
                {QStringLiteral("-csv"), QStringLiteral("-header"), db, QString::fromLatin1(sql)});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3: %s\n", p.readAllStandardError().constData());
            return false;
        }
    }
    return true;
}

qint64 folderSize(const QString& folder) {
    qint64 size = 0;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files))
        size += f.size();
    return size;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 && args[1].toInt() > 0 ? args[1].toInt() : 3;
    const bool xlsx = !args.contains(QStringLiteral("--no-xlsx"));
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
        std::fprintf(stderr, "the sqlite3 shell is missing: apt-get install sqlite3\n");
        return 1;
    }
    const int attempts = 100000, questions = 30;
    QTemporaryDir tmp;
    state().CPASSW = kDefaultArchiveKey;
    setProgramFolder(to1251(tmp.path()));
    QString error;
    {
        std::unique_ptr<Store> store = openProgramJournal(&error); // makes the schema
        if (!store) {
            std::fprintf(stderr, "journal: %s\n", qPrintable(error));
            return 1;
        }
    }
    const QString db = tmp.path() + QStringLiteral("/JOURNAL/journal.db");
    QElapsedTimer fillTime;
    fillTime.start();
    if (!bench::fill(db, attempts, questions)) {
        std::fprintf(stderr, "the journal could not be filled\n");
        return 1;
    }
    std::printf("journal of %d attempts x %d questions filled in %.1f s\n", attempts, questions,
                fillTime.elapsed() / 1000.0);

    std::vector<double> ours, shell, book;
    qint64 oursSize = 0, shellSize = 0, bookSize = 0;
    for (int r = 0; r < rounds; ++r) {
        // Taken by turns, so that the machine's other load falls on both sides alike.
        QTemporaryDir a, b;
        QElapsedTimer t;
        t.start();
        if (!sqliteShell(db, a.path()))
            return 1;
        shell.push_back(t.nsecsElapsed() / 1e6);
        shellSize = folderSize(a.path());

        t.restart();
        std::unique_ptr<Store> store = openProgramJournal(&error);
        auto sink = csvSink(b.path());
        if (!store || !exportJournal(*store, AttemptFilter(), *sink, &error)) {
            std::fprintf(stderr, "export: %s\n", qPrintable(error));
            return 1;
        }
        ours.push_back(t.nsecsElapsed() / 1e6);
        oursSize = folderSize(b.path());

        if (xlsx) {
            const QString file = b.filePath(QStringLiteral("journal.xlsx"));
            t.restart();
            auto workbook = xlsxSink(file);
            if (!exportJournal(*store, AttemptFilter(), *workbook, &error)) {
                std::fprintf(stderr, "xlsx: %s\n", qPrintable(error));
                return 1;
            }
            book.push_back(t.nsecsElapsed() / 1e6);
            bookSize = QFileInfo(file).size();
        }
    }
    std::printf("sqlite3 -csv (attempts and answers):         best %8.1f ms of %d (%.1f MB)\n", best(shell),
                rounds, shellSize / 1e6);
    std::printf("CSV export (four tables, statistics):         best %8.1f ms (%.1f MB)\n", best(ours),
                oursSize / 1e6);
    if (xlsx)
        std::printf("XLSX export (the same tables):                best %8.1f ms (%.1f MB)\n", best(book),
                    bookSize / 1e6);
    std::printf("CSV export / sqlite3: %.2f (the goal: at most 2)\n", best(ours) / best(shell));
    if (xlsx)
        std::printf("XLSX export / sqlite3: %.2f; XLSX / CSV export: %.2f\n", best(book) / best(shell),
                    best(book) / best(ours));
    return 0;
}
