// Streams the schedulers' status to a diagnostic tool on this machine, for as long as the tool signals its event.
// Without the tool a call costs one look at that event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/simple_socket.h"
#include "platform/system.h"

namespace zrp2p {

struct DiagnosticSnapshot {
  struct Head {
    int32_t first = 0;
    int32_t second = 1;

    template <class Self, class Fields>
    static void Describe(Self& self, Fields& f) {
      f.Required(1, self.first);
      f.Required(2, self.second);
    }
  };

  struct Segment {
    std::string name;
    int32_t fileSize = 0;
    float duration = 0;
    Bytes pieceStates;
    int32_t state = 0;

    template <class Self, class Fields>
    static void Describe(Self& self, Fields& f) {
      f.Required(1, self.name);
      f.Required(2, self.fileSize);
      f.Required(3, self.duration);
      f.Required(4, self.pieceStates);
      f.Required(5, self.state);
    }
  };

  Head head;
  std::string text;
  std::vector<Segment> segments;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.head);
    f.Required(2, self.text);
    f.Required(3, self.segments);
  }
};

// Belongs to the timer thread while that runs.
class DiagnosticFeed {
 public:
  static DiagnosticFeed& Instance();

  explicit DiagnosticFeed(std::string eventName = "__P2P_DEBUG_TOOL__", uint16_t port = 50000);

  // Whether the tool is there and connected. Connects when need be, which takes a few milliseconds at most.
  bool Ready();
  // Sends the snapshot behind its length, or drops it when the tool is absent or does not keep up.
  void Send(const DiagnosticSnapshot& snapshot);
  // The next Ready connects again.
  void Close();

 private:
  // True when nothing is left.
  bool Flush();

  platform::NamedEvent m_event;
  const platform::Endpoint m_tool;
  SimpleSocket m_socket;
  Bytes m_unsent;  // the rest of a message that the socket had no room for
};

}  // namespace zrp2p
