// The default stub, found relative to the running executable (/proc/self/exe: the file itself, whatever link
// or PATH entry it was started through).
#include "tools/stub_location.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

std::vector<std::string> default_stub_candidates() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string folder(self, (size_t)n);
    folder.erase(folder.rfind('/') + 1);
    return {folder + STUB_FROM_INSTALLED, folder + STUB_FROM_BUILD};
}

std::string find_default_stub(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        struct stat info;
        char resolved[PATH_MAX];
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    }
    return "";
}
