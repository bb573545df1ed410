/*
 * Turns the command line into a checked Options value, or throws UsageError with a message for the
 * user. ParseOptions walks the arguments and hands each one that begins with a dash to
 * ApplyOption, which converts its value at once; a configuration is even loaded and syntax-checked
 * there. Rules that involve several options wait until the walk is over, because options may come
 * in any order. The last steps check the URLs and derive a video name from them if none was given.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

const char kUsage[] = R"(Usage: hlsmesh_player [OPTION]... URL[;URL]...
Plays the HLS playlist at the http:// URL through hlsmesh, from the CDN and from other viewers.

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

// Takes the whole text or nothing: "5s" fails because strtod stops at the "s". The limit keeps a
// start position within the 32-bit integer that Player::StartTask casts it to.
double ParseNumber(const std::string& option, const std::string& text) {
  constexpr double kLimit = 1e7;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // An empty text also leaves `end` at a terminator, so it needs its own test. The range is
  // written as a negated condition so that NaN, which fails every comparison, is refused too.
  if (text.empty() || *end != '\0' || !(value >= 0 && value <= kLimit)) {
    throw UsageError(option + " needs a number of 0 or more, not \"" + text + "\"");
  }
  return value;
}

// Splits at the first separator only, so "a=b=c" gives "a" and "b=c". Either half may be empty;
// --seek refuses that later, through ParseNumber.
std::pair<std::string, std::string> ParsePair(const std::string& option, const std::string& text, char separator) {
  const size_t at = text.find(separator);
  if (at == text.npos) throw UsageError(option + " needs two values with \"" + separator + "\" between them");
  return {text.substr(0, at), text.substr(at + 1)};
}

// Checks the syntax of a JSON text, and nests no deeper than the library's parser.
class JsonSyntax {
 public:
  explicit JsonSyntax(std::string_view text) : m_text(text) {}

  // The text is one object, with nothing around it but blanks.
  bool IsObject() {
    SkipBlanks();
    const bool isObject = Peek() == '{' && Value();
    SkipBlanks();
    // Anything left after the closing brace, as in "{} x", makes the text invalid.
    return isObject && m_at == m_text.size();
  }

 private:
  static constexpr int kMaxDepth = 1000;

  // Gives a null character at the end of the text, which no rule of the grammar accepts, so
  // callers need no bounds check of their own.
  char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
  void SkipBlanks() {
    while (m_at < m_text.size() && std::string_view(" \t\r\n").find(m_text[m_at]) != std::string_view::npos) ++m_at;
  }
  // Skips blanks first, even when the character then turns out to be another one. Number, Word and
  // Escape avoid it, since no blank may stand inside those.
  bool Take(char c) {
    SkipBlanks();
    if (Peek() != c) return false;
    ++m_at;
    return true;
  }
  // Near the end substr gives a shorter piece, so "tru" simply compares unequal. Letters after a
  // full match, as in "truex", fail in the caller, which expects a comma, a bracket or the end.
  bool Word(std::string_view word) {
    if (m_text.substr(m_at, word.size()) != word) return false;
    m_at += word.size();
    return true;
  }
  bool Digits() {
    const size_t first = m_at;
    while (std::isdigit(static_cast<unsigned char>(Peek()))) ++m_at;
    return m_at > first;
  }
  bool Number() {
    if (Peek() == '-') ++m_at;
    if (!Digits()) return false;
    if (Peek() == '.') {
      ++m_at;
      if (!Digits()) return false;
    }
    // Without an exponent the number is complete here. With one, at least one digit must follow
    // the optional sign: "1e5" and "1e-5" pass, "1e" fails.
    if (Peek() != 'e' && Peek() != 'E') return true;
    ++m_at;
    if (Peek() == '+' || Peek() == '-') ++m_at;
    return Digits();
  }
  bool String() {
    if (!Take('"')) return false;
    while (m_at < m_text.size()) {
      const char c = m_text[m_at++];
      if (c == '"') return true;
      // Raw control characters are not allowed in a JSON string. Without the cast, the bytes of
      // UTF-8 letters would be negative where char is signed, and would be refused as well.
      if (static_cast<unsigned char>(c) < ' ') return false;
      if (c == '\\' && !Escape()) return false;
    }
    return false;
  }
  bool Escape() {
    const char c = Peek();
    ++m_at;
    if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) return true;
    if (c != 'u') return false;
    for (int i = 0; i < 4; ++i, ++m_at) {
      if (!std::isxdigit(static_cast<unsigned char>(Peek()))) return false;
    }
    return true;
  }
  // The members or elements up to `close`, each read by `item`.
  template <class Item>
  bool Items(char close, Item item) {
    // Value and Items call each other, so this bounds the recursion and with it the stack: 1000
    // open brackets pass, and one more fails.
    if (m_nDepth == kMaxDepth) return false;
    ++m_nDepth;
    // Steps over the opening bracket, at which Value has only looked.
    ++m_at;
    // Closes an empty object or array at once. Past this point an item is required, before the
    // first comma and after each one, so "[1,]" fails.
    bool valid = Take(close);
    if (!valid) {
      do {
        valid = item();
      } while (valid && Take(','));
      valid = valid && Take(close);
    }
    --m_nDepth;
    return valid;
  }
  bool Value() {
    SkipBlanks();
    switch (Peek()) {
      case '{': return Items('}', [this] { return String() && Take(':') && Value(); });
      case '[': return Items(']', [this] { return Value(); });
      case '"': return String();
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      default: return Number();
    }
  }

  std::string_view m_text;
  size_t m_at = 0;
  int m_nDepth = 0;
};

// The library passes over settings that it cannot parse, and would run with its defaults.
std::string LoadConfig(const std::string& textOrPath) {
  const size_t first = textOrPath.find_first_not_of(" \t\r\n");
  // A leading "[" counts as text too, although only an object is accepted: the user then reads
  // that the JSON is no object, not that a file is missing.
  const bool isText = first != textOrPath.npos && (textOrPath[first] == '{' || textOrPath[first] == '[');
  std::string text = textOrPath;
  if (!isText) {
    std::ifstream file(textOrPath, std::ios::binary);
    try {
      // The iterators read from the buffer and leave the stream's state alone, so reaching the end
      // is no failure. An empty file gets through here and is refused by the syntax check.
      if (file) text.assign(std::istreambuf_iterator<char>(file), {});
    } catch (const std::exception&) {
      // Turns an exception during the read into a stream state, so that one test below covers both
      // a file that did not open and one that broke off.
      file.setstate(std::ios::badbit);
    }
    // A folder opens, and fails as it is read.
    if (!file || file.bad()) throw UsageError("cannot read the configuration " + textOrPath);
  }
  if (!JsonSyntax(text).IsObject()) {
    throw UsageError("--config needs a JSON object, and " + (isText ? '"' + text + "\" is" : textOrPath + " holds") +
                     " none");
  }
  return text;
}

bool IsHostAndPort(std::string_view text) {
  // Everything behind the first colon must be the port, so an IPv6 address in brackets is refused.
  const size_t colon = text.find(':');
  if (text.empty() || colon == 0) return false;
  if (colon == text.npos) return true;
  const std::string_view port = text.substr(colon + 1);
  // Five digits at most keep std::stoi from overflowing; "99999" still gets through and fails the
  // range test below.
  const bool isNumber = !port.empty() && port.size() <= 5 &&
                        std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c) != 0; });
  if (!isNumber) return false;
  const int number = std::stoi(std::string(port));
  return number >= 1 && number <= 65535;
}

// What the library fetches: it would ask for anything else until the time-out, and say only that the download failed.
void CheckUrls(const std::string& urls) {
  constexpr std::string_view kScheme = "http://";
  if (urls.find_first_not_of(';') == urls.npos) throw UsageError("no playlist URL");
  // At the last URL `end` is the size of the text, so the next `begin` lies one beyond it and ends
  // the loop. Empty pieces, as in "a;;b", are passed over.
  for (size_t begin = 0, end = 0; begin <= urls.size(); begin = end + 1) {
    end = std::min(urls.find(';', begin), urls.size());
    const std::string_view url = std::string_view(urls).substr(begin, end - begin);
    if (url.empty()) continue;
    const size_t path = url.find('/', kScheme.size());
    const bool hasBlank = std::ranges::any_of(url, [](unsigned char c) { return c <= ' ' || c == 0x7F; });
    if (!url.starts_with(kScheme) || path == url.npos || hasBlank ||
        !IsHostAndPort(url.substr(kScheme.size(), path - kScheme.size()))) {
      throw UsageError("\"" + std::string(url) +
                       "\" is no http:// URL with a host, a port of 1 to 65535 if any, and a path");
    }
  }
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
  const auto setMode = [&](Mode mode) {
    // OnDemand stands for no choice yet. Repeating the same mode is harmless, while a second,
    // different one is an error.
    if (options.mode != Mode::OnDemand && options.mode != mode)
      throw UsageError(name + " and another mode: choose one");
    options.mode = mode;
  };
  if (name == "--live") {
    setMode(Mode::Live);
  } else if (name == "--download") {
    setMode(Mode::Download);
  } else if (name == "--offline") {
    setMode(Mode::Offline);
  } else if (name == "--serve") {
    setMode(Mode::Serve);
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
    // ParseNumber lets 0 through, but with a limit of 0 Player::WaitFor would give up almost at
    // once.
    if (options.timeout == 0) throw UsageError("--timeout needs a number above 0");
  } else if (name == "--vid") {
    options.vid = value();
  } else if (name == "--format") {
    options.format = value();
  } else if (name == "--video-dir") {
    options.videoDir = value();
  } else if (name == "--config") {
    options.config = LoadConfig(value());
  } else if (name == "--set") {
    // Repeated pairs are all kept, in order, and the Library constructor passes them on in that
    // order.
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
      // The callback moves the loop's own index, so a value is not read again as an argument: with
      // "--pace 2 URL" it goes from 0 to 1, and the loop goes on at 2. A value may begin with a
      // dash, as in "--output -".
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
  // Comes after the loop, so a bad option is reported even beside --help, while a missing URL is
  // not.
  if (options.help) return options;
  // Leaves before the URL checks and the naming, so `urls` stays empty here, and `vid` too unless
  // it was given.
  if (options.mode == Mode::Serve) {
    if (!options.urls.empty() || !options.output.empty()) throw UsageError("--serve takes no URL and writes nothing");
    return options;
  }

  // The library wants a URL even for a stored video, but never visits it.
  if (options.urls.empty() && options.mode == Mode::Offline && !options.vid.empty()) options.urls = "offline";
  if (options.urls.empty()) throw UsageError("no playlist URL");
  if (options.mode == Mode::Live && (options.start > 0 || options.seek)) throw UsageError("a live stream cannot seek");
  if (options.mode == Mode::Download && !options.output.empty()) {
    throw UsageError("--output has nothing to write with --download, which stores the video: --offline plays it");
  }
  if (options.mode == Mode::Download && (options.start > 0 || options.seek)) {
    throw UsageError("a download takes the whole video, and cannot seek");
  }
  if (options.mode != Mode::Offline) CheckUrls(options.urls);
  // Runs for stored videos as well: the URL used for the download leads to the same name again. A
  // video stored under its own --vid needs that --vid here too.
  if (options.vid.empty()) options.vid = VideoIdOf(options.urls);
  return options;
}
