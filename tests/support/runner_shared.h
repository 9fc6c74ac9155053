// SPDX-License-Identifier: MIT
// Helpers the files of the runner's tests share: a message record as `p4`
// writes it, a single-pass range of temporary strings, looking through the
// lists a stand-in recorded, and the pid a stand-in wrote down.
#ifndef DEPOTDUMP_TESTS_SUPPORT_RUNNER_SHARED_H
#define DEPOTDUMP_TESTS_SUPPORT_RUNNER_SHARED_H

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/marshal_bytes.h"
#include "support/standin.h"

namespace runnertest {

// A message record as `p4` writes it: code "error", the text, a severity and
// the generic code.
inline std::string message(std::string_view text, std::int32_t severity) {
  using namespace fixture;
  return dict({str("code"), str("error"), str("data"), str(text), str("severity"), i32(severity),
               str("generic"), i32(17)});
}

// A single-pass range whose elements are temporaries: copies of the strings
// of `from`, each made as it is read.
struct Copies {
  struct Iterator {
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    const std::vector<std::string>* from;
    std::size_t at;
    std::string operator*() const { return (*from)[at]; }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    void operator++(int) { ++at; }
    bool operator==(const Iterator&) const = default;
  };
  const std::vector<std::string>* from;
  Iterator begin() const { return {from, 0}; }
  Iterator end() const { return {from, from->size()}; }
};

inline bool holds(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Whether any item contains `text`.
inline bool mentions(const std::vector<std::string>& items, std::string_view text) {
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& item) { return item.find(text) != std::string::npos; });
}

inline std::string canonical(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

inline pid_t pidIn(const standin::StandIn& p4, std::string_view name) {
  std::optional<std::string> text = standin::readFile(p4.file(name));
  return text ? static_cast<pid_t>(std::atoi(text->c_str())) : 0;
}

}  // namespace runnertest

#endif
