#include "mml/layout.h"

namespace mmlscribe {

// Placeholder until the layouts are written.
int makemml(const std::string &, midiseq &, std::int32_t, std::int32_t, std::int32_t, bool) { return 0; }
void writemml(mmlstream &, midiseq &, std::int32_t, std::int32_t, std::int32_t, bool) {}

} // namespace mmlscribe
