#pragma once

#include "platform/codepage.h"

#include <vector>

// The test package container: ZIP with deflate and the traditional PKWARE encryption, entry names in code
// page 866, the global comment as raw code page 1251 bytes.
namespace examica {

// The comment of the next archive that ZIPFILE writes.
void SETZIPCOMMENT(const Bytes& comment);

// Writes a new archive from the files (bare entry names, list order, deflate at the level, encrypted with the
// password). The archive is replaced whole and only once it is complete. A file that cannot be read is
// skipped. False when the archive could not be written; an old archive then stays as it was.
bool ZIPFILE(const Bytes& archivePath, const std::vector<Bytes>& files, int level, bool replace,
             const Bytes& password, bool storeFolders = false);

// The archive's global comment, or an empty text (also for a file that is not an archive).
Bytes GETZIPCOMMENT(const Bytes& archivePath);

// Extracts the entry (name compared without regard to the case of Latin letters) into the folder under its
// bare name. Nothing is written for a missing entry, a wrong password or data that fails its CRC.
bool UNZIPFILE(const Bytes& archivePath, const Bytes& password, const Bytes& destDir, const Bytes& entryName);

enum class EntryStatus { Ok, NotArchive, NoEntry, WrongPassword, Damaged };

// The decrypted, inflated and CRC-checked data of one entry.
EntryStatus readEntry(const Bytes& archivePath, const Bytes& password, const Bytes& entryName, Bytes* data,
                      Bytes* storedName = nullptr);

// Entry names in archive order, converted to code page 1251; false when the file is not an archive.
bool listEntries(const Bytes& archivePath, std::vector<Bytes>* names);

} // namespace examica
