#pragma once

#include <string>

#include "base/bytes.h"
#include "support/support.h"

namespace test {

// A pipe for a player's stream. While nobody watches, the player is paused in its first segment and its library goes
// on, so a test decides how far the downloads get ahead. A segment must be larger than kCapacity.
class Screen {
 public:
  static constexpr int kCapacity = 64 * 1024;

  Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  ~Screen();

  // For the player's "--output".
  std::string Path() const { return m_dir.Path("screen"); }
  // Lets the player run. Returns all that it played, once it has closed its output or has stood still for a minute.
  Bytes Watch() const;

 private:
  TempDir m_dir;
  int m_pipe = -1;
};

}  // namespace test
