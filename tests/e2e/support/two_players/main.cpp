// A host with two tasks at once: two of the example's players on one library.
// Usage: two_players ARGUMENTS --and ARGUMENTS. The library's options and the summary line are those of the first.
#include <algorithm>
#include <cstdio>
#include <future>
#include <string_view>

#include "player.h"

int main(int argc, char** argv) try {
  char** const end = argv + argc;
  char** const separator = std::find(argv, end, std::string_view("--and"));
  if (separator == end) throw UsageError("no --and");
  const Options firstOptions = ParseOptions({argv + 1, separator});
  const Options secondOptions = ParseOptions({separator + 1, end});
  Player first(firstOptions), second(secondOptions);
  first.OpenOutput();
  second.OpenOutput();

  const Library library(firstOptions);
  std::future<void> secondRun = std::async(std::launch::async, &Player::Run, &second);
  first.Run();
  secondRun.get();
  std::printf("summary result=ok %s\n", first.Summary().c_str());
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "two_players: %s\n", error.what());
  return 1;
}
