// A small host of hlsmesh. It uses the public header alone.
#include <cstdio>
#include <exception>
#include <string_view>

#include "options.h"
#include "player.h"
#include "system.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Run(const Options& options) {
  // Stands outside the try block, so that the summary can still read its counts after a failure or
  // an interruption.
  Player player(options);
  std::string_view result = "ok";
  try {
    player.OpenOutput();
    // Lives only inside the try block: once started, the library is shut down before a handler
    // runs and before the summary is printed.
    const Library library(options);
    if (options.mode == Mode::Serve) {
      player.Serve();
    } else {
      player.Run();
    }
  } catch (const Interrupted&) {
    result = "interrupted";
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hlsmesh_player: %s\n", error.what());
    result = "failed";
  }
  std::printf("summary result=%s %s\n", result.data(), player.Summary().c_str());
  return result == "failed" ? kExitFailed : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // A UsageError from here ends with status 2 and no summary line, before the library is
    // started.
    const Options options = ParseOptions({argv + 1, argv + argc});
    if (options.help) return std::fputs(kUsage, stdout) < 0 ? kExitFailed : 0;
    CatchSignals();
    return Run(options);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "hlsmesh_player: %s (try --help)\n", error.what());
    return kExitUsage;
  }
}
