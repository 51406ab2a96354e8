// The names of the live session's threads ("vonel-live-..."), for debuggers and process listings.
#pragma once

namespace vonel::live {

// Names the calling thread. Linux keeps the first 15 bytes of it.
void name_this_thread(const char* name);

}  // namespace vonel::live
