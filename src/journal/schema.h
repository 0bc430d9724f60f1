#pragma once

// The journal's schema as data: ordered steps, each with its version and the statements of each back end.
// The few statements that differ between SQLite and PostgreSQL are kept here and nowhere else.

#include "journal/journal_store.h"

#include <QStringList>
#include <vector>

class QSqlQuery;

namespace examica::journal {

struct SchemaStep {
    int version = 0;
    QStringList sqlite;
    QStringList postgres;
};

// Every step in order; the last one's version is the schema this program writes.
const std::vector<SchemaStep>& schemaSteps();
int currentSchemaVersion();

// The columns of an attempt row, in the order the store reads them.
extern const char kAttemptColumns[];
// The columns of a question row, in the order the store reads them.
extern const char kQuestionColumns[];

// An attempt read from a query's current row whose columns from `first` on are kAttemptColumns.
Attempt attemptFromQuery(const QSqlQuery& q, int first);

} // namespace examica::journal
