// The mixer's events as a caller meets them: each handed on once the
// listener hears the frame it happens at, in the order heard
// (event_queue.h has how they are kept).
#pragma once

#include "mix/event_queue.h"
#include "mix/mixer.h"

namespace rvz {

// The output's thread, mix lock not held: the sound system went away
// (kOutputLost) or came back (kOutputFound), at output frame `frame`: by
// default the one the mix goes on from.
void RecordOutputEvent(Mixer& m, MixEventType type, int64_t frame = -1);

// Under the caller's own lock (one caller at a time): the oldest event the
// listener has heard; false when there is none. Takes the mix lock, briefly,
// only when none heard is waiting already.
bool PollHeardEvent(Mixer& m, MixEvent& out);

}  // namespace rvz
