// The temporary files in flight and what an interrupt does with them. A
// single run removes its one file from the signal handler and ends as the
// signal would have ended it. A batch run takes its interrupts on a thread of
// their own (a console control handler on Windows, which is one already):
// the first asks the run to stop, the second ends the process at once; both
// leave no temporary file behind.
#pragma once

#include <mutex>

#include "cli/paths.h"

namespace mmlscribe {

// Held while a temporary file is made and registered, and while one is put
// in place, so that an interrupt never sees a file half made or half moved.
std::unique_lock<std::mutex> lockfiles();

// Registers the temporary file name (the name stays as it is until it is
// dropped), with lockfiles held; false when the run is stopping and no new
// file may be kept.
bool holdonsignal(const filename *name);

// The file is done with (put in place or removed), with lockfiles held.
void droponsignal(const filename *name);

// From now on interrupts go the way of a batch run. Call before any thread
// starts.
void catchinterrupts();

// Whether an interrupt asked the batch run to stop.
bool interruptrequested();

// Removes every temporary file registered, with lockfiles held: from then on
// the caller may end the process.
void removeheldfiles();

} // namespace mmlscribe
