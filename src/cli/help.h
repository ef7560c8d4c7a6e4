// What the program says about itself: the usage text and the version.
#pragma once

#include <string_view>

#include "cli/paths.h"

namespace mmlscribe {

enum class inforequest { none, help, version };

// What a command line of the one argument arg asks for: -h, --help and /?
// ask for the usage text, --version for the version, but only while no file
// of that name exists (a file named --help is converted as any other).
inforequest inforequestof(const argument &arg);

// The usage text and the version line, each ending with a line end.
std::string_view usagetext();
std::string_view versiontext();

} // namespace mmlscribe
