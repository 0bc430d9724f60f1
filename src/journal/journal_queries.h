#pragma once

// What the teacher's side asks of the journal: sorted pages of attempts, the tests in it, the statistics of a
// test and the export, over the store's interface.

#include "journal/journal_store.h"
#include "journal/statistics.h"
#include "journal/table_export.h"

#include <memory>

namespace examica::journal {

// The journal of the current program folder (PATHAPP and its examica.conf); null with a message when it
// cannot be reached.
std::unique_ptr<Store> openProgramJournal(QString* error);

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

// One package version in the journal (a package file with one content), with its attempts.
struct TestEntry {
    QString packageFile, packageHash, title;
    qint64 attempts = 0;
    QDateTime lastStarted;
};
// Every version, by title and then file name.
std::vector<TestEntry> journalTests(Store& store);

// Which attempts a test's statistics count: one version, every version with a title, or what a filter picks.
struct TestSelection {
    AttemptFilter filter; // one version (packageFile + packageHash), or any filter
    QString title;        // when set: every version with this title, the filter's package ignored
};

// The attempts of a selection as the statistics read them: every question row, with the wrong answers.
std::vector<AttemptResult> attemptResults(Store& store, const TestSelection& selection, bool* ok = nullptr);

// The four tables of the export (Attempts, Answers, Questions, Tests) of the attempts a filter picks. The
// statistics are per package file and title, over all finished attempts. False with the sink's or the
// store's message.
bool exportJournal(Store& store, const AttemptFilter& filter, TableSink& sink, QString* error);

// The columns of each table, as the CSV files and the sheets head them.
QStringList attemptsColumns();
QStringList answersColumns();
QStringList questionsColumns();
QStringList testsColumns();

} // namespace examica::journal
