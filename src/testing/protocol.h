#pragma once

#include "app/prompter.h"
#include "testing/question_record.h"

#include <QDate>
#include <vector>

namespace examica {

// What a results protocol is made of.
struct ProtocolData {
    Bytes name;  // as typed (upper case), trimmed
    Bytes title; // the test's title from the test list
    int questions = 0;
    int minutes = 0;
    Bytes TIME1, TIME2;
    QDate date;
    std::vector<QuestionRecord> records; // list order
};

// Fills the template into PATHUSER/<name>_<k>.rtf with the first k that nothing takes (1, 2, ...; the file
// is created exclusively, never replacing anything) and returns its path. The name part is shortened to fit
// the file system; the protocol's text keeps the whole name. Empty, with the message, when the template does
// not exist or the protocol could not be written.
inline constexpr int kMaxProtocolNumber = 99999;
Bytes PROTOCOL(const Bytes& templatePath, const ProtocolData& data, Prompter& prompter);

// The repeated passage of a normalised template, followed by "\par"; and the template without it.
Bytes SUBDETAL(const Bytes& text);
Bytes DELDETAL(const Bytes& text);

// The filled protocol text for a normalised template.
Bytes fillProtocol(const Bytes& normalisedTemplate, const ProtocolData& data);

// A learner's name as a file name: nothing that separates folders, climbs out or the file system refuses.
Bytes protocolFileName(const Bytes& name);

// The template file of a template number: PATHAPP/prtr<n>.rtf.
Bytes protocolTemplatePath(int number);

} // namespace examica
