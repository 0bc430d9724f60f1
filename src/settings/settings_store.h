#pragma once

#include "platform/codepage.h"

#include <QString>
#include <array>

namespace examica {

// The settings record; arrays are numbered from 1 (element 0 is unused).
struct SettingsRecord {
    std::array<Bytes, 3> AINISTART{}; // [1] access password, [2] when it was last set or removed
    std::array<int, 8> AINITEST{};    // [1] order [2] indication [3] reserved [4] time limit [5] attempts
                                      // [6] automatic advance [7] hints
    std::array<int, 4> AINIPROT{};    // [1] template number [2] show protocol [3] read-only protocol
};

SettingsRecord& settings();
// From now on settings() of the calling thread is own (null: the process's record again). The exam service
// gives each learner's session its record, read when the session opens.
void useThreadSettings(SettingsRecord* own);

// The record's default values, as a new settings file holds them.
SettingsRecord defaultSettings(const Bytes& timestamp);

// "dd.mm.yyyy  hh:mm:ss" of the current moment.
Bytes timestampNow();

// Loads FILEINI; false (and the record untouched) when its checksum does not match.
bool READINI();

// Mode 0 writes the default record to the file (memory unchanged); mode 1 writes the record in memory.
// The file is replaced whole and carries the read-only attribute afterwards. False when it could not be
// written.
bool SAVEINI(int mode, QString* error = nullptr);

// The plain text of a record (before scrambling), with its checksum.
Bytes settingsPlainText(const SettingsRecord& record);

// What the settings dialog holds when "Сохранить" is pressed.
struct ParamForm {
    Bytes txtP1, txtP2;
    int rgMix = 1, rgInd = 1;
    bool LblTimer = false, LblAuto = false, LblHint = false;
    int SpRep = 1, SpPrt = 1;
    bool LblProtC = false, LblProtR = false;
};

enum class ParamApply { Applied, NotConfirmed, ForbiddenCharacters };

// Takes the dialog's values into the record in memory (the access password rules included). On NotConfirmed
// and ForbiddenCharacters nothing changes; the caller shows the message and keeps the dialog open.
ParamApply applyParamForm(const ParamForm& form, const Bytes& timestamp);

// A password may not hold the file's separators.
bool passwordHasForbiddenCharacters(const Bytes& password);

} // namespace examica
