#include "options.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

const char kUsage[] = R"(Usage: hlsmesh_player [OPTION]... URL[;URL]...
Plays the HLS playlist at URL through hlsmesh, from the CDN and from other viewers.

What to do (without one of these, play on demand):
  --live              play a live stream; it is shared when the URL holds HLSP2P=1
  --download          store the video for offline use and print the path of its playlist
  --offline           play a stored video; --vid can stand in for the URL
  --serve             play nothing, and give other viewers what is stored until Ctrl-C; needs no URL

Playing:
  --output FILE       write the stream to FILE; "-" is the standard output, as in  ... | ffplay -
  --pace FACTOR       1 is real time (the default), 0 as fast as the data comes
  --start SECONDS     begin at this position
  --seek AT:TO        on reaching position AT, jump to position TO
  --duration SECONDS  stop after this much video
  --linger SECONDS    stay afterwards, serving other viewers
  --timeout SECONDS   give up after this long without data (default 60)

The library:
  --vid ID            with --format, the video's name among viewers and on disk (default: from the URL)
  --format ID         (default 1)
  --video-dir DIR     where video is stored (default: in the application-data folder)
  --config JSON|FILE  settings, among them the servers' addresses
  --set KEY=VALUE     user data, such as upload_speed_kb=500; may be repeated

  --quiet             show no progress
  --help              show this text

The last line is for programs. It goes to the standard output, unless the stream does:
  summary result=ok|interrupted|failed segments=N played_bytes=N cdn_bytes=N peer_bytes=N upload_bytes=N
          stalls=N stall_ms=N startup_ms=N elapsed_ms=N
The exit status is 0, also after Ctrl-C; 1 when something failed; 2 for a wrong command line.
)";

namespace {

double ParseNumber(const std::string& option, const std::string& text) {
  constexpr double kLimit = 1e7;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value >= 0 && value <= kLimit)) {
    throw UsageError(option + " needs a number of 0 or more, not \"" + text + "\"");
  }
  return value;
}

std::pair<std::string, std::string> ParsePair(const std::string& option, const std::string& text, char separator) {
  const size_t at = text.find(separator);
  if (at == text.npos) throw UsageError(option + " needs two values with \"" + separator + "\" between them");
  return {text.substr(0, at), text.substr(at + 1)};
}

std::string LoadConfig(const std::string& textOrPath) {
  if (textOrPath.starts_with('{')) return textOrPath;
  std::ifstream file(textOrPath, std::ios::binary);
  if (!file) throw UsageError("cannot read the configuration " + textOrPath);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Viewers of one playlist must arrive at one name, whatever tokens their URLs carry. The hash is FNV-1a.
std::string VideoIdOf(std::string_view urls) {
  uint64_t hash = 0xCBF29CE484222325;
  for (const char c : urls.substr(0, urls.find_first_of("?;"))) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001B3;
  return "v" + std::to_string(hash);
}

// `value` takes the next argument.
template <class NextValue>
void ApplyOption(Options& options, const std::string& name, NextValue value) {
  if (name == "--live") {
    options.mode = Mode::Live;
  } else if (name == "--download") {
    options.mode = Mode::Download;
  } else if (name == "--offline") {
    options.mode = Mode::Offline;
  } else if (name == "--serve") {
    options.mode = Mode::Serve;
  } else if (name == "--output") {
    options.output = value();
  } else if (name == "--pace") {
    options.pace = ParseNumber(name, value());
  } else if (name == "--start") {
    options.start = ParseNumber(name, value());
  } else if (name == "--seek") {
    const auto [at, to] = ParsePair(name, value(), ':');
    options.seek = Seek{ParseNumber(name, at), ParseNumber(name, to)};
  } else if (name == "--duration") {
    options.duration = ParseNumber(name, value());
  } else if (name == "--linger") {
    options.linger = ParseNumber(name, value());
  } else if (name == "--timeout") {
    options.timeout = ParseNumber(name, value());
  } else if (name == "--vid") {
    options.vid = value();
  } else if (name == "--format") {
    options.format = value();
  } else if (name == "--video-dir") {
    options.videoDir = value();
  } else if (name == "--config") {
    options.config = LoadConfig(value());
  } else if (name == "--set") {
    options.userData.push_back(ParsePair(name, value(), '='));
  } else if (name == "--quiet") {
    options.quiet = true;
  } else if (name == "--help") {
    options.help = true;
  } else {
    throw UsageError("unknown option " + name);
  }
}

}  // namespace

Options ParseOptions(std::span<char* const> arguments) {
  Options options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string argument = arguments[i];
    if (argument.starts_with('-')) {
      ApplyOption(options, argument, [&]() -> std::string {
        if (++i == arguments.size()) throw UsageError(argument + " needs a value");
        return arguments[i];
      });
    } else if (options.urls.empty()) {
      options.urls = argument;
    } else {
      throw UsageError("more than one URL: join them with \";\"");
    }
  }
  if (options.help || options.mode == Mode::Serve) return options;

  // The library wants a URL even for a stored video, but never visits it.
  if (options.urls.empty() && options.mode == Mode::Offline && !options.vid.empty()) options.urls = "offline";
  if (options.urls.empty()) throw UsageError("no playlist URL");
  if (options.mode == Mode::Live && (options.start > 0 || options.seek)) throw UsageError("a live stream cannot seek");
  if (options.vid.empty()) options.vid = VideoIdOf(options.urls);
  return options;
}
