#include "online/OnlineHub.h"

namespace clankrow {

void RefreshOnlineHub(OnlineHubState& hub, const OnlineAccount& account, std::vector<OnlineTask>& tasks,
                      bool includeChat) {}

std::vector<std::string> OnlineDropdownLines(const OnlineResult& result, std::string_view key,
                                             std::string_view emptyText) {
  if (!result.ok) return {result.message};
  std::vector<std::string> lines;
  for (const std::string& line : result.lines) {
    if (lines.size() >= 6) break;
    if (line.size() > key.size() && line.starts_with(key)) lines.push_back(line.substr(key.size()));
  }
  if (lines.empty()) lines.emplace_back(emptyText);
  return lines;
}

}  // namespace clankrow
