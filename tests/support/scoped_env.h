// Environment variables changed for one scope and restored when it ends.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::testkit {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets (or with nullopt removes) one variable.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
  ~ScopedEnv();  // every variable back to its value before the first change
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets (or with nullopt removes) `name`.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  // Each changed name once, with its value before the first change.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kelvo::testkit
