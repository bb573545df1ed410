// The benchmarks. Each sets up all that it needs, and throws when it cannot measure.
#pragma once

#include <string>
#include <vector>

namespace bench {

// One row of the table.
struct Figure {
  std::string name;
  std::string measured;
  std::string goal = {};  // empty for a figure that is only reported
  bool holds = true;
};
using Figures = std::vector<Figure>;

Figures OfflineOnLoopback();
Figures OfflineOnLink();
Figures StartAndSeek();
Figures PeerToPeer();

Figures Memory();
Figures IdleCpu();

Figures OnDemandSwarms();
Figures LiveSwarms();

}  // namespace bench
