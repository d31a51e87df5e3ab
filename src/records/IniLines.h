// The key=value line form shared by settings.ini and the asset packs' manifest.ini.
#pragma once

#include <string_view>

#include "charts/LineFields.h"
#include "charts/TextParse.h"

namespace clankrow {

// Calls onPair(key, value) for every line of `text` that holds "=", in file order. Lines split at
// LF (a last line without one counts) and are trimmed; empty lines and lines whose first character
// is one of `commentStarts` are skipped. Key and value are the trimmed text before and after the
// first "=", so a value may hold further "=" and either may be empty.
template <typename OnPair>
void ForEachIniPair(std::string_view text, std::string_view commentStarts, OnPair&& onPair) {
  ForEachLine(text, [&](std::string_view raw) {
    const std::string_view line = TrimView(raw);
    if (line.empty() || commentStarts.find(line.front()) != std::string_view::npos) return true;
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos) onPair(TrimView(line.substr(0, equals)), TrimView(line.substr(equals + 1)));
    return true;
  });
}

}  // namespace clankrow
