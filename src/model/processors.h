// How many processors this process may run on.
#pragma once

#include <optional>
#include <string_view>

namespace mmlscribe {

// The processors the process may use: on Linux those of its affinity mask
// (sched_getaffinity, as taskset sets it), fewer where a CPU quota of its
// cgroup (v2 cpu.max, v1 cpu.cfs_quota_us) allows less; on Windows those of
// the process affinity mask; elsewhere every hardware thread. At least 1.
unsigned usableprocessors();

// The processors that a quota of quota microseconds every period allows,
// rounded up; none for no quota ("max", or a negative quota) or a value
// that cannot be read.
std::optional<unsigned> quotaprocessors(std::string_view quota, std::string_view period);

// The same from the one line of a cgroup v2 cpu.max file ("max 100000",
// "150000 100000").
std::optional<unsigned> cpumaxprocessors(std::string_view cpumax);

} // namespace mmlscribe
