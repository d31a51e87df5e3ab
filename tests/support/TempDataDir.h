// A temporary data folder for tests: created empty, removed with everything in it when the object dies.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace clankrow::test {

class TempDataDir {
public:
  TempDataDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto candidate = base / ("clankrow-test-" + std::to_string(rd()) + std::to_string(attempt));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) {
        root_ = candidate;
        return;
      }
    }
  }
  ~TempDataDir() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return root_ / rel; }

  // Writes a file (creating its folders) and returns its full path.
  std::filesystem::path Write(const std::filesystem::path& rel, std::string_view bytes) const {
    auto full = root_ / rel;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
  }

  // Copies a file from tests/fixtures into the folder under the same relative name.
  std::filesystem::path CopyFixture(const std::filesystem::path& fixtureRel,
                                    const std::filesystem::path& destRel = {}) const {
    auto src = std::filesystem::path(CLANKROW_FIXTURES) / fixtureRel;
    auto dest = root_ / (destRel.empty() ? fixtureRel : destRel);
    std::filesystem::create_directories(dest.parent_path());
    std::filesystem::copy_file(src, dest, std::filesystem::copy_options::overwrite_existing);
    return dest;
  }

private:
  std::filesystem::path root_;
};

// The file's bytes; "" when it cannot be read. Read in large pieces, not through a stream iterator:
// tests are built without optimisation, where that would take seconds for a large request log.
// Files of /proc report no size, so the pieces go on to the end, whatever the size says.
inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    text.append(buffer.data(), static_cast<size_t>(in.gcount()));
  }
  return text;
}

// The names in a folder (not below it), sorted; none when it cannot be listed.
inline std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace clankrow::test
