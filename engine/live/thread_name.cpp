/*
 * Hands a name to pthread_setname_np, except on Apple systems cut to 15 bytes:
 * "vonel-live-consumer" becomes "vonel-live-cons".
 */
#include "live/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace vonel::live {

void name_this_thread(const char* name) {
#ifdef __APPLE__
  pthread_setname_np(name);
#else
  // The zero fill supplies the terminator; Linux rejects a longer name instead of cutting it.
  char shortened[16] = {};
  std::memcpy(shortened, name, std::min(std::strlen(name), sizeof shortened - 1));
  pthread_setname_np(pthread_self(), shortened);
#endif
}

}  // namespace vonel::live
