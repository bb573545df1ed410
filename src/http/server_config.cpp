#include "http/server_config.h"

#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"

namespace zrp2p {
namespace {

ServerConfigCode ApplyAnswer(std::string_view text) {
  constexpr std::string_view kPrefix = "VBOutputJson=";
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  const JsonPtr answer = ParseJson(text);
  if (!answer) return kConfigNotJson;
  if (GetJsonInt(answer.get(), "ret", -1) != 0) return kConfigRefused;
  if (const cJSON* config = JsonMember(answer.get(), "config")) {
    const std::string json = PrintJson(config);
    GlobalConfig::SetJsonConfig(json);
    GlobalConfig::SaveConfigFile(json);
  }
  return kConfigOk;
}

}  // namespace

ServerConfig& ServerConfig::Instance() { return publiclib::Singleton<ServerConfig>(); }

void ServerConfig::Update() {
  // The time only makes the URL unique.
  m_requester.Request(Format("http://%s/commdatav2?cmd=54&version=%s&channel_id=0&platform=%d&t=%" PRIu64,
                             GlobalConfig::config_server_host().c_str(), kVersion, GlobalInfo::PlatformId(),
                             GetTickCountMs()));
}

void ServerConfig::OnUpdateComplete(int32_t error, std::string_view body, const SvrElapseInfo& elapse) {
  if (error == kHttpOk) {
    if (body.empty()) return;
    LOG_INFO("config: %s", std::string(body).c_str());
    error = ApplyAnswer(body);
  }
  ReportServerStep(ServerType::Config, 0, {}, error, 0, elapse);
}

}  // namespace zrp2p
