// Linux has no profile functions; this reads and writes the same "[section]" and "key=value" lines.

#include <algorithm>
#include <fstream>

#include "platform/file.h"
#include "platform/system.h"

namespace platform {
namespace {

using Lines = std::vector<std::string>;

// A file that cannot be opened gives no lines, so a missing file looks like one without sections.
Lines ReadLines(const std::string& path) {
  Lines lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    // getline removes only the '\n'. A '\r' left behind would keep "[section]" from matching and
    // would end up in values.
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The key's line, or else the end of the section that `header` begins.
Lines::iterator FindKey(Lines& lines, Lines::iterator header, const std::string& prefix) {
  // Stopping at the next '[' keeps a key of the same name in a later section from being found. The
  // result can be that header or end(), so callers test the prefix again.
  return std::find_if(header + 1, lines.end(),
                      [&](const std::string& line) { return line.starts_with(prefix) || line.starts_with('['); });
}

}  // namespace

std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key,
                         size_t maxLength) {
  Lines lines = ReadLines(path);
  const auto header = std::ranges::find(lines, "[" + section + "]");
  if (header == lines.end()) return {};
  const std::string prefix = key + "=";
  const auto line = FindKey(lines, header, prefix);
  return line != lines.end() && line->starts_with(prefix) ? line->substr(prefix.size(), maxLength) : std::string();
}

bool WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value) {
  Lines lines = ReadLines(path);
  const std::string title = "[" + section + "]";
  auto header = std::ranges::find(lines, title);
  // The title goes in at the end of the file. insert invalidates `header`, hence the assignment.
  if (header == lines.end()) header = lines.insert(header, title);
  const std::string prefix = key + "=";
  auto line = FindKey(lines, header, prefix);
  // Makes room at the end of the section. Writing y=2 to section a of "[a]", "x=1", "[b]" puts
  // "y=2" before "[b]".
  if (line == lines.end() || !line->starts_with(prefix)) line = lines.emplace(line);
  *line = prefix + value;

  std::vector<uint8_t> content;
  for (const std::string& text : lines) {
    content.insert(content.end(), text.begin(), text.end());
    // Each line is written with a bare '\n', so a file with "\r\n" endings loses them on the first
    // write.
    content.push_back('\n');
  }
  return WriteFileAtomically(path, content) == 0;
}

}  // namespace platform
