/*
 * Holds a player back with a named pipe: once the pipe is full the player's writes block, until
 * Watch drains it.
 */
#include "e2e/support/screen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace test {

Screen::Screen() {
  // Without O_NONBLOCK the open would wait for a player that has not started yet.
  if (mkfifo(Path().c_str(), S_IRUSR | S_IWUSR) == 0) m_pipe = open(Path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (m_pipe < 0) throw std::runtime_error("cannot make a pipe");
  fcntl(m_pipe, F_SETPIPE_SZ, kCapacity);
}

Screen::~Screen() { close(m_pipe); }

Bytes Screen::Watch() const {
  constexpr int kPatienceMs = 60000;
  Bytes stream, chunk(kCapacity);
  for (pollfd wanted{m_pipe, POLLIN, 0}; poll(&wanted, 1, kPatienceMs) > 0;) {
    const ssize_t count = read(m_pipe, chunk.data(), chunk.size());
    if (count <= 0) break;
    stream.insert(stream.end(), chunk.begin(), chunk.begin() + count);
  }
  return stream;
}

}  // namespace test
