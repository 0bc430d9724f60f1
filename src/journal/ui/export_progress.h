#pragma once

#include "journal/journal_queries.h"

#include <functional>
#include <memory>

class QWidget;

namespace examica::journal {

// How an export in the journal window ended.
enum class ExportOutcome { Written, Failed, Cancelled };

// Exports the attempts of a filter into the sink that makeSink makes, in a worker thread with its own
// connection to the journal (openStore), while a progress bar with "Отмена" shows in the window. Returns when
// the worker is done. Cancelled leaves no file: the sink is dropped unfinished. *error says why it failed.
ExportOutcome exportWithProgress(QWidget* parent, const std::function<std::unique_ptr<Store>()>& openStore,
                                 const AttemptFilter& filter,
                                 const std::function<std::unique_ptr<TableSink>()>& makeSink, QString* error);

// Tests: called in the worker before it reads anything, so that a test can press "Отмена" first.
void setExportGateForTests(std::function<void()> gate);

} // namespace examica::journal
