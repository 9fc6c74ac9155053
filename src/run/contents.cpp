// SPDX-License-Identifier: MIT
// Print: the records of `p4 print` sorted, as they arrive, into revision
// records, content chunks and the rest.
#include <depotdump/contents.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace p4 {
namespace {

// Passes each record of the stream to the callback it belongs to.
class PrintSorter {
 public:
  PrintSorter(const FileCallback& onFile, const ChunkCallback& onChunk, Results& rest) noexcept
      : onFile_(onFile), onChunk_(onChunk), rest_(rest) {}

  bool take(Dict record) {
    // The code is looked at once: a GiB of content comes in many records.
    const std::optional<std::string_view> code = record.findString("code");
    if (code != "info" && code != "error") {
      if (record.find("depotFile") != nullptr) {
        inFile_ = true;
        return onFile_(std::move(record));
      }
      // Content: the string `data` of a record of a content code, once a
      // revision record has said whose it is.
      if (inFile_ && code && code != "stat")
        if (std::optional<std::string_view> chunk = record.findString("data"))
          return onChunk_(*chunk);
    }
    rest_.push_back(std::move(record));
    return true;
  }

 private:
  const FileCallback& onFile_;
  const ChunkCallback& onChunk_;
  Results& rest_;
  // A revision record has come, so content records are its content.
  bool inFile_ = false;
};

// "print", then the caller's arguments.
template <class Args>
std::vector<std::string> printCommand(const Args& args) {
  std::vector<std::string> command;
  command.reserve(1 + args.size());
  command.emplace_back("print");
  for (std::string_view arg : args) command.emplace_back(arg);
  return command;
}

PrintResult print(const P4& client, const std::vector<std::string>& command,
                  const FileCallback& onFile, const ChunkCallback& onChunk,
                  const RunOptions& options) {
  PrintResult result;
  PrintSorter sorter(onFile, onChunk, result.messages);
  const RecordCallback sort = [&](Dict record) { return sorter.take(std::move(record)); };
  result.err = client.Stream(std::span<const std::string>(command), sort, options, result.outcome);
  return result;
}

}  // namespace

PrintResult P4::Print(std::span<const std::string> args, const FileCallback& onFile,
                      const ChunkCallback& onChunk, const RunOptions& options) const {
  return print(*this, printCommand(args), onFile, onChunk, options);
}

PrintResult P4::Print(std::initializer_list<std::string_view> args, const FileCallback& onFile,
                      const ChunkCallback& onChunk, const RunOptions& options) const {
  return print(*this, printCommand(args), onFile, onChunk, options);
}

}  // namespace p4
