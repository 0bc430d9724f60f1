/*
 * Runs one journal export in a worker thread while the caller waits in a local event loop that
 * keeps the progress dialog alive. The two sides meet only in a Shared block: the worker writes
 * progress, outcome and error, the window writes the cancel flag. A 100 ms timer copies progress
 * to the bar, and the outcome is read after the thread has ended.
 */
#include "journal/ui/export_progress.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace examica::journal {
namespace {

std::function<void()>& gate() {
    static std::function<void()> g;
    return g;
}

// What the worker and the window share: the progress as the worker reports it, the teacher's cancel.
struct Shared {
    std::atomic<qint64> done{0}, total{1};
    std::atomic<bool> cancel{false};
    // Outcome and error are not atomic: the worker writes them, and the caller reads them only
    // after wait(). Failed is the starting value, so a return that sets nothing else counts as a
    // failure.
    ExportOutcome outcome = ExportOutcome::Failed;
    QString error;
};

} // namespace

void setExportGateForTests(std::function<void()> g) {
    gate() = std::move(g);
}

ExportOutcome exportWithProgress(QWidget* parent, const std::function<std::unique_ptr<Store>()>& openStore,
                                 const AttemptFilter& filter,
                                 const std::function<std::unique_ptr<TableSink>()>& makeSink,
                                 QString* error) {
    auto shared = std::make_shared<Shared>();
    std::function<void()> wait = gate();
    QThread* worker = QThread::create([shared, openStore, filter, makeSink, wait] {
        if (wait)
            wait();
        // Qt SQL connections belong to the thread that opened them: the worker has its own.
        std::unique_ptr<Store> store = shared->cancel ? nullptr : openStore();
        if (shared->cancel) {
            shared->outcome = ExportOutcome::Cancelled;
            return;
        }
        if (!store) {
            shared->error = QString::fromUtf8("Журнал результатов недоступен");
            return;
        }
        std::unique_ptr<TableSink> sink = makeSink();
        // The callback's return value carries the cancel into the export: false asks it to stop.
        const bool ok = exportJournal(*store, filter, *sink, &shared->error, [&](qint64 done, qint64 total) {
            shared->total = std::max<qint64>(1, total);
            shared->done = done;
            return !shared->cancel.load();
        });
        // A stop counts as Cancelled only without error text; a real error that coincides with the
        // cancel is still reported as Failed.
        if (ok)
            shared->outcome = ExportOutcome::Written;
        else if (shared->cancel && shared->error.isEmpty())
            shared->outcome = ExportOutcome::Cancelled;
        sink.reset(); // an unfinished sink removes what it wrote, here in the worker
    });

    QProgressDialog progress(QString::fromUtf8("Выгрузка журнала…"), QString::fromUtf8("Отмена"), 0, 1000,
                             parent);
    progress.setObjectName(QStringLiteral("dlgExport"));
    progress.setWindowTitle(parent ? parent->windowTitle() : QString());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, [shared, &progress] {
        shared->cancel = true;
        progress.setLabelText(QString::fromUtf8("Выгрузка прерывается…"));
    });
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, &progress, [shared, &progress] {
        // The bar counts in thousandths: 250 of 2000 attempts gives 1000 * 250 / 2000 = 125.
        if (!shared->cancel)
            progress.setValue(int(1000 * shared->done / std::max<qint64>(1, shared->total)));
    });
    QEventLoop loop;
    // Connected before start(), so even a worker that ends at once still ends the loop.
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    tick.start();
    progress.show();
    worker->start();
    loop.exec();
    worker->wait();
    delete worker;
    progress.close();
    if (error)
        *error = shared->error;
    return shared->outcome;
}

} // namespace examica::journal
