// Runs every stand-in service until it is told to stop.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "services/stand_ins.h"

namespace {

constexpr char kUsage[] = R"(Usage: stand_ins [OPTION]...
Starts the trackers, the punch, torrent and upload-test servers, the configuration CGI and the statistics collector.
Prints, as one line, the JSON configuration that points a player at them. Stops on SIGINT or SIGTERM.

  --bind ADDRESS         the IPv4 address at which players reach them (default 127.0.0.1)
  --segments KEY=FOLDER  serve the torrent of FOLDER's .ts files for the resource KEY; may be repeated
  --stun ADDRESS:PORT    name this STUN server in the configuration
  --settings MEMBERS     further members of the configuration, as '"QuerySeedInterval":1,"GVMInterval":1'
  --redirect             make the trackers redirect every login
  --help                 show this text
)";

struct Options {
  uint32_t ip = platform::kLoopback;
  std::vector<std::pair<std::string, std::string>> folders;  // by resource key
  std::optional<services::Endpoint> stunServer;
  std::string settings;
  bool redirect = false;
  bool help = false;
};

std::atomic<bool> g_stop = false;

uint32_t ToIp(const std::string& text) {
  const uint32_t ip = zrp2p::ParseIp(text).value_or(0);
  if (ip == 0) throw std::runtime_error("not the address of one host: " + text);
  return ip;
}

std::pair<std::string, std::string> Split(const std::string& text, char separator) {
  const size_t at = text.find(separator);
  if (at == text.npos) throw std::runtime_error(Format("no '%c' in %s", separator, text.c_str()));
  return {text.substr(0, at), text.substr(at + 1)};
}

services::Endpoint ToEndpoint(const std::string& text) {
  const auto [ip, portText] = Split(text, ':');
  const int32_t port = zrp2p::ToInt32(portText);
  if (port < 1 || port > UINT16_MAX) throw std::runtime_error("not a port: " + portText);
  return {ToIp(ip), static_cast<uint16_t>(port)};
}

Options ParseOptions(const std::vector<std::string>& words) {
  Options options;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& option = words[i];
    const auto value = [&] {
      if (++i == words.size()) throw std::runtime_error(option + " needs a value");
      return words[i];
    };
    if (option == "--bind") {
      options.ip = ToIp(value());
    } else if (option == "--segments") {
      options.folders.push_back(Split(value(), '='));
    } else if (option == "--stun") {
      options.stunServer = ToEndpoint(value());
    } else if (option == "--settings") {
      options.settings = value();
    } else if (option == "--redirect") {
      options.redirect = true;
    } else if (option == "--help") {
      options.help = true;
    } else {
      throw std::runtime_error("unknown option " + option + "; see --help");
    }
  }
  return options;
}

void Serve(const Options& options) {
  for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, [](int) { g_stop = true; });
  if (!platform::StartNetwork()) throw std::runtime_error("cannot start the network");
  services::StandIns standIns(options.ip, options.stunServer, options.settings);
  for (const auto& [key, folder] : options.folders) standIns.torrentServer.AddFolder(key, folder);
  standIns.tracker.SetRedirect(options.redirect);
  standIns.liveTracker.SetRedirect(options.redirect);

  std::puts(standIns.Config().c_str());
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int main(int argc, char** argv) try {
  const Options options = ParseOptions({argv + 1, argv + argc});
  if (options.help) {
    std::fputs(kUsage, stdout);
  } else {
    Serve(options);
  }
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "stand_ins: %s\n", error.what());
  return 1;
}
