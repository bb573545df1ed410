/*
 * Starts programs as child processes, if asked in another network namespace, and ties their lives
 * to ours. Process finds the program and lets a Keeper thread fork it; the child sets itself up in
 * PrepareChild and then calls execve. Signal and Wait share m_result: once it is set, the child
 * has been reaped and its pid is no longer used. Run wraps all this for a command that should end
 * by itself.
 */
#include "support/process_linux.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/strings.h"
#include "support/support.h"

namespace test {
namespace {

constexpr int kCannotStart = 127;
// As in a shell, death by a signal gives 128 plus its number, so SIGKILL gives 137.
constexpr int kSignalBase = 128;

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> candidates;
  if (name.find('/') != std::string::npos) {
    candidates.push_back(name);
  } else {
    for (const std::string& folder : zrp2p::SplitString(std::string(path ? path : "") + ":/usr/sbin:/sbin", ":")) {
      candidates.push_back(folder + "/" + name);
    }
  }
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("cannot find the program " + name);
}

std::vector<std::string> Environment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> entries;
  for (char** inherited = environ; *inherited; ++inherited) {
    const std::string entry = *inherited;
    // A changed variable is left out here, so that it appears once, with its new value.
    if (!changes.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers lead into the strings themselves, which must stay alive and unchanged until execve.
// It finds the end by the null.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Between fork and exec, where only system calls are safe.
bool PrepareChild(const ProcessOptions& options, pid_t parent) {
  // The death signal covers only a parent that dies later; the second test catches one that is
  // already gone.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return false;
  if (dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO) < 0) return false;
  if (!options.outputPath.empty()) {
    // A failed open gives -1, which dup2 then refuses. The copies that dup2 makes stay open across
    // execve, unlike the original.
    const int output = open(options.outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) return false;
  }
  return options.networkNamespace.empty() ||
         setns(open(options.networkNamespace.c_str(), O_RDONLY | O_CLOEXEC), CLONE_NEWNET) == 0;
}

pid_t Spawn(const std::string& program, std::vector<std::string> arguments, const ProcessOptions& options) {
  // All memory is allocated before the fork, as another thread may hold the heap's lock at that
  // moment and the child would wait for it forever.
  std::vector<std::string> environment = Environment(options.environment);
  const std::vector<char*> argv = Pointers(arguments);
  const std::vector<char*> envp = Pointers(environment);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child != 0) return child;
  if (PrepareChild(options, parent)) execve(program.c_str(), argv.data(), envp.data());
  _exit(kCannotStart);
}

}  // namespace

// The kernel kills the child when the thread that forked it ends, so that is a thread which lives as long as we do.
struct Process::Keeper {
  std::promise<pid_t> spawned;
  std::promise<void> released;
  // Declared last, so it is joined first, while the promises still exist.
  std::jthread thread;

  // Without this the join that follows would never end.
  ~Keeper() { released.set_value(); }
};

Process::Process(std::vector<std::string> arguments, ProcessOptions options) : m_pKeeper(std::make_unique<Keeper>()) {
  const std::string program = FindProgram(arguments.at(0));
  std::future<pid_t> spawned = m_pKeeper->spawned.get_future();
  // The references to locals hold because the constructor waits below until Spawn has returned.
  m_pKeeper->thread = std::jthread([&, &result = m_pKeeper->spawned, released = m_pKeeper->released.get_future()] {
    result.set_value(Spawn(program, std::move(arguments), options));
    released.wait();
  });
  m_pid = spawned.get();
  if (m_pid < 0) throw std::runtime_error("cannot start " + program);
}

Process::~Process() {
  Signal(SIGKILL);
  Wait();
}

void Process::Signal(int signal) const {
  // The pid of a reaped child may already belong to another process.
  if (!m_result) kill(m_pid, signal);
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!m_result) {
    int status = 0;
    // Checked before the deadline, so even a limit of zero notices a child that has ended.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_result = WIFEXITED(status) ? WEXITSTATUS(status) : kSignalBase + WTERMSIG(status);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return m_result;
}

RunResult Run(std::vector<std::string> arguments, ProcessOptions options, std::chrono::seconds limit) {
  const TempDir dir;
  options.outputPath = dir.Path("output");
  WriteText(options.outputPath, "");
  // The temporary Process is destroyed at the end of this statement, so a program that overran the
  // limit is killed before its output is read, and the code is -1.
  const int exitCode = Process(std::move(arguments), options).Wait(limit).value_or(-1);
  return {exitCode, ReadText(options.outputPath)};
}

}  // namespace test
