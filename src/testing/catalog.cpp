/*
 * Builds the list of test packages from file names and archive comments, without opening the tests
 * themselves. The two vectors of a TestList run in parallel, so an entry and its title must be
 * pushed together.
 */
#include "testing/catalog.h"

#include "app/state.h"
#include "archive/archive.h"
#include "platform/fs.h"
#include "text/primitives.h"

namespace examica {

// "demo.exq" with the comment "Title:rtf" gives the main entry "DEMO.RTF".
PackageFile packageEntryOf(const Bytes& fileName, const Bytes& comment) {
    PackageFile p;
    p.packageFile = UPPER(ALLTRIM(fileName));
    const size_t dot = p.packageFile.rfind('.');
    const Bytes stem = dot == Bytes::npos ? p.packageFile + "." : p.packageFile.substr(0, dot + 1);
    p.mainEntry = UPPER(stem + TOKEN(comment, ":", 2));
    return p;
}

TestList READZAG() {
    TestList list;
    const Bytes& folder = state().PATHTHEME;
    for (const Bytes& file : fs::listFiles(folder)) {
        // The length test comes first because size() - 4 would wrap on a shorter name and make
        // substr throw.
        if (file.size() < 4 || UPPER(file.substr(file.size() - 4)) != ".EXQ")
            continue;
        const Bytes comment = GETZIPCOMMENT(folder + file);
        list.AFILETEMA.push_back(packageEntryOf(file, comment));
        list.AFILETEMA.back().path = folder + file;
        list.AVIBTEMA.push_back(TOKEN(comment, ":", 1));
    }
    return list;
}

// Unlike READZAG, accepts any file ending.
TestList testListOf(const Bytes& packagePath) {
    TestList list;
    const Bytes comment = GETZIPCOMMENT(packagePath);
    list.AFILETEMA.push_back(packageEntryOf(fs::baseName(packagePath), comment));
    list.AFILETEMA.back().path = packagePath;
    list.AVIBTEMA.push_back(TOKEN(comment, ":", 1));
    return list;
}

} // namespace examica
