#pragma once

#include <QString>

namespace examica::exam {

// Whether this user's program takes its tests through the exam service: when the program folder is not
// there or this user may not read it (an installed school folder, open to the service only) and the
// service's socket is there for this user to connect to. A folder the user can read (the run command's, a
// portable copy, the user's own) runs the test in the program itself.
bool throughService(const QString& programFolder);

// The web address the exam service's folder names, for the launcher of a learner who cannot read that folder;
// empty when the service cannot be asked within a moment.
QByteArray serviceWebAddress();

} // namespace examica::exam
