// Files of the tests: the fixtures of the source tree, other files beside the
// tests, and the whole-file read. Test code only; builds on every host.
#ifndef QUOTARION_TESTS_SUPPORT_FILES_H
#define QUOTARION_TESTS_SUPPORT_FILES_H

#include <stdio.h>

#include <string>

namespace testsupport {

// The tests/ folder of the source tree, with its final slash, found from this
// header's path (which also works under Wine, whose Z: drive is the host's root).
inline std::string TestsDir()
{
    std::string here = __FILE__;  // .../tests/support/files.h
    std::string support = here.substr(0, here.find_last_of("/\\"));
    return support.substr(0, support.find_last_of("/\\") + 1);
}

// A file under tests/fixtures/ of the source tree.
inline std::string FixturePath(const std::string &relative)
{
    return TestsDir() + "fixtures/" + relative;
}

// The whole file's bytes; empty when it cannot be opened, and then *opened (may
// be null) is false. Under Wine a Linux path /x/y is also tried as Z:/x/y.
inline std::string ReadFile(const std::string &path, bool *opened = nullptr)
{
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
#ifdef _WIN32
    if (!f && !path.empty() && path[0] == '/')
        f = fopen(("Z:" + path).c_str(), "rb");
#endif
    if (opened)
        *opened = f != nullptr;
    if (!f)
        return bytes;
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        bytes.append(block, n);
    fclose(f);
    return bytes;
}

}  // namespace testsupport

#endif
