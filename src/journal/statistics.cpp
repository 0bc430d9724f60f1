/*
 * Computes test and question figures from a list of attempts. computeStatistics() lets
 * chooseAttempts() pick the attempts, gives each question number a column, and fills two
 * attempt-by-question tables: what was held and what was right. The test's figures come from the
 * row totals, the question figures from the columns set against those totals. Figures that cannot
 * be computed stay NaN, which isDefined() tests and formatFigure() turns into empty text.
 */
#include "journal/statistics.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <map>

namespace examica::journal {
namespace {

// Works from running sums, so no second pass over the values is needed: scores 2 and 4 give sum 6
// and squares 20, so (20 - 2 * 9) / 1 = 2. Rounding can push the difference just below zero, which
// the max() stops before a square root is taken.
double sampleVariance(double sum, double sumSquares, int n) {
    if (n < 2)
        return kUndefined;
    const double mean = sum / n;
    return std::max(0.0, (sumSquares - n * mean * mean) / (n - 1));
}

// Pearson's r from the sums over n pairs; NaN when either side does not vary.
double correlation(double sx, double sy, double sxx, double syy, double sxy, int n) {
    if (n < 2)
        return kUndefined;
    // These are sums of deviations, not divided by n - 1; that factor cancels in the ratio below.
    const double cov = sxy - sx * sy / n;
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
    // Sums of whole numbers: a spread this small is a rounding trace of none at all.
    if (vx <= 1e-9 || vy <= 1e-9)
        return kUndefined;
    return std::clamp(cov / std::sqrt(vx * vy), -1.0, 1.0);
}

// "  Ana   MARIA " and "ana maria" give the same key, so they count as one learner.
QString learnerKey(const QString& name) {
    return name.simplified().toCaseFolded();
}

} // namespace

std::vector<QString> wrongAnswersOf(int status, int attempts, const QString answers[3]) {
    std::vector<QString> wrong;
    // With status 2 and 3 attempts, only the first two answers are looked at. Status 2 with 0
    // attempts gives -1, and the loop does not run.
    int tries = std::clamp(attempts, 0, 3);
    if (status == 2)
        tries -= 1; // the last try was the right one
    else if (status != 1)
        tries = 0;
    for (int i = 0; i < tries; ++i) {
        const QString a = answers[i].trimmed();
        if (!a.isEmpty() && std::find(wrong.begin(), wrong.end(), a) == wrong.end())
            wrong.push_back(a);
    }
    return wrong;
}

// The result points into the given vector, which must outlive it and not be changed meanwhile.
std::vector<const AttemptResult*> chooseAttempts(const std::vector<AttemptResult>& attempts,
                                                 AttemptChoice choice) {
    std::vector<const AttemptResult*> chosen;
    if (choice == AttemptChoice::All) {
        for (const AttemptResult& a : attempts)
            if (a.finished)
                chosen.push_back(&a);
        return chosen;
    }
    QHash<QString, const AttemptResult*> first;
    for (const AttemptResult& a : attempts) {
        if (!a.finished)
            continue;
        // operator[] inserts a null pointer for a new learner, and the reference lets the
        // assignment below update the hash entry. Equal start times are settled by the lower id,
        // so the choice does not depend on the order of the list.
        const AttemptResult*& f = first[learnerKey(a.learner)];
        if (!f || a.startedMs < f->startedMs || (a.startedMs == f->startedMs && a.id < f->id))
            f = &a;
    }
    // A second pass over the list restores the given order, which the hash does not keep.
    for (const AttemptResult& a : attempts)
        if (a.finished && first.value(learnerKey(a.learner)) == &a)
            chosen.push_back(&a);
    return chosen;
}

Statistics computeStatistics(const std::vector<AttemptResult>& all, AttemptChoice choice) {
    Statistics st;
    const std::vector<const AttemptResult*> attempts = chooseAttempts(all, choice);
    const int n = int(attempts.size());
    st.test.attempts = n;

    // The items: every question number held by a counted attempt, in order.
    std::map<int, int> column;
    // The map sorts by question number and drops repeats; the loop after it numbers the columns.
    // Questions 7, 3 and 12 become columns 1, 0 and 2.
    for (const AttemptResult* a : attempts)
        for (const ItemResult& it : a->items)
            column.emplace(it.question, 0);
    int k = 0;
    for (auto& [question, c] : column)
        c = k++;
    st.test.questions = k;

    // Each attempt's item scores (a question it lacks scores 0 in the test's total) and total score.
    std::vector<signed char> right(size_t(n) * size_t(k), 0), held(size_t(n) * size_t(k), 0);
    std::vector<int> score(size_t(n), 0);
    struct Item {
        double sumSeconds = 0;
        int opened = 0, answered = 0;
        QHash<QString, int> wrong;
    };
    std::vector<Item> items;
    items.resize(size_t(k));
    for (int r = 0; r < n; ++r) {
        for (const ItemResult& it : attempts[size_t(r)]->items) {
            const int c = column[it.question];
            // Tables are stored row by row: with 4 questions, attempt 2 and column 1 share cell 2
            // * 4 + 1 = 9.
            const size_t cell = size_t(r) * size_t(k) + size_t(c);
            // The first entry for a question wins; this also keeps a score from exceeding k.
            if (held[cell])
                continue; // a question counts once in an attempt
            held[cell] = 1;
            right[cell] = it.status == 2;
            score[size_t(r)] += it.status == 2;
            Item& item = items[size_t(c)];
            if (it.status == 1 || it.status == 2)
                ++item.answered;
            // A skipped question counts as opened only if time was spent on it, while an answered
            // one counts even with 0 seconds recorded.
            if (it.seconds > 0 || it.status == 1 || it.status == 2) {
                ++item.opened;
                item.sumSeconds += std::max(0, it.seconds);
            }
            for (const QString& w : it.wrongAnswers)
                ++item.wrong[w];
        }
    }

    // The test's scores.
    st.distribution.assign(size_t(k) + 1, 0);
    for (int s : score)
        ++st.distribution[size_t(std::clamp(s, 0, k))];
    if (n > 0) {
        double sum = 0, sumSquares = 0;
        for (int s : score) {
            sum += s;
            sumSquares += double(s) * s;
        }
        std::vector<int> sorted = score;
        std::sort(sorted.begin(), sorted.end());
        st.test.mean = sum / n;
        // Scores 1, 2, 4, 5 give (2 + 4) / 2.0 = 3; the division by 2.0 keeps a half.
        st.test.median =
            n % 2 ? sorted[size_t(n / 2)] : (sorted[size_t(n / 2 - 1)] + sorted[size_t(n / 2)]) / 2.0;
        st.test.min = sorted.front();
        st.test.max = sorted.back();
        const double variance = sampleVariance(sum, sumSquares, n);
        if (isDefined(variance))
            st.test.sd = std::sqrt(variance);
        // Cronbach's alpha over the item variances; for right/wrong items this is KR-20.
        if (k >= 2 && isDefined(variance) && variance > 1e-12) {
            double itemVariances = 0;
            for (int c = 0; c < k; ++c) {
                double s = 0;
                for (int r = 0; r < n; ++r)
                    s += right[size_t(r) * size_t(k) + size_t(c)];
                itemVariances += sampleVariance(s, s, n); // x * x = x for 0 and 1
            }
            // Two items, each right in the same one of two attempts, have variance 0.5 each and
            // total scores 2 and 0 with variance 2, so alpha is 2 / 1 * (1 - 1 / 2) = 1. The
            // variance test above prevents a division by zero when all scores are equal.
            st.test.alpha = double(k) / (k - 1) * (1.0 - itemVariances / variance);
            st.test.sem = st.test.sd * std::sqrt(std::max(0.0, 1.0 - st.test.alpha));
        }
    }

    // Each question: facility and the corrected item-rest correlation over the attempts that hold it.
    for (auto& [question, c] : column) {
        QuestionStatistics q;
        q.question = question;
        const Item& item = items[size_t(c)];
        double sx = 0, sy = 0, syy = 0, sxy = 0;
        for (int r = 0; r < n; ++r) {
            const size_t cell = size_t(r) * size_t(k) + size_t(c);
            if (!held[cell])
                continue;
            ++q.attempts;
            // The item is taken out of the total, as it would otherwise correlate with itself.
            const double x = right[cell], rest = score[size_t(r)] - x;
            sx += x;
            sy += rest;
            syy += rest * rest;
            sxy += x * rest;
        }
        q.answered = item.answered;
        if (q.attempts > 0)
            q.facility = sx / q.attempts;
        // sx is passed twice because x * x equals x for 0 and 1.
        q.discrimination = correlation(sx, sy, sx, syy, sxy, q.attempts);
        if (item.opened > 0)
            q.meanSeconds = item.sumSeconds / item.opened;
        std::vector<std::pair<QString, int>> wrong;
        for (auto w = item.wrong.cbegin(); w != item.wrong.cend(); ++w)
            wrong.emplace_back(w.key(), w.value());
        // Equal counts are ordered by text; the hash's own order is not fixed, so the three kept
        // could otherwise vary between runs.
        std::sort(wrong.begin(), wrong.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        if (wrong.size() > 3)
            wrong.resize(3);
        q.wrong = std::move(wrong);
        // The limits themselves are in range: a facility of exactly 0.2 or 0.9 is not flagged.
        q.facilityOut = isDefined(q.facility) && (q.facility < kFacilityLow || q.facility > kFacilityHigh);
        q.discriminationOut = isDefined(q.discrimination) && q.discrimination < kDiscriminationLow;
        st.questions.push_back(std::move(q));
    }
    return st;
}

QString formatFigure(double v) {
    if (!isDefined(v) || std::isinf(v))
        return QString();
    QString s = QString::number(v, 'f', 4);
    if (s.contains(QLatin1Char('.'))) {
        // Zeros are removed only after a point was found, so "100.0000" ends as "100" and not "1".
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    // A tiny negative such as -0.00001 is rounded to "-0.0000" and stripped to "-0".
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s;
}

} // namespace examica::journal
