#include "support/nginx_linux.h"

#include <stdexcept>

#include "base/paths.h"
#include "base/strings.h"

namespace test {
namespace {

constexpr int kStartAttempts = 5;

// Free here and now. Someone else may take it before nginx does, and another namespace has ports of its own.
uint16_t FreePort() {
  platform::Socket socket;
  socket.Open(platform::Socket::Kind::Tcp);
  socket.Bind({});
  return socket.LocalEndpoint().port;
}

}  // namespace

Nginx::Nginx(std::string root, NginxOptions options) : m_strRoot(std::move(root)), m_options(std::move(options)) {
  for (int attempt = 1; attempt < kStartAttempts; ++attempt) {
    m_nPort = FreePort();
    if (TryStart()) return;
  }
  Start();
}

void Nginx::Start() {
  if (!TryStart()) throw std::runtime_error("nginx did not start: " + ReadText(m_dir.Path("errors")));
}

std::string Nginx::Url(std::string_view path) const {
  return Format("http://%s:%u", zrp2p::IpToString(m_options.ip).c_str(), m_nPort).append(path);
}

std::vector<Nginx::Access> Nginx::AccessLog() const {
  std::string log = ReadText(m_dir.Path("access"));
  log.erase(log.rfind('\n') + 1);
  std::vector<Access> entries;
  for (const std::string& line : zrp2p::SplitString(log, "\n")) {
    const std::vector<std::string> fields = zrp2p::SplitString(line, "\t");
    entries.push_back({fields.at(0), fields.at(1) == "-" ? "" : fields.at(1), zrp2p::ToInt32(fields.at(2)),
                       zrp2p::ToInt64(fields.at(3)), zrp2p::ToInt64(fields.at(4)), fields.at(5)});
  }
  return entries;
}

int64_t Nginx::BodyBytes() const {
  int64_t sum = 0;
  for (const Access& access : AccessLog()) sum += access.bodyBytes;
  return sum;
}

// nginx writes its process id once it listens.
bool Nginx::TryStart() {
  Stop();
  const std::string pidFile = m_dir.Path("pid");
  platform::RemoveFile(pidFile);
  WriteText(m_dir.Path("nginx.conf"), Config());
  m_process.emplace(std::vector<std::string>{"nginx", "-p", m_dir.Path(), "-c", "nginx.conf", "-e", "stderr"},
                    ProcessOptions{.outputPath = m_dir.Path("errors"), .networkNamespace = m_options.networkNamespace});
  WaitUntil([&] { return zrp2p::PathExists(pidFile) || !m_process->IsRunning(); });
  return zrp2p::PathExists(pidFile) && m_process->IsRunning();
}

// One process, which keeps our user and leaves no worker behind when it is killed. As root it would give
// its folder to "nobody", whom a user namespace does not know; any other user's nginx ignores the "user" line.
std::string Nginx::Config() const {
  return Format(R"(daemon off;
master_process off;
user root;
pid pid;
lock_file lock;
events { worker_connections 1000; }
http {
  client_body_temp_path temp;
  proxy_temp_path temp;
  fastcgi_temp_path temp;
  uwsgi_temp_path temp;
  scgi_temp_path temp;
  log_format test '$request_uri\t$http_range\t$status\t$body_bytes_sent\t$connection\t$remote_addr';
  access_log access test;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  sendfile on;
  server {
    listen %s:%u;
    root "%s";
    %s
  }
}
)",
                zrp2p::IpToString(m_options.ip).c_str(), m_nPort, m_strRoot.c_str(), m_options.config.c_str());
}

}  // namespace test
