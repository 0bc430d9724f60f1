#pragma once

#include "platform/codepage.h"

#include <vector>

// The test package container: ZIP with deflate and the traditional PKWARE encryption, entry names in code
// page 866, the global comment as raw code page 1251 bytes.
namespace examica {

// Limits of the entries a reader accepts, whatever an archive declares. The main entry holds a project
// document: the editor's 510000 characters, with room for rich-text markup (up to four bytes a letter when
// escaped, formatting) and small embedded pictures. Pictures and sounds are shown or played whole.
inline constexpr long long kMaxMainEntryBytes = 16LL << 20;
inline constexpr long long kMaxMediaBytes = 64LL << 20;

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
// Entries above maxBytes are not extracted.
bool UNZIPFILE(const Bytes& archivePath, const Bytes& password, const Bytes& destDir, const Bytes& entryName,
               long long maxBytes = kMaxMediaBytes);

enum class EntryStatus { Ok, NotArchive, NoEntry, WrongPassword, Damaged, TooLarge };

// The decrypted, inflated and CRC-checked data of one entry. An entry that declares more than maxBytes, or
// more compressed data than the archive file holds, is refused before anything is read; the data is
// inflated as a stream that stops at the declared size, so memory never exceeds it.
EntryStatus readEntry(const Bytes& archivePath, const Bytes& password, const Bytes& entryName, Bytes* data,
                      Bytes* storedName = nullptr, long long maxBytes = kMaxMediaBytes);

// Entry names in archive order, converted to code page 1251; false when the file is not an archive.
bool listEntries(const Bytes& archivePath, std::vector<Bytes>* names);

} // namespace examica
