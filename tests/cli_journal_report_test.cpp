// examica-cli journal export and journal stats on a small journal: the files and their columns, the figures
// against an independent script, and LibreOffice reading the workbook as the CSV files.
#include "journal_fixture.h"
#include "process_support.h"

#include "journal/journal_queries.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

using namespace examica;
using namespace examica::journal;
using namespace examica::test;

namespace {

// Two tests; a learner named like a formula; answers with commas and quotes; a running attempt; a repeat.
struct Journal {
    ProgramFolder dir;
    // The store is local to the constructor, so it is released before a test starts the program on
    // the same journal.
    Journal() {
        QString error;
        std::unique_ptr<Store> store = openProgramJournal(&error);
        EXPECT_TRUE(store) << error.toStdString();
        const QString physics = u("Физика, 9 класс");
        // The last run repeats the first learner in lower case, which matters for the figures over
        // each learner's first attempt.
        const std::vector<std::pair<const char*, std::vector<FixtureQuestion>>> runs = {
            {"ИВАНОВ ИВАН", {right(1, 12), right(2), wrong(3, u("4,5"))}},
            {"ПЕТРОВА ОЛЯ", {right(1), wrong(2, u("\"семь\"")), wrong(3, u("4,5"))}},
            {"=HYPERLINK(\"http://x\")", {right(1), right(2), right(3, 40)}},
            {"СИДОРОВ", {wrong(1, u("-3")), {2, 2, 3, {u("1"), u("2"), u("ok")}, 30}, skipped(3)}},
            {"иванов иван", {right(1), right(2), right(3)}},
        };
        // The hour is raised before use, so the five runs start at 9:00 to 13:00 on day 2. Later
        // checks pick rows by number and rely on this order.
        int hour = 8;
        for (const auto& [learner, questions] : runs)
            record(*store, {u(learner), QStringLiteral("PHYS.EXQ"), QStringLiteral("aa"), physics,
                            fixtureTime(2, ++hour), questions});
        record(*store, {u("ИВАНОВ ИВАН"),
                        QStringLiteral("HIST.EXQ"),
                        QStringLiteral("bb"),
                        u("История"),
                        fixtureTime(3, 9),
                        {wrong(1, u("1812")), right(2)}});
        // The end reason None is what makes this attempt a running one. It is exported as the
        // seventh attempt but is not among the five that the figures of PHYS.EXQ count.
        record(*store, {u("ОРЛОВ"),
                        QStringLiteral("PHYS.EXQ"),
                        QStringLiteral("aa"),
                        physics,
                        fixtureTime(4, 9),
                        {right(1)},
                        EndReason::None});
    }
};

// Splits CSV text character by character, with one flag for being inside quotes. It reads both the
// program's files and LibreOffice's, so it accepts either kind of line end, and it leaves the
// number of fields in a row for the caller to check.
std::vector<QStringList> parseCsv(QString text) {
    // This removes the byte order mark, which would otherwise stick to the first column name. It
    // takes out each U+FEFF in the text, not just a leading one.
    text.remove(QChar(0xFEFF));
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one and a single quote ends the quoted
            // part; commas and line breaks are ordinary text. The field """семь""" opens with its
            // first quote, takes one quote from each of the two pairs and closes with its last.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"'))
                field += c, ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                field += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field, field.clear();
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // CR and LF together are one line end. Counted separately, the LF would add a row
            // holding a single empty field after every line.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            row << field, field.clear();
            rows.push_back(row), row.clear();
        } else {
            field += c;
        }
    }
    // Keeps a last line that has no line end. After a complete line both field and row are empty,
    // so no extra row appears.
    if (!field.isEmpty() || !row.isEmpty())
        rows.push_back(row << field);
    return rows;
}

// A file that cannot be opened reads as empty text, so readCsv returns no rows for it and the
// failure shows up in the caller's size checks.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

std::vector<QStringList> readCsv(const QString& path) {
    return parseCsv(readText(path));
}

TEST(CliJournalReport, ExportsTheFourTablesWithTheirColumns) {
    Journal j;
    QTemporaryDir out;
    // The folder does not exist yet, so the export has to create it, and its name is not ASCII.
    const QString folder = out.filePath(u("выгрузка"));
    const ProcessResult r =
        runProgram(cliBinary(), {u("journal"), u("export"), u("--csv"), folder}, j.dir.qpath());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The expected headings come from the program's own column functions. What stands in which
    // column is pinned separately by the fixed indexes further down.
    const std::pair<const char*, QStringList> tables[] = {{"attempts.csv", attemptsColumns()},
                                                          {"answers.csv", answersColumns()},
                                                          {"questions.csv", questionsColumns()},
                                                          {"tests.csv", testsColumns()}};
    for (const auto& [file, columns] : tables) {
        const QString text = readText(folder + QLatin1Char('/') + QString::fromLatin1(file));
        // The file is read again as bytes because the byte order mark and the CRLF after the
        // heading are part of the check, and parseCsv hides both.
        QFile raw(folder + QLatin1Char('/') + QString::fromLatin1(file));
        EXPECT_TRUE(
            raw.open(QIODevice::ReadOnly) &&
            raw.readAll().startsWith("\xEF\xBB\xBF" + columns.join(QLatin1Char(',')).toUtf8() + "\r\n"))
            << file;
        for (const QStringList& row : parseCsv(text))
            EXPECT_EQ(row.size(), columns.size()) << file << " " << row.join(QLatin1Char('|')).toStdString();
    }
    const auto attempts = readCsv(folder + QStringLiteral("/attempts.csv"));
    // One heading row and seven attempts: five in physics, one in history, one still running.
    ASSERT_EQ(attempts.size(), 8u);
    // Oldest first; the formula-like name as text; times with their offset; a running attempt has no end.
    EXPECT_EQ(attempts[3][1], u("'=HYPERLINK(\"http://x\")"));
    EXPECT_EQ(attempts[1][5], u("2026-03-02T09:00:00+03:00"));
    EXPECT_EQ(attempts[1][6], u("2026-03-02T06:00:00Z"));
    EXPECT_EQ(attempts[1][3], u("aa"));
    EXPECT_EQ(attempts[7][8], u("running"));
    EXPECT_EQ(attempts[7][7], QString());
    // The first learner has two right, one wrong and none skipped, so the score is 2 of 3, printed
    // with four decimals as 66.6667.
    EXPECT_EQ(attempts[1].mid(8),
              (QStringList{u("finished"), u("2"), u("1"), u("0"), u("66.6667"), u("class-pc-1")}));
    const auto answers = readCsv(folder + QStringLiteral("/answers.csv"));
    // Answers follow the attempts, three rows for each of the first four. Row 3 is therefore the
    // first learner's question 3, row 5 the second learner's question 2, and rows 10 and 11 the
    // fourth learner's questions 1 and 2.
    EXPECT_EQ(answers[3].mid(2, 5), (QStringList{u("3"), u("choice"), u("1"), u("1"), u("4,5")}));
    // answers as typed: quotes kept, a formula's start behind an apostrophe, each try in its column
    EXPECT_EQ(answers[5][6], u("\"семь\""));
    EXPECT_EQ(answers[10][6], u("'-3"));
    EXPECT_EQ(answers[11].mid(4, 5), (QStringList{u("2"), u("3"), u("1"), u("2"), u("ok")}));
    const auto tests = readCsv(folder + QStringLiteral("/tests.csv"));
    // A heading and two tests, with HIST.EXQ before PHYS.EXQ. The 5 expected below leaves out the
    // running attempt.
    ASSERT_EQ(tests.size(), 3u);
    // Per version: the package, its hash, no compile time (the package is not in THEME), the title.
    EXPECT_EQ(tests[2].mid(0, 5),
              (QStringList{u("PHYS.EXQ"), u("aa"), QString(), u("Физика, 9 класс"), u("5")}));
    // A missing option is a usage error, and nothing is written.
    EXPECT_EQ(runProgram(cliBinary(), {u("journal"), u("export")}, j.dir.qpath()).code, 64);
}

// Compares one printed figure with the script's. A key the script leaves out is a figure that has
// no value, and the program must then print nothing for it.
void expectFigure(const QJsonObject& o, const char* key, const QString& printed) {
    SCOPED_TRACE(key);
    if (!o.contains(QLatin1String(key))) {
        EXPECT_EQ(printed, QString());
        return;
    }
    // The tolerance is half a unit of the fourth decimal, the most that rounding can change:
    // 66.66667 printed as 66.6667 is off by about 0.00003.
    EXPECT_NEAR(printed.toDouble(), o.value(QLatin1String(key)).toDouble(), 5e-5) << printed.toStdString();
}

TEST(CliJournalReport, FiguresAgreeWithAnIndependentScript) {
    Journal j;
    QTemporaryDir out;
    ASSERT_EQ(
        runProgram(cliBinary(), {u("journal"), u("export"), u("--csv"), out.path()}, j.dir.qpath()).code, 0);
    QProcess p;
    // The script is given the exported folder and the test's name, not the journal, so it works
    // its figures out from the CSV files by its own code.
    p.start(QStringLiteral("python3"), {QStringLiteral(EXAMICA_TESTS_DIR "/journal_stats_reference.py"),
                                        out.path(), QStringLiteral("PHYS.EXQ")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject reference = QJsonDocument::fromJson(p.readAllStandardOutput()).object();

    // tests.csv and questions.csv: every attempt.
    const QJsonObject all = reference.value(QStringLiteral("all")).toObject();
    const QJsonObject t = all.value(QStringLiteral("test")).toObject();
    QStringList physics;
    for (const QStringList& row : readCsv(out.filePath(QStringLiteral("tests.csv"))))
        if (row[0] == QLatin1String("PHYS.EXQ"))
            physics = row;
    // The list stays empty if no row matched, so this also proves that the test was found. Columns
    // 0 to 3 name the version, 4 is the number of attempts and 5 to 11 are the seven figures.
    ASSERT_EQ(physics.size(), 12);
    EXPECT_EQ(physics[4].toInt(), t.value(QStringLiteral("attempts")).toInt());
    // The order must be that of columns 5 to 11 in tests.csv, because the loop pairs them by
    // position. The same names serve as the script's JSON keys and as the labels that journal
    // stats prints.
    const char* keys[] = {"mean", "median", "sd", "min", "max", "alpha", "sem"};
    for (int k = 0; k < 7; ++k)
        expectFigure(t, keys[k], physics[5 + k]);
    const QJsonArray questions = all.value(QStringLiteral("questions")).toArray();
    int seen = 0;
    // Rows are paired with the script's questions by position, with seen counting the physics
    // rows. The heading row drops out because its first field is not a package name.
    for (const QStringList& row : readCsv(out.filePath(QStringLiteral("questions.csv")))) {
        if (row[0] != QLatin1String("PHYS.EXQ"))
            continue;
        const QJsonObject q = questions[seen++].toObject();
        EXPECT_EQ(row[3].toInt(), q.value(QStringLiteral("question")).toInt());
        EXPECT_EQ(row[4].toInt(), q.value(QStringLiteral("answered")).toInt());
        expectFigure(q, "facility", row[5]);
        expectFigure(q, "discrimination", row[6]);
        expectFigure(q, "mean_seconds", row[7]);
        const QJsonArray wrong = q.value(QStringLiteral("wrong")).toArray();
        // Up to three wrong answers stand as pairs of text and count from column 8 on: for w = 1
        // the text is in column 10 and the count in 11. Pairs beyond those the script reports must
        // be empty.
        for (int w = 0; w < 3; ++w) {
            // The CSV puts an apostrophe before text that would start a formula and the script's
            // text has none, so "'-3" is compared as "-3".
            const QString text =
                row[8 + 2 * w].startsWith(QLatin1Char('\'')) ? row[8 + 2 * w].mid(1) : row[8 + 2 * w];
            EXPECT_EQ(text, w < wrong.size() ? wrong[w].toArray()[0].toString() : QString());
            EXPECT_EQ(row[9 + 2 * w],
                      w < wrong.size() ? QString::number(wrong[w].toArray()[1].toInt()) : QString());
        }
    }
    // The loop alone would not notice questions missing from the file, since it only visits the
    // rows that are there.
    EXPECT_EQ(seen, questions.size());

    // journal stats: the same test, all attempts and each learner's first.
    for (const auto& [choice, flags] :
         {std::pair{"all", QStringList()}, {"first", QStringList{u("--first")}}}) {
        // The word is also the key of the script's matching section, so the run with --first is
        // compared with figures over first attempts only.
        SCOPED_TRACE(choice);
        const ProcessResult r = runProgram(
            cliBinary(), QStringList{u("journal"), u("stats"), u("phys.exq")} + flags, j.dir.qpath());
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QJsonObject ref =
            reference.value(QLatin1String(choice)).toObject().value(QStringLiteral("test")).toObject();
        QHash<QString, QString> printed;
        for (const QString& line : r.out.split(QLatin1Char('\n'))) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            // Lines with exactly one tab are the named figures; the question table has more fields
            // and is passed over.
            if (parts.size() == 2)
                printed.insert(parts[0], parts[1]);
        }
        EXPECT_EQ(printed.value(u("title")), u("Физика, 9 класс"));
        EXPECT_EQ(printed.value(u("attempts")).toInt(), ref.value(QStringLiteral("attempts")).toInt());
        for (const char* key : keys)
            expectFigure(ref, key, printed.value(QString::fromLatin1(key)));
    }
}

// Two versions of one package file, a second test, learners over three days.
struct Versions {
    ProgramFolder dir;
    // Version aa gets four finished attempts and a running one, version cc five finished ones. Two
    // learners took both versions, so a filter by learner can still leave two versions to tell
    // apart.
    Versions() {
        QString error;
        std::unique_ptr<Store> store = openProgramJournal(&error);
        EXPECT_TRUE(store) << error.toStdString();
        const QString physics = u("Физика");
        // The end reason has a default, so only the running and the stopped attempt need to spell
        // theirs out.
        struct Run {
            const char* learner;
            const char* hash;
            int day, hour;
            std::vector<FixtureQuestion> questions;
            EndReason end = EndReason::AllAnswered;
        };
        const Run runs[] = {
            {"ИВАНОВ", "aa", 2, 9, {right(1), right(2), wrong(3, u("5"))}},
            {"ПЕТРОВА", "aa", 2, 10, {right(1), wrong(2, u("7")), wrong(3, u("5"))}},
            {"СИДОРОВ", "aa", 3, 9, {wrong(1, u("x")), right(2, 30), skipped(3)}},
            {"ИВАНОВА", "aa", 3, 10, {right(1), right(2), right(3)}},
            {"ОРЛОВ", "aa", 4, 9, {right(1)}, EndReason::None},
            // the new version: a fourth question, question 2 made harder
            {"ИВАНОВ", "cc", 3, 11, {right(1), wrong(2, u("8")), right(3), right(4)}},
            {"КУЗНЕЦОВА", "cc", 3, 12, {right(1), right(2), wrong(3, u("6")), wrong(4, u("1"))}},
            {"ЗАЙЦЕВ", "cc", 4, 10, {wrong(1, u("y")), wrong(2, u("8")), wrong(3, u("6")), right(4)}},
            {"ПЕТРОВА", "cc", 4, 11, {right(1), right(2), right(3), skipped(4)}},
            {"ВОЛКОВ", "cc", 4, 12, {}, EndReason::Stopped}, // finished without a question row
        };
        for (const Run& r : runs)
            record(*store, {u(r.learner), QStringLiteral("PHYS.EXQ"), QString::fromLatin1(r.hash), physics,
                            fixtureTime(r.day, r.hour), r.questions, r.end});
        record(*store, {u("ИВАНОВ"),
                        QStringLiteral("HIST.EXQ"),
                        QStringLiteral("bb"),
                        u("История"),
                        fixtureTime(3, 13),
                        {wrong(1, u("1812")), right(2)}});
    }
};

// journal stats printed as name -> value, and its question lines.
struct Printed {
    QHash<QString, QString> figures;
    std::vector<QStringList> questions;
};
// Takes the output of journal stats apart: named figures up to the first empty line, then one line
// for each question.
Printed parseStats(const QString& out) {
    Printed p;
    bool table = false;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        // The first empty line switches to the question table. Later ones, such as the piece left
        // after the final line end, change nothing and are not stored as questions.
        if (line.isEmpty()) {
            table = true;
            continue;
        }
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (!table && parts.size() == 2)
            p.figures.insert(parts[0], parts[1]);
        else if (table && !line.startsWith(QLatin1String("question")))
            p.questions.push_back(parts);
    }
    return p;
}

TEST(CliJournalReport, ExportAndStatsAgreeOnEveryFigureUnderEveryFilter) {
    Versions j;
    // The column names of tests.csv are also the labels in the stats output, so one list serves to
    // look up both.
    const QStringList figures = testsColumns().mid(4); // attempts, mean … sem
    // Each filter is a run of option and value pairs, which the loop below relies on when it steps
    // by two. Dates are given in both accepted forms, and learners in lower case although the
    // journal has them in capitals. No totals are written down here: the two commands must agree
    // on whatever a filter selects.
    const std::vector<QStringList> filters = {
        {},
        {u("--sha256"), u("aa")},
        {u("--sha256"), u("cc")},
        {u("--learner"), u("иванов")},
        {u("--from"), u("2026-03-03")},
        {u("--sha256"), u("aa"), u("--to"), u("03.03.2026")},
        {u("--learner"), u("петрова"), u("--from"), u("2026-03-04")},
    };
    for (const QStringList& filter : filters) {
        SCOPED_TRACE(filter.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir out;
        const ProcessResult r =
            runProgram(cliBinary(), QStringList{u("journal"), u("export"), u("--csv"), out.path()} + filter,
                       j.dir.qpath());
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const auto attempts = readCsv(out.filePath(QStringLiteral("attempts.csv")));
        const auto tests = readCsv(out.filePath(QStringLiteral("tests.csv")));
        const auto questions = readCsv(out.filePath(QStringLiteral("questions.csv")));
        // At least one version must be left besides the heading, or the comparisons below would
        // pass without comparing anything.
        ASSERT_GE(tests.size(), 2u);
        // Every version of the attempts exported has its row, and only those.
        QSet<QString> exported, counted;
        // The hash is column 3 in attempts.csv and column 1 in tests.csv. Sets are compared
        // because several attempts share a version.
        for (size_t a = 1; a < attempts.size(); ++a)
            exported.insert(attempts[a][3]);
        for (size_t t = 1; t < tests.size(); ++t)
            counted.insert(tests[t][1]);
        EXPECT_EQ(exported, counted);
        for (size_t t = 1; t < tests.size(); ++t) {
            const QStringList& row = tests[t];
            SCOPED_TRACE(row[1].toStdString());
            // The finished attempts of this version among those exported.
            int finished = 0;
            // Each comparison adds 0 or 1. Without a filter, version aa has five exported
            // attempts, of which the running one is left out, so its row must say 4.
            for (size_t a = 1; a < attempts.size(); ++a)
                finished += attempts[a][3] == row[1] && attempts[a][8] != QLatin1String("running") &&
                            attempts[a][8] != QLatin1String("abandoned");
            EXPECT_EQ(row[4].toInt(), finished);
            QStringList args{u("journal"), u("stats"), row[0], u("--sha256"), row[1]};
            // The row's own hash is already among the arguments, so the filter's hash is dropped
            // and the learner and date options are passed on.
            for (int f = 0; f + 1 < filter.size(); f += 2)
                if (filter[f] != QLatin1String("--sha256"))
                    args << filter[f] << filter[f + 1];
            const ProcessResult s = runProgram(cliBinary(), args, j.dir.qpath());
            ASSERT_EQ(s.code, 0) << s.err.toStdString();
            const Printed printed = parseStats(s.out);
            EXPECT_EQ(printed.figures.value(u("sha256")), row[1]);
            EXPECT_EQ(printed.figures.value(u("title")), row[3]);
            // Both commands must print the same text, digit for digit; no rounding difference is
            // allowed between them.
            for (int c = 0; c < figures.size(); ++c)
                EXPECT_EQ(printed.figures.value(figures[c]), row[4 + c]) << figures[c].toStdString();
            std::vector<QStringList> rows;
            // The first three columns only say which package and version a row belongs to. They
            // are cut off because the stats output covers a single version and starts at the
            // question number.
            for (const QStringList& q : questions)
                if (q[1] == row[1])
                    rows.push_back(q.mid(3));
            ASSERT_EQ(rows.size(), printed.questions.size());
            // Only as many fields are compared as the CSV row has, so the stats line may carry
            // more at its end, but not fewer.
            for (size_t q = 0; q < rows.size(); ++q)
                EXPECT_EQ(printed.questions[q].mid(0, rows[q].size()), rows[q]) << q;
        }
    }
}

TEST(CliJournalReport, OneVersionsExportAgreesWithTheScript) {
    Versions j;
    QTemporaryDir out;
    ASSERT_EQ(runProgram(cliBinary(),
                         {u("journal"), u("export"), u("--csv"), out.path(), u("--sha256"), u("cc")},
                         j.dir.qpath())
                  .code,
              0);
    QProcess p;
    // The script is given the hash here where the other test gives the package name, so that it
    // too counts a single version.
    p.start(QStringLiteral("python3"), {QStringLiteral(EXAMICA_TESTS_DIR "/journal_stats_reference.py"),
                                        out.path(), QStringLiteral("cc")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // If the output is not the expected JSON, each step yields an empty object and the number of
    // attempts reads as 0, which cannot match the 5 required below.
    const QJsonObject t = QJsonDocument::fromJson(p.readAllStandardOutput())
                              .object()
                              .value(QStringLiteral("all"))
                              .toObject()
                              .value(QStringLiteral("test"))
                              .toObject();
    const auto tests = readCsv(out.filePath(QStringLiteral("tests.csv")));
    ASSERT_EQ(tests.size(), 2u); // the one version, not every attempt under its file name
    EXPECT_EQ(tests[1][4].toInt(), t.value(QStringLiteral("attempts")).toInt());
    EXPECT_EQ(tests[1][4].toInt(), 5); // the attempt without a question row counts, with a score of 0
    const char* keys[] = {"mean", "median", "sd", "min", "max", "alpha", "sem"};
    // As in the other test, the seven figures start at column 5, after the number of attempts.
    for (int k = 0; k < 7; ++k)
        expectFigure(t, keys[k], tests[1][5 + k]);
}

// A ZIP file of one stored entry ("a", holding "x") whose comment is "Химия:RTF" in code page 1251: all that
// names a test in the list.
QByteArray chemistryPackage() {
    return QByteArray::fromHex(
        "504b03041400000000005b8b915d8316dc8c0100000001000000010000006178504b010214031400000000005b8b915d8316dc"
        "8c010000000100000001000000000000000000000080010000000061504b050600000000010001002f000000200000000900"
        "d5e8ece8ff3a525446");
}

// journal stats of a test nobody has taken: the package's own title; of a name that is neither a package
// nor in the journal: a refusal, never a report with an empty title.
TEST(CliJournalReport, StatsOfATestWithoutAttemptsNameIt) {
    Journal j;
    {
        // The block ends the QFile's life, which closes the file and writes out its buffer before
        // the program is started to read it.
        QDir().mkpath(j.dir.qpath() + QStringLiteral("/THEME"));
        QFile f(j.dir.qpath() + QStringLiteral("/THEME/CHEM.EXQ"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(chemistryPackage());
    }
    // The package exists only for the first case. The third has no file in THEME, so its title has
    // to come from the attempts in the journal.
    struct Case {
        QString file;
        int code;
        QString title; // empty: no report
    } cases[] = {
        {u("chem.exq"), 0, u("Химия")},
        {u("NONE.EXQ"), 2, QString()},
        {u("phys.exq"), 0, u("Физика, 9 класс")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const ProcessResult r = runProgram(cliBinary(), {u("journal"), u("stats"), c.file}, j.dir.qpath());
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        if (c.title.isEmpty()) {
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            // The message must repeat the name as it was typed.
            EXPECT_TRUE(r.err.contains(c.file)) << r.err.toStdString();
            continue;
        }
        // The line ends and the tab around the title make this match a whole line, so a longer
        // title or another figure cannot pass for it.
        EXPECT_TRUE(r.out.contains(u("\ntitle\t") + c.title + u("\n"))) << r.out.toStdString();
    }
}

// What a CSV field of ours reads as in a spreadsheet: text without the apostrophe that keeps it from being a
// formula, a time in UTC as the sheet's date format shows it; a local time with its offset is the same text.
QString asSheetShows(const QString& field) {
    static const QRegularExpression iso(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d)T(\\d\\d:\\d\\d:\\d\\d)Z$"));
    // The apostrophe goes only if one of these characters follows it, so "'-3" becomes "-3" while
    // a learner's own leading apostrophe before a letter would stay.
    if (field.size() > 1 && field[0] == QLatin1Char('\'') && QStringLiteral("=+-@\t\r").contains(field[1]))
        return field.mid(1);
    // "2026-03-02T06:00:00Z" becomes "2026-03-02 06:00:00". The local time
    // "2026-03-02T09:00:00+03:00" does not end in Z and comes back unchanged.
    const QRegularExpressionMatch m = iso.match(field);
    return m.hasMatch() ? m.captured(1) + QLatin1Char(' ') + m.captured(2) : field;
}

TEST(CliJournalReport, LibreOfficeReadsTheWorkbookAsTheCsvFiles) {
    Journal j;
    QTemporaryDir out;
    const QString book = out.filePath(QStringLiteral("journal.xlsx"));
    ASSERT_EQ(
        runProgram(cliBinary(), {u("journal"), u("export"), u("--csv"), out.path()}, j.dir.qpath()).code, 0);
    ASSERT_EQ(runProgram(cliBinary(), {u("journal"), u("export"), u("--xlsx"), book}, j.dir.qpath()).code, 0);
    // Every sheet to a CSV file of its own (the last filter option, -1): UTF-8, comma, double quote.
    QTemporaryDir converted;
    QProcess p;
    // The profile lies in the temporary folder, so the conversion neither depends on the user's
    // own LibreOffice settings nor collides with an instance that is already open.
    p.start(QStringLiteral("soffice"),
            {QStringLiteral("--headless"),
             QStringLiteral("-env:UserInstallation=file://") + converted.path() + QStringLiteral("/profile"),
             QStringLiteral("--convert-to"),
             QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"),
             QStringLiteral("--outdir"), converted.path(), book});
    ASSERT_TRUE(p.waitForFinished(300000));
    // LibreOffice names each file after the workbook and the sheet, as in journal-Attempts.csv,
    // while the program's own file is the sheet's name in lower case, attempts.csv.
    for (const QString& sheet : {u("Attempts"), u("Answers"), u("Questions"), u("Tests")}) {
        SCOPED_TRACE(sheet.toStdString());
        const auto fromSheet =
            readCsv(converted.filePath(QStringLiteral("journal-") + sheet + QStringLiteral(".csv")));
        const auto fromCsv = readCsv(out.filePath(sheet.toLower() + QStringLiteral(".csv")));
        // A conversion that failed leaves no file to read, so it surfaces here, together with what
        // LibreOffice wrote about it.
        ASSERT_FALSE(fromSheet.empty()) << p.readAllStandardError().toStdString();
        // Both sizes are asserted, not just expected, because the loops index the two tables side
        // by side.
        ASSERT_EQ(fromSheet.size(), fromCsv.size());
        for (size_t r = 0; r < fromCsv.size(); ++r) {
            ASSERT_EQ(fromSheet[r].size(), fromCsv[r].size()) << r;
            for (int c = 0; c < fromCsv[r].size(); ++c)
                EXPECT_EQ(fromSheet[r][c], asSheetShows(fromCsv[r][c])) << r << "," << c;
        }
    }
    // The learner's "formula" is a text cell: the sheet shows the text, not the link it would make.
    EXPECT_TRUE(readText(converted.filePath(QStringLiteral("journal-Attempts.csv")))
                    .contains(u("\"=HYPERLINK(\"\"http://x\"\")\"")));
}

} // namespace
