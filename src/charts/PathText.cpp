/*
 * Path and name helpers that work only on the path's text, never on the disk. FileNameFromPath
 * cuts at the last '/'. LastPathSegment first strips trailing separators and then calls
 * FileNameFromPath, so "/a/b//" gives "b".
 */
#include "charts/PathText.h"

#include <array>

#include "charts/TextParse.h"

namespace clankrow {

namespace fs = std::filesystem;

std::string LowerExtension(const fs::path& path) { return ToLower(path.extension().native()); }

std::string FileNameFromPath(std::string_view text) {
  const size_t slash = text.rfind('/');
  // Past a final '/', slash + 1 leaves an empty substring, so "dir/" gives "".
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

bool IsAvatarExtension(std::string_view extension) {
  // The formats the game's image decoder reads (no WebP: an avatar in it could never be shown).
  static constexpr std::array<std::string_view, 5> kAvatarExtensions = {".png", ".jpg", ".jpeg", ".gif", ".bmp"};
  for (std::string_view known : kAvatarExtensions) {
    if (extension == known) return true;
  }
  return false;
}

fs::path WithoutTrailingSeparators(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(std::move(text));
}

std::optional<std::string> LastPathSegment(const fs::path& path) {
  const std::string segment = FileNameFromPath(WithoutTrailingSeparators(path).native());
  // The root alone is refused here, since stripping leaves "/" and FileNameFromPath turns that
  // into "".
  if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
  return segment;
}

}  // namespace clankrow
