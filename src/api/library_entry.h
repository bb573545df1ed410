// The library as the system's loader sees it.
#pragma once

namespace zrp2p {

// While it is pinned the library holds a reference to itself, so that an unload by the host cannot take the code from
// under its threads. Both are called under the API lock, and a second call changes nothing.
void PinModule();
void UnpinModule();

// True once the system has ended every other thread of an exiting process, with whatever locks they held.
bool AreOtherThreadsKilled();

}  // namespace zrp2p
