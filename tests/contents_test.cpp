// SPDX-License-Identifier: MIT
// P4::Print against stand-in `p4` executables: print's records sorted into
// files, chunks and the rest; contents cut anywhere and arriving in pieces;
// runs stopped from a callback or by the options.
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/marshal_bytes.h"
#include "support/run_helpers.h"
#include "support/standin.h"

namespace {

using namespace fixture;
using p4::Dict;
using runhelp::openDescriptors;
using runhelp::reaped;
using standin::ScopedEnv;
using standin::StandIn;
using namespace standin::steps;

std::string revision(std::string_view depotFile, std::string_view rev = "1") {
  return record({{"code", "stat"}, {"depotFile", depotFile}, {"rev", rev}, {"type", "text"}});
}
std::string content(std::string_view data, std::string_view code = "text") {
  return record({{"code", code}, {"data", data}});
}
std::string missing(std::string_view path) {
  return dict(str("code") + str("error") + str("data") +
              str(std::string(path) + " - no such file(s).\n") + str("severity") + i32(2) +
              str("generic") + i32(17));
}

// What Print passed: "file PATH" per revision record and "chunk BYTES" per
// chunk, in the order of the calls; the code (and data) of each record kept.
struct Printed {
  std::vector<std::string> calls;
  std::vector<std::string> kept;
  p4::Error err;
};

Printed printAll(const std::vector<std::string>& args, const p4::RunOptions& options = {}) {
  Printed out;
  p4::PrintResult result = p4::NewP4().Print(
      args,
      [&](Dict file) {
        out.calls.push_back("file " + std::string(file.findString("depotFile").value_or("?")));
        return true;
      },
      [&](std::string_view chunk) {
        out.calls.push_back("chunk " + std::string(chunk));
        return true;
      },
      options);
  for (const Dict& r : result.messages)
    out.kept.push_back(std::string(r.findString("code").value_or("-")) + " " +
                       std::string(r.findString("data").value_or("-")));
  out.err = result.err;
  return out;
}

TEST(Print, recordsAreSortedIntoFilesChunksAndTheRest) {
  const std::string binary("\0\x01\xff\xfe\n\r\0", 7);
  struct Case {
    const char* name;
    std::string out;
    std::vector<std::string> calls;
    std::vector<std::string> kept;
  } cases[] = {
      {"text and binary files",
       revision("//d/a") + content("one\n") + content("two\n") + revision("//d/b.bin") +
           content(binary.substr(0, 3), "binary") + content(binary.substr(3), "binary"),
       {"file //d/a", "chunk one\n", "chunk two\n", "file //d/b.bin",
        "chunk " + binary.substr(0, 3), "chunk " + binary.substr(3)},
       {}},
      {"empty files: no content, or only empty data",
       revision("//d/none") + revision("//d/empty") + content("") + revision("//d/last"),
       {"file //d/none", "file //d/empty", "chunk ", "file //d/last"},
       {}},
      {"a missing file among the files",
       revision("//d/a") + content("x") + missing("//d/nope") + revision("//d/b") + content("y"),
       {"file //d/a", "chunk x", "file //d/b", "chunk y"},
       {"error //d/nope - no such file(s).\n"}},
      {"a message between two chunks leaves the file open",
       revision("//d/a") + content("x") + record({{"code", "info"}, {"data", "note"}}) +
           content("y"),
       {"file //d/a", "chunk x", "chunk y"},
       {"info note"}},
      {"other content codes are content",
       revision("//d/u") + content("\xff\xfe", "utf16"),
       {"file //d/u", "chunk \xff\xfe"},
       {}},
      {"what is no content is kept as it came",
       content("early") + revision("//d/a") + record({{"code", "stat"}, {"data", "not content"}}) +
           record({{"code", "mystery"}}) + dict(str("code") + str("text") + str("data") + i32(5)) +
           content("z"),
       {"file //d/a", "chunk z"},
       {"text early", "stat not content", "mystery -", "text -"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4({.stdoutBytes = c.out});
    ScopedEnv path("PATH", p4.dir());
    Printed got = printAll({"-a", "//d/..."});
    EXPECT_FALSE(got.err) << got.err.text();
    EXPECT_EQ(got.calls, c.calls);
    EXPECT_EQ(got.kept, c.kept);
    EXPECT_EQ(p4.argv(), (std::vector<std::string>{"p4", "-G", "print", "-a", "//d/..."}));
  }
}

// Files of random sizes (up to a few times a read of the pipe), cut into
// chunks at random places (inside a line, a UTF-8 character, a CR LF pair;
// chunks of 0 bytes and of a whole file among them), written in small pieces
// so that records are cut across reads: every chunk comes whole, in order,
// and each file is its chunks.
TEST(Print, contentsCutAnywhereComeWholeAndInOrder) {
  std::mt19937 random(25);
  auto below = [&](std::size_t n) {
    return static_cast<std::size_t>(random() % static_cast<unsigned>(n));
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string out;
    std::vector<std::string> calls;
    std::vector<std::string> files;
    const std::string_view alphabet("ab\r\n\0\xc3\xa9\xe2\x82\xac", 10);
    for (std::size_t f = 0, count = 1 + below(5); f < count; ++f) {
      const std::string name = "//d/f" + std::to_string(f);
      std::string bytes(below(4) == 0 ? below(3) : below(round < 3 ? 5000 : 900000), '\0');
      for (char& b : bytes) b = alphabet[below(alphabet.size())];
      out += revision(name, std::to_string(f + 1));
      calls.push_back("file " + name);
      // Chunks of 0 bytes, of the whole rest and of some of it; an empty
      // file has no chunk or one of 0 bytes.
      for (std::size_t at = 0; at < bytes.size() || (at == 0 && below(2) == 0);) {
        const std::size_t rest = bytes.size() - at;
        const std::string chunk = bytes.substr(at, below(3) == 0 ? rest : below(1 + rest));
        out += content(chunk, f % 2 ? "binary" : "text");
        calls.push_back("chunk " + chunk);
        at += chunk.size();
        if (bytes.empty()) break;
      }
      files.push_back(std::move(bytes));
    }
    const std::size_t piece = round < 3 ? 1 + below(700) : 4096 + below(70000);
    StandIn p4({.steps = {Write{.bytes = out, .piece = piece}}});
    ScopedEnv path("PATH", p4.dir());

    std::vector<std::string> got;
    std::vector<std::string> joined;
    p4::PrintResult result = p4::NewP4().Print(
        std::vector<std::string_view>{"//d/..."},
        [&](const Dict& file) {
          got.push_back("file " + std::string(*file.findString("depotFile")));
          joined.emplace_back();
          return true;
        },
        [&](std::string_view chunk) {
          got.push_back("chunk " + std::string(chunk));
          joined.back() += chunk;
          return true;
        });
    EXPECT_FALSE(result.err) << result.err.text();
    EXPECT_TRUE(result.messages.empty());
    EXPECT_TRUE(got == calls) << got.size() << " calls, " << calls.size() << " written";
    EXPECT_TRUE(joined == files);
  }
}

// A false from a callback, a requested stop or a time limit ends `p4`, which
// goes on writing, in the middle of a file: it is reaped, no descriptor is
// left open and no callback comes after the stop.
TEST(Print, stopsInTheMiddleOfAFile) {
  StandIn p4(
      {.steps = {RecordPid{}, Write{.bytes = revision("//d/a") + content("a") + revision("//d/b")},
                 Write{.bytes = content("more"), .times = forever}}});
  ScopedEnv path("PATH", p4.dir());
  enum class Stop { returnsFalse, requestsStop, awaitsTheTimeLimit };
  struct Case {
    const char* name;
    std::size_t fileStop;   // the file whose revision record returns false; 0: none
    std::size_t chunkStop;  // the chunk that stops the run as `stop` says
    Stop stop;
    const p4::Error& err;
  } cases[] = {
      {"the chunk callback returns false", 0, 5, Stop::returnsFalse, p4::Error()},
      {"the file callback returns false", 2, 0, Stop::returnsFalse, p4::Error()},
      {"a stop requested in the chunk callback", 0, 5, Stop::requestsStop, p4::ErrCanceled},
      {"a time limit that passes in the chunk callback", 0, 5, Stop::awaitsTheTimeLimit,
       p4::ErrTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> fdsBefore = openDescriptors();
    std::size_t files = 0;
    std::size_t chunks = 0;
    bool afterStop = false;
    bool stopped = false;
    p4::PrintResult result;
    // The time limit counts from the call, and the chunk callback waits
    // until it has passed, so the stop comes right after that chunk. Should
    // the stand-in take longer than the limit to start and write its first
    // chunks (a loaded machine), the limit passes before the chunk comes:
    // then the row runs again with a limit twice as long.
    for (std::chrono::milliseconds limit(100);; limit *= 2) {
      std::stop_source stopSource;
      files = chunks = 0;
      afterStop = stopped = false;
      const bool timed = c.stop == Stop::awaitsTheTimeLimit;
      const auto deadline = std::chrono::steady_clock::now() + limit;
      result = p4::NewP4().Print(
          {"//d/..."},
          [&](const Dict&) {
            afterStop |= stopped;
            stopped = ++files == c.fileStop;
            return !stopped;
          },
          [&](std::string_view) {
            afterStop |= stopped;
            if (++chunks != c.chunkStop) return true;
            stopped = true;
            if (c.stop == Stop::requestsStop) stopSource.request_stop();
            if (timed) std::this_thread::sleep_until(deadline + std::chrono::milliseconds(1));
            return c.stop != Stop::returnsFalse;
          },
          {.timeLimit = timed ? limit : std::chrono::milliseconds(0),
           .stopToken = stopSource.get_token()});
      if (!timed || chunks >= c.chunkStop || limit > std::chrono::seconds(60)) break;
    }
    EXPECT_TRUE(result.err == c.err) << result.err.text();
    EXPECT_FALSE(afterStop);
    if (c.fileStop) {
      EXPECT_EQ(files, c.fileStop);
    }
    if (c.chunkStop) {
      EXPECT_EQ(chunks, c.chunkStop);
    }
    EXPECT_EQ(files, 2u);
    EXPECT_TRUE(reaped(static_cast<pid_t>(std::stoi(*standin::readFile(p4.file("pid"))))));
    EXPECT_EQ(openDescriptors(), fdsBefore);
  }
}

}  // namespace
