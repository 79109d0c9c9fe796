// Where mksetup finds its default stub: beside its own executable, so that a build tree's mksetup and an
// installed or copied one (with the stubs in their place relative to it) need no --stub.
#pragma once
#include <string>
#include <vector>

// Both paths relative to mksetup's folder; set by the build from the one install layout (tools/CMakeLists.txt).
#if !defined(STUB_FROM_INSTALLED) || !defined(STUB_FROM_BUILD)
#error "the build defines STUB_FROM_INSTALLED and STUB_FROM_BUILD"
#endif

// The places the default stub is looked for, in order: relative to the folder of the running executable,
// the installed layout first (bin/ beside share/ordavin-setup/), then the build tree's (host/ beside
// win32/). Empty when the executable's own path cannot be read.
std::vector<std::string> default_stub_candidates();

// The first of the candidates that is a file, as its canonical path, or "" when none is.
std::string find_default_stub(const std::vector<std::string>& candidates);

