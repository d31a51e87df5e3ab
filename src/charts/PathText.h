// Path and file-name texts shared by the importers, the stores, the online front end and the shell:
// lower-cased extensions, the last segment of a path or URL, and the avatar image extensions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clankrow {

// The extension with its dot, lower-cased (A-Z only); empty when the name has none (".bashrc",
// "notes" and ".." have none).
std::string LowerExtension(const std::filesystem::path& path);

// The text after the last '/', the whole text when there is none, "" for "" (and for a text that
// ends in '/'). Works on the text, so it serves for URL paths too.
std::string FileNameFromPath(std::string_view text);

// Exactly ".png", ".jpg", ".jpeg", ".gif" and ".bmp", the image files the game can show as an
// avatar; callers pass a lower-cased extension.
bool IsAvatarExtension(std::string_view extension);

// The path without the separators at its end ("/a/b//" is "/a/b"); the root "/" stays.
std::filesystem::path WithoutTrailingSeparators(const std::filesystem::path& path);

// The last segment of the path once trailing separators are gone; nothing when that segment is
// empty, "." or "..", which name no file or folder of their own ("/", "", "x/.", "x/..").
std::optional<std::string> LastPathSegment(const std::filesystem::path& path);

}  // namespace clankrow
