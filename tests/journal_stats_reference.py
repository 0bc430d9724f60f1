#!/usr/bin/env python3
"""Item statistics of a journal export, computed independently of the program with Python's statistics module.

Reads attempts.csv and answers.csv of `examica-cli journal export --csv` from a folder (only the attempts of
one package file, or of one version by its SHA-256, when a second argument names it) and prints one JSON object: for each choice ("all", "first")
the test's figures and each question's. Used by the tests as the reference the program's statistics must
agree with.
"""
import csv
import json
import math
import statistics
import sys
from collections import Counter, defaultdict


def read(path):
    with open(path, encoding="utf-8-sig", newline="") as f:
        return list(csv.DictReader(f))


def text(value):
    # The export puts an apostrophe before text that a spreadsheet would take for a formula.
    if value[:2] in ("'=", "'+", "'-", "'@", "'\t", "'\r"):
        return value[1:]
    return value


def wrong_answers(row):
    status, tries = int(row["status"]), max(0, min(3, int(row["attempts"])))
    if status == 2:
        tries -= 1
    elif status != 1:
        tries = 0
    seen = []
    for i in range(1, tries + 1):
        a = text(row["answer%d" % i]).strip()
        if a and a not in seen:
            seen.append(a)
    return seen


def figures(attempt_ids, attempts, answers):
    questions = sorted({q for a in attempt_ids for q in answers[a]})
    scores = {a: sum(1 for r in answers[a].values() if int(r["status"]) == 2) for a in attempt_ids}
    n, k = len(attempt_ids), len(questions)
    total = [scores[a] for a in attempt_ids]
    test = {"attempts": n, "questions": k}
    if n:
        test.update(mean=statistics.mean(total), median=statistics.median(total), min=min(total), max=max(total))
    if n >= 2:
        test["sd"] = statistics.stdev(total)
        var_total = statistics.variance(total)
        if k >= 2 and var_total > 0:
            item_var = sum(
                statistics.variance([1 if q in answers[a] and int(answers[a][q]["status"]) == 2 else 0
                                     for a in attempt_ids]) for q in questions)
            test["alpha"] = k / (k - 1) * (1 - item_var / var_total)
            test["sem"] = test["sd"] * math.sqrt(max(0.0, 1 - test["alpha"]))
    per_question = []
    for q in questions:
        held = [a for a in attempt_ids if q in answers[a]]
        x = [1 if int(answers[a][q]["status"]) == 2 else 0 for a in held]
        rest = [scores[a] - xi for a, xi in zip(held, x)]
        item = {"question": q, "attempts": len(held),
                "answered": sum(1 for a in held if int(answers[a][q]["status"]) in (1, 2)),
                "facility": sum(x) / len(held)}
        if len(held) >= 2:
            try:
                item["discrimination"] = statistics.correlation(x, rest)
            except statistics.StatisticsError:
                pass  # one side does not vary
        opened = [int(answers[a][q]["seconds"]) for a in held
                  if int(answers[a][q]["seconds"]) > 0 or int(answers[a][q]["status"]) in (1, 2)]
        if opened:
            item["mean_seconds"] = statistics.mean(opened)
        counts = Counter(w for a in held for w in wrong_answers(answers[a][q]))
        item["wrong"] = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:3]
        per_question.append(item)
    return {"test": test, "questions": per_question}


def main(folder, package=None):
    attempts = {int(r["attempt"]): r for r in read(folder + "/attempts.csv")
                if package is None or package.upper() in (r["package"].upper(), r.get("sha256", "").upper())}
    answers = defaultdict(dict)
    for r in read(folder + "/answers.csv"):
        a, q = int(r["attempt"]), int(r["question"])
        if a in attempts:
            answers[a].setdefault(q, r)
    finished = [a for a, r in attempts.items() if r["state"] == "finished"]
    for a in finished:
        answers[a]  # an attempt without question rows still counts, with a score of 0
    first = {}
    for a in sorted(finished, key=lambda a: (attempts[a]["started"], a)):
        key = " ".join(text(attempts[a]["learner"]).split()).casefold()
        first.setdefault(key, a)
    result = {"all": figures(sorted(finished), attempts, answers),
              "first": figures(sorted(first.values()), attempts, answers)}
    json.dump(result, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
