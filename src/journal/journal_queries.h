#pragma once

// What the teacher's side asks of the journal: sorted pages of attempts, the tests in it, the statistics of a
// test and the export, over the store's interface.

#include "journal/journal_store.h"
#include "journal/statistics.h"
#include "journal/table_export.h"

#include <functional>
#include <memory>

namespace examica::journal {

// The journal of the current program folder (PATHAPP and its examica.conf); null with a message when it
// cannot be reached.
std::unique_ptr<Store> openProgramJournal(QString* error);
// Where that journal is, for a thread that opens its own connection.
bool programJournalConfig(Config* config, QString* error);

// The columns of the attempts table, in order; every one sorts.
enum class AttemptColumn { Learner, Test, Started, Duration, Right, Wrong, Skipped, Percent, State, Machine };
inline constexpr int kAttemptColumns = 10;

// A page of attempts (filter.offset, filter.limit) in the order of a column, ties by the attempt's number.
std::vector<Attempt> attemptPage(Store& store, const AttemptFilter& filter, AttemptColumn column,
                                 bool descending);

// The share right in percent of the questions of an attempt; 0 for an attempt without questions.
double percentOf(const Attempt& a);
// Seconds as "h:mm:ss" (or "m:ss" under an hour).
QString durationText(qint64 seconds);

// One package version in the journal (one content, under the file name and title of its latest attempt),
// with its attempts.
struct TestEntry {
    QString packageFile, packageHash, title;
    qint64 attempts = 0;
    QDateTime firstStarted, lastStarted;
    QDateTime compiled; // when the package of this content in THEME was written; invalid when not there
};
// Every version that has attempts, by title, then file name, then age.
std::vector<TestEntry> journalTests(Store& store);
// How the test filter names a version: title, file, the time it was compiled (else its first attempt) and the
// start of its hash, so that two versions of one test read apart.
QString versionLabel(const TestEntry& entry);
// When the package of THEME named file (any letter case) with this content was written; invalid when there is
// no such regular file or its content is another.
QDateTime packageCompiled(const QString& packageFile, const QString& packageHash);

// Which attempts a test's statistics count: one version, every version with a title, or what a filter picks.
struct TestSelection {
    AttemptFilter filter; // one version (packageFile + packageHash), or any filter
    QString title;        // when set: every version with this title, the filter's package ignored
};

// The attempts of a selection as the statistics read them: every question row, with the wrong answers.
std::vector<AttemptResult> attemptResults(Store& store, const TestSelection& selection, bool* ok = nullptr);

// Told how far an export has come (steps done of total); returns false to stop it.
using ExportProgress = std::function<bool(qint64 done, qint64 total)>;

// The four tables of the export (Attempts, Answers, Questions, Tests) of the attempts a filter picks. The
// statistics are per version (package content) over the finished attempts among those exported. False with
// the sink's or the store's message, or when progress stopped it (*error is then empty); the sink is then
// left unfinished, so nothing it writes appears.
bool exportJournal(Store& store, const AttemptFilter& filter, TableSink& sink, QString* error,
                   const ExportProgress& progress = {});

// The columns of each table, as the CSV files and the sheets head them.
QStringList attemptsColumns();
QStringList answersColumns();
QStringList questionsColumns();
QStringList testsColumns();

} // namespace examica::journal
