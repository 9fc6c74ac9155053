// SPDX-License-Identifier: MIT
// Decodes one record from memory, then runs `p4 info` through the library
// with the `p4` found on the directory given as the only argument, and checks
// that the library it runs with is the version it was compiled against.
#include <depotdump/p4.h>
#include <depotdump/version.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: consumer P4_DIRECTORY");

  using namespace std::string_view_literals;
  p4::InputBuffer buffer("{s\x04\0\0\0codes\x04\0\0\0stat0"sv);
  auto [value, err] = p4::Unmarshal(buffer);
  const p4::Value* code = value.isDict() ? value.asDict().find("code") : nullptr;
  if (err || !code || code->asString() != "stat") return fail("decoding a record failed");

#if defined(_WIN32)
  _putenv_s("PATH", argv[1]);
#else
  setenv("PATH", argv[1], 1);
#endif
  const p4::P4 client = p4::NewP4({.user = "consumer"});
  auto [records, runErr] = client.Run({"info"});
  if (runErr) return fail("p4 info reported an error");
  if (!records || records->size() != 1) return fail("p4 info gave no single record");
  const p4::Value* user = records->front().find("userName");
  if (!user || !user->isString() || user->asString() != "consumer")
    return fail("the user setting was lost");

  if (p4::VersionText() != DEPOTDUMP_VERSION_TEXT) return fail("the version texts differ");

  std::printf("consumer: ok\n");
  return 0;
}
