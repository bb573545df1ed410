#include "base/random.h"

#include <mutex>
#include <random>

#include "base/singleton.h"

namespace publiclib {
namespace {

struct Source {
  std::mutex lock;
  std::random_device device;
};

}  // namespace

uint32_t RandomWord() {
  Source& source = Singleton<Source>();
  const std::lock_guard lock(source.lock);
  return source.device();
}

uint32_t RandomBelow(uint32_t bound) { return static_cast<uint32_t>(uint64_t{RandomWord()} * bound >> 32); }

}  // namespace publiclib
