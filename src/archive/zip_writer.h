#pragma once

// The writing side of the package container, internal to the archive library: entries are read, deflated
// (libdeflate) and encrypted on a pool of the machine's cores, and written in list order.
#include "platform/codepage.h"

#include <QIODevice>
#include <QString>

#include <optional>
#include <vector>

namespace examica::zipwriter {

// The deflate level of libdeflate used for a zlib level: one above it, which on pictures, sounds and
// documents gives streams no larger than zlib's (and Info-ZIP's) at that level.
int libdeflateLevel(int zlibLevel);

// The cores this process may run on (its affinity mask), at least 1.
int availableCores();

// Writes the whole archive into out: the files in list order under their bare names (code page 866), each
// deflated at the level and encrypted with the password, then the central directory and the end record with
// the comment. A file that cannot be read (missing, not a regular file, larger than 4 GB) is skipped. At most
// a few entries are held in memory at a time. False with the reason when writing failed.
bool writeArchive(QIODevice* out, const std::vector<Bytes>& files, const std::optional<Bytes>& comment,
                  const Bytes& password, int level, QString* error);

} // namespace examica::zipwriter
