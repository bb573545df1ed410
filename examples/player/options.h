// The player's command line.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

enum class Mode { OnDemand, Live, Download, Offline, Serve };

struct Seek {
  double at = 0;
  double to = 0;
};

// Times are in seconds.
struct Options {
  Mode mode = Mode::OnDemand;
  std::string urls;
  std::string vid;
  std::string format = "1";
  std::string output;
  std::string config;  // JSON text
  std::string videoDir;
  std::vector<std::pair<std::string, std::string>> userData;
  double pace = 1;
  double start = 0;
  std::optional<Seek> seek;
  std::optional<double> duration;
  double linger = 0;
  double timeout = 60;
  bool quiet = false;
  bool help = false;
};

struct UsageError : std::runtime_error {
  using runtime_error::runtime_error;
};

extern const char kUsage[];

// Takes the arguments after the program's name. Throws UsageError.
Options ParseOptions(std::span<char* const> arguments);
