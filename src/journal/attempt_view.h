#pragma once

// What the journal window shows of one attempt, bounded: a row of the journal is written by a learner's
// program and may hold anything, so no text of it reaches a widget longer than a line can show, and the
// protocol shown is one of the program folder's STD/, never a file a row points elsewhere.

#include "journal/journal_store.h"

#include <QByteArray>
#include <QString>

namespace examica::journal {

// The longest text of a row that a cell, label or title shows; longer ones end in "…".
constexpr int kShownTextChars = 200;
QString shownText(const QString& text);
// The attempt with every text clipped as shownText clips it (its question rows included).
Attempt shownAttempt(Attempt attempt);

// A protocol is a document of ordinary size: a larger file is not one of ours.
constexpr qint64 kMaxShownProtocolBytes = 16 << 20;
// Reads the attempt's protocol when it is a regular file directly inside stdFolder (the program folder's
// STD/), reached without following a link and without blocking; false (data empty) otherwise.
bool readShownProtocol(const QString& protocolPath, const QString& stdFolder, QByteArray* data);

} // namespace examica::journal
