#include "journal/journal_store.h"

namespace examica::journal {

std::unique_ptr<Store> Store::open(const Config&, QString* error) {
    if (error)
        *error = QStringLiteral("the journal is not built yet");
    return nullptr;
}

} // namespace examica::journal
