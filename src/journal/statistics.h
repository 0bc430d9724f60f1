#pragma once

#include <QString>
#include <QtGlobal>

#include <limits>
#include <utility>
#include <vector>

namespace examica::journal {

// Item analysis of one test over its finished attempts: the score of an attempt is the number of questions
// right; every figure a sample cannot give (an sd of one attempt, a correlation with a constant) is NaN.

inline constexpr double kUndefined = std::numeric_limits<double>::quiet_NaN();
inline bool isDefined(double v) {
    return v == v;
}

// The usual range of an item: a question outside it is too easy, too hard or does not tell the stronger
// learners from the weaker.
inline constexpr double kFacilityLow = 0.2;
inline constexpr double kFacilityHigh = 0.9;
inline constexpr double kDiscriminationLow = 0.2;

// One question of an attempt as the statistics see it.
struct ItemResult {
    int question = 0;                  // its number in the package
    int status = 0;                    // 0 skipped, 1 wrong, 2 right
    int seconds = 0;                   // seconds open
    std::vector<QString> wrongAnswers; // the distinct wrong answers the learner gave to it
};

struct AttemptResult {
    qint64 id = 0;
    QString learner;
    qint64 startedMs = 0; // when it began, milliseconds since the epoch: orders a learner's attempts
    bool finished = true; // running and abandoned attempts stay out of the statistics
    std::vector<ItemResult> items;
};

// The wrong answers among the (up to three) answers given to a question: a question answered right took its
// last try to be right, one answered wrong was wrong at every try. Empty answers and repeats count once.
std::vector<QString> wrongAnswersOf(int status, int attempts, const QString answers[3]);

enum class AttemptChoice {
    All,           // every finished attempt
    FirstOfLearner // each learner's first finished attempt (names compared without case and extra blanks)
};

struct TestStatistics {
    int attempts = 0;
    int questions = 0; // items: every question number that any counted attempt holds
    double mean = kUndefined, median = kUndefined, sd = kUndefined; // sd: sample standard deviation
    double min = kUndefined, max = kUndefined;
    double alpha = kUndefined; // Cronbach's alpha; KR-20 for right/wrong items
    double sem = kUndefined;   // standard error of measurement, sd * sqrt(1 - alpha)
};

struct QuestionStatistics {
    int question = 0;
    int attempts = 0;                           // counted attempts that hold the question
    int answered = 0;                           // of those, answered right or wrong (not skipped)
    double facility = kUndefined;               // share right
    double discrimination = kUndefined;         // correlation of the item with the rest of the test
    double meanSeconds = kUndefined;            // over the attempts in which the question was open
    std::vector<std::pair<QString, int>> wrong; // the three most frequent wrong answers with their counts
    bool facilityOut = false;
    bool discriminationOut = false;
    bool outOfRange() const { return facilityOut || discriminationOut; }
};

struct Statistics {
    TestStatistics test;
    std::vector<QuestionStatistics> questions; // by question number
    std::vector<int> distribution;             // attempts with each score, 0 to the number of questions
};

// The attempts the statistics count under a choice, in their given order.
std::vector<const AttemptResult*> chooseAttempts(const std::vector<AttemptResult>& attempts,
                                                 AttemptChoice choice);

Statistics computeStatistics(const std::vector<AttemptResult>& attempts,
                             AttemptChoice choice = AttemptChoice::All);

// The statistics' numbers as text: at most four decimals, no trailing zeros, "." as the point; empty when
// undefined.
QString formatFigure(double v);

} // namespace examica::journal
