#pragma once

#include "platform/codepage.h"

#include <vector>

namespace examica {

struct PackageFile {
    Bytes packageFile; // file name, trimmed, Latin letters upper-cased
    Bytes mainEntry;   // name up to its last ".", then the comment's format, upper-cased
    Bytes path;        // where the package is: PATHTHEME + the file as listed
};

// The test list: the packages of PATHTHEME with their titles, in listing order. Nothing is validated here.
struct TestList {
    std::vector<PackageFile> AFILETEMA;
    std::vector<Bytes> AVIBTEMA;
    size_t size() const { return AVIBTEMA.size(); }
};
TestList READZAG();

// The entry of one package file as READZAG makes it, for a package named by path.
PackageFile packageEntryOf(const Bytes& fileName, const Bytes& comment);
// A test list of one package given by its path (the command-line tool takes packages from anywhere).
TestList testListOf(const Bytes& packagePath);

} // namespace examica
