#include <hotlaunch/src/patch/AppMetadata.h>

#include <hotlaunch/platform/engine/Application.h>

namespace hotlaunch {

base::Result<AppMetadata> AppMetadata::FromJson(std::string_view text) { return json::ParseRecord<AppMetadata>(text); }

bool AppMetadata::IsSuccess() const { return status == "success" && message.has_value(); }

std::string AppMetadata::Version() const { return message ? message->version.value_or("") : std::string(); }

std::string AppMetadata::NoticeUrl() const {
  if (!message || !message->notice_url_list || message->notice_url_list->empty()) return {};
  return message->notice_url_list->front();
}

std::string AppMetadata::RechargeUrl() const {
  if (!message || !message->recharge_list || message->recharge_list->empty()) return {};
  return message->recharge_list->front();
}

std::string AppMetadata::RoleUrl() const { return message ? message->get_role_list.value_or("") : std::string(); }

std::string AppMetadata::MarkType() const { return message ? message->mark_type.value_or("") : std::string(); }

std::optional<std::string> AppMetadata::GetUpdateUrl(std::string_view channelId) const {
  if (!message || !message->res_url_list || channelId.empty()) return std::nullopt;
  for (const std::optional<std::string>& entry : *message->res_url_list) {
    if (!entry || entry->empty()) continue;
    const std::size_t dollar = entry->find('$');
    // Exactly two pieces: one "$", and no second one after it.
    if (dollar == std::string::npos || entry->find('$', dollar + 1) != std::string::npos) continue;
    if (std::string_view(*entry).substr(0, dollar) == channelId) return entry->substr(dollar + 1);
  }
  return std::nullopt;
}

std::string AppMetadata::GetAccountAddress() const {
  if (!message || !message->server_list || message->server_list->empty()) return {};
  const auto& servers = *message->server_list;
  const int index = engine::Random::Range(0, static_cast<int>(servers.size()));
  const ServerInfo& server = servers[static_cast<std::size_t>(index)];
  return server.ip.value_or("") + ":" + server.port.value_or("");
}

}  // namespace hotlaunch
