/*
 * Runs the player as a child process and reads back what it leaves behind. Start ends the former
 * run, empties its files and builds the command line. Wait then turns the summary line in the
 * output into numbers. Output and stream are those of the latest run, while the video folder stays
 * for the next one.
 */
#include "e2e/support/viewer.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>

#include "base/paths.h"
#include "base/strings.h"

namespace test {
namespace {

// The "name=value" words of the summary line.
std::map<std::string, std::string> SummaryFields(const std::string& output) {
  std::map<std::string, std::string> fields;
  const size_t start = output.rfind("summary result=");
  if (start == output.npos) return fields;
  // Without a line end, find returns npos, and the length is still large enough to reach the end
  // of the text.
  for (const std::string& word : zrp2p::SplitString(output.substr(start, output.find('\n', start) - start), " ")) {
    if (const size_t at = word.find('='); at != word.npos) fields[word.substr(0, at)] = word.substr(at + 1);
  }
  return fields;
}

}  // namespace

Viewer::Viewer(std::string config, const LabSite* site, bool logs)
    : m_strConfig(std::move(config)), m_pSite(site), m_bLogs(logs), m_vProgram{HLSMESH_PLAYER_PATH} {
  std::filesystem::create_directories(DataDir());
}

void Viewer::Start(const std::vector<std::string>& arguments) {
  // Comes first, as a player that still ran could write into the files emptied below. They are
  // created here so that they can be read before the player has written anything.
  Kill();
  WriteText(StreamPath(), "");
  WriteText(OutputPath(), "");
  // The library logs when it finds this folder as it is loaded. The player creates it later.
  const std::string logDir = JoinPath(DataDir(), "Log");
  if (m_bLogs) {
    std::filesystem::create_directories(logDir);
  } else {
    std::filesystem::remove_all(logDir);
  }

  std::vector<std::string> command = m_vProgram;
  // A download stores the video, and a server plays nothing: neither writes a stream.
  const auto has = [&](const char* option) { return std::ranges::find(arguments, option) != arguments.end(); };
  if (!has("--download") && !has("--serve")) command.insert(command.end(), {"--output", StreamPath()});
  command.insert(command.end(), {"--video-dir", VideoDir()});
  if (!m_bShowsProgress) command.push_back("--quiet");
  if (!m_strConfig.empty()) command.insert(command.end(), {"--config", m_strConfig});
  command.insert(command.end(), arguments.begin(), arguments.end());
  // XDG_DATA_HOME points to the parent of DataDir, so the library's data and log stay in this
  // viewer's own folder.
  m_pProcess = std::make_unique<Process>(
      std::move(command), ProcessOptions{.environment = {{"XDG_DATA_HOME", m_dir.Path("data")}},
                                         .outputPath = OutputPath(),
                                         .networkNamespace = m_pSite ? m_pSite->Host().NamespacePath() : ""});
}

Viewer::Summary Viewer::Wait(std::chrono::seconds limit) {
  const std::optional<int> exitCode = m_pProcess->Wait(limit);
  // No exit code means that the limit has passed. The output is read after the kill, when nothing
  // is added any more.
  if (!exitCode) Kill();
  auto fields = SummaryFields(Output());
  // A missing field is read as an empty string, which the map inserts.
  const auto number = [&](const char* name) { return zrp2p::ToInt64(fields[name]); };
  return {exitCode.value_or(-1), fields["result"],     number("segments"),     number("played_bytes"),
          number("cdn_bytes"),   number("peer_bytes"), number("upload_bytes"), number("stalls"),
          number("stall_ms"),    number("startup_ms"), number("elapsed_ms")};
}

Viewer::Summary Viewer::Interrupt() {
  m_pProcess->Signal(SIGINT);
  return Wait();
}

Bytes Viewer::Stream() const { return ReadFile(StreamPath()); }

int64_t Viewer::StreamSize() const { return std::filesystem::file_size(StreamPath()); }

std::string Viewer::Output() const { return ReadText(OutputPath()); }

std::string Viewer::Log() const {
  std::string text;
  // With an error code, a missing log folder gives an empty text and not an exception.
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(JoinPath(DataDir(), "Log"), missing)) {
    text += ReadText(entry.path());
  }
  return text;
}

}  // namespace test
