// Points HOME at a folder for the life of the object and puts the old value back (unset when it
// was unset). For tests of the home-folder searches.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace clankrow::test {

class ScopedHome {
public:
  explicit ScopedHome(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value) {
      setenv("HOME", value->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

private:
  std::optional<std::string> old_;
};

}  // namespace clankrow::test
