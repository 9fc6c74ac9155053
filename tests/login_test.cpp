// SPDX-License-Identifier: MIT
// Signing in and trust (login.h) against recording stand-in `p4`s: the
// command lines, the password on standard input and nowhere else, the
// readings of the output, and which failures ask for a login or for trust.
#include <depotdump/p4.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_constant.h"
#include "support/marshal_bytes.h"
#include "support/sanitizer.h"
#include "support/standin.h"

#ifdef DEPOTDUMP_TESTS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

// Freed memory that still holds a secret: while a secret is watched, every
// block freed is searched for it before it goes back to the allocator.
namespace freed {

// Points at the test's own string and is null outside a Watch, which is how frees made at other
// times go uninspected. Atomic, since a block may be freed on a thread other than the test's.
std::atomic<const std::string*> watched{nullptr};
// Counts blocks, not occurrences: a block with two copies of the secret adds one. The tests expect
// zero.
std::atomic<int> holdingSecret{0};

// Runs inside deallocation, so it must not allocate or free: a free made here would enter it
// again. A string_view over the raw block searches in place without copying.
void inspect(const volatile void* block, std::size_t size) noexcept {
  // Loaded once into a local, so the null check and the search use the same pointer even if the
  // watch ends on another thread in between.
  const std::string* secret = watched.load();
  if (secret == nullptr || block == nullptr) return;
  const std::string_view bytes(const_cast<const char*>(static_cast<const volatile char*>(block)),
                               size);
  // The search covers the block's full length at any offset, so a secret inside a longer buffer,
  // such as a joined command line, is found too. Part of a secret does not match.
  if (bytes.find(*secret) != std::string_view::npos) ++holdingSecret;
}

#ifdef DEPOTDUMP_TESTS_SANITIZER
// The hook is given no size, so it has to ask the allocator. Testing `watched` first spares that
// call for frees made while nothing is watched.
void onFree(const volatile void* block) noexcept {
  if (watched.load() != nullptr)
    inspect(block, __sanitizer_get_allocated_size(const_cast<const void*>(block)));
}
// The hooks are installed as a pair; allocation needs no action here.
void onMalloc(const volatile void*, std::size_t) noexcept {}
// The initializer is there for its effect: it installs the hooks during static initialization,
// before any test runs. `watched` is constant-initialized to null, so a free that comes this early
// finds a usable value.
const int installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#endif

// Watches `secret` while it lives.
class Watch {
 public:
  // Keeps the address and makes no copy, so the string must outlive the watch and stay unchanged.
  // The count is cleared before the pointer is set, so it starts at zero for this secret. The
  // state is global: two watches at once would share one count, and the end of either would stop
  // both.
  explicit Watch(const std::string& secret) {
    holdingSecret = 0;
    watched = &secret;
  }
  // Leaves the count alone, so a test can end the watch first and read the result afterwards.
  ~Watch() { watched = nullptr; }
  // A copy's destructor would clear the pointer while the first watch still lived, and later frees
  // would go unseen.
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
};

}  // namespace freed

#ifndef DEPOTDUMP_TESTS_SANITIZER
// The sanitizers bring allocators of their own, watched through their hook;
// without one, the global operator delete is the watch.
void operator delete(void* block) noexcept {
#ifdef _WIN32
  // The size has to be asked for and the bytes read while the block is still allocated, so this
  // comes before the free. Deleting null is legal and has nothing to inspect.
  if (block != nullptr) freed::inspect(block, _msize(block));
#else
  // The usable size can exceed the size asked for, so the slack at the end of the block is
  // searched as well.
  if (block != nullptr) freed::inspect(block, malloc_usable_size(block));
#endif
  // Pairs with the std::malloc in the operator new below; the two replacements have to change
  // together.
  std::free(block);
}
// The compiler may pick the sized form, so it is sent through the same inspection. The size
// argument is dropped because the allocator's own figure is used.
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }

// operator new made to throw std::bad_alloc on its n-th call once armed.
namespace failing_new {
// Zero means disarmed. Reaching zero is also the moment of failure, so an armed counter fails one
// allocation and later ones succeed again.
std::atomic<int> callsUntilFailure{0};
}  // namespace failing_new

// Replaces the global operator for the whole test program, so allocations by the test framework
// count too while the counter is armed.
void* operator new(std::size_t size) {
  // Armed with 3, the first two calls bring the counter to 2 and 1, and the third brings it to 0
  // and throws. The check for a positive value keeps a disarmed counter from running below zero.
  if (failing_new::callsUntilFailure.load() > 0 && --failing_new::callsUntilFailure == 0)
    throw std::bad_alloc();
  // A request for zero bytes must still yield a non-null pointer, and malloc(0) may return null,
  // which would look like running out of memory. Hence at least one byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
#endif

namespace {

using fixture::dict;
using fixture::i32;
using fixture::record;
using fixture::str;
using p4::Dict;
using p4::Results;
using p4::SignInNeed;
using standin::Behaviour;
using standin::ScopedEnv;
using standin::StandIn;
using namespace standin::steps;

// An error record of severity failed, or an info record, as `p4 -G` writes
// messages.
std::string message(std::string_view code, std::string_view text, int severity) {
  return dict(str("code") + str(code) + str("data") + str(text) + str("severity") + i32(severity) +
              str("generic") + i32(0));
}
std::string failure(std::string_view text) { return message("error", text, 3); }
std::string info(std::string_view text) { return message("info", text, 1); }

// For tests that hand records straight to SignInNeedOf() with no process run. The severity is
// stored as a 32-bit integer value, not as text.
Dict messageRecord(std::string_view code, std::string_view text, int severity) {
  return fixture::dictOf({{"code", std::string(code)},
                          {"data", std::string(text)},
                          {"severity", p4::Value(std::int32_t{severity})}});
}

// Matches substrings, so a secret embedded in a longer argument or in a NAME=value entry counts as
// a mention. An empty list mentions nothing.
bool mentions(const std::vector<std::string>& items, std::string_view text) {
  for (const std::string& item : items)
    if (item.find(text) != std::string::npos) return true;
  return false;
}

// Looks at string values only; keys and values of other kinds are passed over.
bool mentions(const Results& records, std::string_view text) {
  for (const Dict& r : records)
    for (const Dict::Entry& e : r)
      if (e.value.isString() && e.value.asString().find(text) != std::string_view::npos)
        return true;
  return false;
}

// Drops the global options ahead of the command. The tests pass 4 for a client with one of port or
// user set and 6 for one with both, two arguments more for the second setting. Clamping `from` to
// the size gives an empty list, and so a plain mismatch, when fewer arguments were recorded.
std::vector<std::string> tail(const std::vector<std::string>& argv, std::size_t from) {
  return {argv.begin() + static_cast<std::ptrdiff_t>(std::min(from, argv.size())), argv.end()};
}

const std::string kTicket = "6D3F0AC1B2E94F8A7C5D1E0B9A8F7E6D";
// Twenty pairs of hex digits joined by colons, the form TrustInstall() accepts.
const std::string kFingerprint = "5E:0A:8B:3C:41:9D:77:E2:10:C4:5F:AA:09:6B:D3:21:88:4E:F0:1C";

// The texts `p4` prints when a fingerprint is unknown or changed, with the
// server's address and fingerprint put in.
std::string unknownKeyText(std::string_view address, std::string_view fingerprint) {
  // The address stands in quotes inside the first line and the fingerprint fills a line of its
  // own. The tests put a file name in either place to check that both are examined, not just the
  // words around them.
  return "The authenticity of '" + std::string(address) +
         "' can't be established,\n"
         "this may be your first attempt to connect to this P4PORT.\n"
         "The fingerprint for the key sent to your client is\n" +
         std::string(fingerprint) + "\nTo allow connection use the 'p4 trust' command.\n";
}
std::string changedKeyText(std::string_view address, std::string_view fingerprint) {
  return "******* WARNING P4PORT IDENTIFICATION HAS CHANGED! *******\n"
         "It is possible that someone is intercepting your connection\n"
         "to the Perforce P4PORT '" +
         std::string(address) +
         "'\nIf this is not a scheduled key change, then you should contact\n"
         "your Perforce administrator.\n"
         "The fingerprint for the mismatched key sent to your client is\n" +
         std::string(fingerprint) + "\nTo allow connection use the 'p4 trust' command.\n";
}

std::string withCarriageReturns(std::string_view text) {
  std::string out;
  // "a\nb" becomes "a\r\nb". Both branches build a std::string because the conditional needs one
  // common type.
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Each row is one failure: its standard error when `onStandardError`, else
// one record of `severity`. A text that only holds a known one, as a file
// name or a trigger's output puts it in a message, tells nothing.
TEST(Login, signInNeedOfTheKnownTexts) {
  // The two full texts are built once and reused below, whole, with lines added before or after,
  // and with carriage returns.
  const std::string unknown = unknownKeyText("10.0.0.1:1666", kFingerprint);
  const std::string changed = changedKeyText("perforce.example.com:1666", kFingerprint);
  struct Case {
    const char* name;
    std::string text;
    int severity;  // 0: the text is standard error
    SignInNeed need;
  } cases[] = {
      {"no ticket", "Perforce password (P4PASSWD) invalid or unset.\n", 3, SignInNeed::login},
      {"an expired ticket", "Your session has expired, please login again.\n", 3,
       SignInNeed::login},
      {"a refused password", "Password invalid.\n", 3, SignInNeed::login},
      {"a refused password, fatal and with no line end", "Password invalid.", 4, SignInNeed::login},
      {"on standard error", "Perforce password (P4PASSWD) invalid or unset.\n", 0,
       SignInNeed::login},
      {"an unknown fingerprint", unknown, 4, SignInNeed::trust},
      {"an unknown fingerprint, on standard error", unknown, 0, SignInNeed::trust},
      {"an unknown fingerprint, with carriage returns", withCarriageReturns(unknown), 0,
       SignInNeed::trust},
      {"a changed fingerprint", changed, 4, SignInNeed::trust},
      {"an IPv6 address", unknownKeyText("[::1]:1666", "AB:0C"), 3, SignInNeed::trust},
      // What a file name or a trigger puts in a message.
      {"a warning about a file named so", "Password invalid.c - no such file(s).\n", 2,
       SignInNeed::none},
      {"the same as a failure", "Password invalid.c - no such file(s).\n", 3, SignInNeed::none},
      {"a trigger's line", "Password invalid. characters are not allowed in a password\n", 3,
       SignInNeed::none},
      {"a trigger's later line", "Submit validation failed.\nPassword invalid.\n", 3,
       SignInNeed::none},
      {"a path", "//depot/Password invalid. - no such file(s).\n", 3, SignInNeed::none},
      {"a changed-key file name",
       "//depot/IDENTIFICATION HAS CHANGED.txt - file(s) not on client.\n", 3, SignInNeed::none},
      {"a changed-key file name alone", "//depot/IDENTIFICATION HAS CHANGED.txt\n", 3,
       SignInNeed::none},
      {"an unknown-key file name", "The authenticity of 'x' can't be established\n", 3,
       SignInNeed::none},
      {"an unknown-key file name with a text of its own",
       "The authenticity of 'x' can't be established - no such file(s).\n", 3, SignInNeed::none},
      {"the unknown-key text after another line", "Connect to server failed.\n" + unknown, 4,
       SignInNeed::none},
      {"the unknown-key text with more after it", unknown + "//depot/a.c\n", 4, SignInNeed::none},
      {"a file name in place of the address", unknownKeyText("//depot/a b.c", kFingerprint), 4,
       SignInNeed::none},
      {"a file name in place of the fingerprint", changedKeyText("10.0.0.1:1666", "a.c"), 4,
       SignInNeed::none},
      {"a line of the text only, on standard error",
       "******* WARNING P4PORT IDENTIFICATION HAS CHANGED! *******\n", 0, SignInNeed::none},
      {"a known text as a warning", "Your session has expired, please login again.\n", 2,
       SignInNeed::none},
      {"a known text as an info message", "Password invalid.\n", 1, SignInNeed::none},
      {"another denial", "You don't have permission for this operation.\n", 3, SignInNeed::none},
  };
  // Says only that `p4` exited with a failure, so in the cases built on records the need has to be
  // read from the records.
  const p4::Error exitStatus =
      p4::detail::ErrorMaker::withText(p4::ErrorKind::exitStatus, "exit status 1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool onStandardError = c.severity == 0;
    // A row with severity 0 carries its text in the error and leaves the records empty, so the two
    // sources are tested apart.
    const p4::Error err =
        onStandardError ? p4::detail::ErrorMaker::withText(p4::ErrorKind::standardError, c.text)
                        : exitStatus;
    Results records;
    if (!onStandardError) records.push_back(messageRecord("error", c.text, c.severity));
    EXPECT_EQ(p4::SignInNeedOf(err, records), c.need);
    // On the standard error rows the results are absent altogether, not an empty list, so this
    // overload must cope with a missing value and still agree with the one above.
    const p4::RunResult run{onStandardError ? std::nullopt : std::optional<Results>(records), err};
    EXPECT_EQ(p4::SignInNeedOf(run), c.need);
  }
}

TEST(Login, signInNeedOfSeveralRecords) {
  const p4::Error exitStatus =
      p4::detail::ErrorMaker::withText(p4::ErrorKind::exitStatus, "exit status 1");
  // Both needs appear in one run, trust first and then login, and the answer is login.
  const Results loginAfterTrust{
      messageRecord("error", changedKeyText("10.0.0.1:1666", kFingerprint), 4),
      messageRecord("error", "Password invalid.\n", 3)};
  EXPECT_EQ(p4::SignInNeedOf(exitStatus, loginAfterTrust), SignInNeed::login);
  // The first record holds a known text only inside a path and is a warning besides. It must not
  // end the search, or the trust message after it would be missed.
  const Results trustAfterFiles{
      messageRecord("error", "//depot/Password invalid. - no such file(s).\n", 2),
      messageRecord("error", unknownKeyText("10.0.0.1:1666", kFingerprint), 4)};
  EXPECT_EQ(p4::SignInNeedOf(exitStatus, trustAfterFiles), SignInNeed::trust);
  // Known words are not enough by themselves: here they sit in an error that was not made as
  // standard error output, and below in a record with neither code nor severity, with no error at
  // all.
  EXPECT_EQ(p4::SignInNeedOf(p4::Error::WithText("Password invalid."), {}), SignInNeed::none);
  EXPECT_EQ(p4::SignInNeedOf({}, Results{fixture::dictOf({{"data", "Password invalid."}})}),
            SignInNeed::none);
}

// What `p4` is given for each form of login, and the password as the one
// line of its standard input.
TEST(Login, commandLineAndInput) {
  StandIn p4({.stdoutBytes = info("User ana logged in.\n") + info(kTicket),
              .steps = {CopyInput{.toFile = "stdin"}}});
  ScopedEnv path("PATH", p4.dir());
  const p4::P4 client({.port = "ssl:perforce:1666", .user = "ana"});
  struct Case {
    p4::LoginOptions login;
    std::vector<std::string> args;
  } cases[] = {
      {{}, {"login"}},
      {{.allHosts = true}, {"login", "-a"}},
      {{.host = "10.0.0.7"}, {"login", "-h", "10.0.0.7"}},
      {{.allHosts = true, .host = "h", .printTicket = true}, {"login", "-a", "-h", "h", "-p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    // The space, the colon and the non-ASCII letter must all arrive unchanged, with no quoting and
    // a single line feed added.
    p4::LoginResult r = p4::Login(client, "pa ss:wörd", c.login);
    EXPECT_FALSE(r.failed()) << r.err.text();
    // Six arguments are skipped because this client sets both port and user.
    EXPECT_EQ(tail(p4.argv(), 6), c.args);
    EXPECT_EQ(standin::readFile(p4.file("stdin")), "pa ss:wörd\n");
    // Without printTicket the field stays empty although the output did contain a ticket.
    EXPECT_EQ(r.ticket, c.login.printTicket ? kTicket : "");
  }
  // The caller's own input and options give way to the password alone.
  p4::LoginResult r = p4::Login(client, "pw", {}, {.input = "other bytes"});
  EXPECT_FALSE(r.failed()) << r.err.text();
  // An exact comparison, so it also shows that no byte of the caller's input went before or after
  // the password.
  EXPECT_EQ(standin::readFile(p4.file("stdin")), "pw\n");
}

TEST(Login, refusedBeforeAnythingStarts) {
  StandIn p4;
  ScopedEnv path("PATH", p4.dir());
  const std::string secret = "hunter2-secret";
  struct Case {
    std::string password;
    p4::LoginOptions login;
    std::string err;
  } cases[] = {
      {secret + "\nsecond", {}, "login: the password holds a line feed"},
      {secret + std::string(1, '\0'), {}, "login: the password holds a zero byte"},
      {secret, {.host = "-a"}, "login: the host begins with \"-\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    p4::LoginResult r = p4::Login(p4::P4(), c.password, c.login);
    // Comparing the whole text also shows that the refusal gives its reason without quoting the
    // password.
    EXPECT_EQ(r.err.text(), c.err);
    EXPECT_EQ(r.err.kind(), p4::ErrorKind::settingRefused);
    EXPECT_TRUE(r.failed());
  }
  // The zero byte is built by count because the literal "\0" would convert to an empty string. The
  // password is acceptable here, so the refusal has to come from the check of the settings, as its
  // different prefix shows.
  p4::LoginResult r = p4::Login(p4::P4({.host = std::string(1, '\0')}), secret);
  EXPECT_EQ(r.err.text(), "settings: host holds a zero byte");
  // Checked once at the end, which covers all four calls above.
  EXPECT_FALSE(p4.ran());
}

// However the run ends, the password is on no command line, in no
// environment of `p4`, in no error text and in no record kept, and no block
// the library frees still holds it.
TEST(Login, passwordGoesNowhereElse) {
  // Long enough to live on the heap, where a copy left behind is seen.
  const std::string secret = "correct-horse-battery-staple-7f3a9";
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::chrono::milliseconds timeLimit{0};
  } cases[] = {
      {"logged in", {.stdoutBytes = info("User ana logged in.\n"), .steps = {ReadInput{}}}},
      {"refused",
       {.stdoutBytes = failure("Password invalid.\n"), .steps = {ReadInput{}}, .exitStatus = 1}},
      {"on standard error", {.stderrBytes = "login failed\n", .exitStatus = 1}},
      {"never reading its input", {.exitStatus = 0}},
#ifndef _WIN32  // POSIX only: a stand-in killed by a signal
      {"killed", {.steps = {ReadInput{}}, .killSignal = 9}},
#endif
      {"stopped by the time limit",
       {.steps = {Pause{std::chrono::seconds(30)}}},
       std::chrono::milliseconds(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4(c.behaviour);
    ScopedEnv path("PATH", p4.dir());
    // The older password in the settings differs from the secret, so finding it in the environment
    // of `p4` cannot be taken for a leak of the new one.
    const p4::P4 client({.user = "ana", .password = "older-ticket"});
    // Declared outside the inner block so that the result outlives the watch and can be searched
    // below.
    p4::LoginResult r;
    {
      // The inner block limits the watch to the login itself; strings built by the checks
      // afterwards are not inspected.
      freed::Watch watch(secret);
      r = p4::Login(client, secret, {.printTicket = true}, {.timeLimit = c.timeLimit});
    }
    // Readable here because the end of the watch leaves the count standing.
    EXPECT_EQ(freed::holdingSecret.load(), 0) << "a freed block still held the password";
    EXPECT_FALSE(mentions(p4.procCommandLine(), secret));
    EXPECT_FALSE(mentions(p4.procEnvironment(), secret));
    EXPECT_FALSE(mentions(p4.argv(), secret));
    EXPECT_EQ(r.err.text().find(secret), std::string_view::npos) << r.err.text();
    EXPECT_FALSE(mentions(r.messages, secret));
    // A ticket was asked for in each row, but none prints a single-word info message, so there is
    // nothing to take as one.
    EXPECT_TRUE(r.ticket.empty());
  }
}

// Running out of memory anywhere in a login, before `p4` starts, while it
// runs or after, passes std::bad_alloc on with the password wiped.
TEST(Login, passwordWipedWhenMemoryRunsOut) {
#ifdef DEPOTDUMP_TESTS_SANITIZER
  // The replaced operator new and its counter are not compiled in this configuration, so the rest
  // of the body has to stay in the other preprocessor branch.
  GTEST_SKIP() << "the sanitizer's allocator replaces operator new";
#else
  const std::string secret = "correct-horse-battery-staple-7f3a9";
  StandIn p4({.stdoutBytes = info("User ana logged in.\n"), .steps = {ReadInput{}}});
  ScopedEnv path("PATH", p4.dir());
  const p4::P4 client({.user = "ana"});
  // Starts true only to enter the loop; each round sets it again.
  bool threw = true;
  // Fails the first allocation, then the second, and so on, one login per round. If a login makes
  // 40 allocations, rounds 1 to 40 throw and round 41 runs through and ends the loop, so the
  // number need not be known beforehand.
  for (int n = 1; threw; ++n) {
    SCOPED_TRACE(n);
    threw = false;
    {
      freed::Watch watch(secret);
      // Armed last, after the trace and the watch are set up, so that n counts allocations from
      // the start of the login.
      failing_new::callsUntilFailure = n;
      try {
        // A login that swallowed the exception and returned a failed result would leave `threw`
        // false and end the loop, so the check on failed() is what catches that.
        const p4::LoginResult r = p4::Login(client, secret);
        EXPECT_FALSE(r.failed()) << r.err.text();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      // In the final round the counter is still above zero. Left armed, it would throw from some
      // later allocation outside the try block.
      failing_new::callsUntilFailure = 0;
    }
    EXPECT_EQ(freed::holdingSecret.load(), 0) << "a freed block still held the password";
  }
#endif
}

// The ticket of `login -p`: the text of the one info record that is a
// single word, taken out of the messages.
TEST(Login, printedTicket) {
  struct Case {
    const char* name;
    std::string output;
    int exitStatus;
    std::string ticket;
    // The messages left once the ticket is taken out: two records with one ticket leave 1, while
    // two candidates leave 2, because neither is chosen.
    std::size_t messages;
    // An empty error means that the row does not compare the error, not that none is expected: the
    // refused password has one.
    p4::Error err;
  } cases[] = {
      {"alone", info(kTicket + "\n"), 0, kTicket, 0, {}},
      {"among other messages",
       info("Enter password: ") + info(" " + kTicket + " \n"),
       0,
       kTicket,
       1,
       {}},
      {"before another message", info(kTicket) + info("User ana logged in.\n"), 0, kTicket, 1, {}},
      {"none", info("User ana logged in.\n"), 0, "", 1, p4::ErrNoTicket},
      {"two candidates", info(kTicket) + info("ABC123"), 0, "", 2, p4::ErrNoTicket},
      {"a refused password", failure("Password invalid.\n"), 1, "", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4({.stdoutBytes = c.output, .exitStatus = c.exitStatus});
    ScopedEnv path("PATH", p4.dir());
    p4::LoginResult r = p4::Login(p4::P4(), "pw", {.printTicket = true});
    // In the second row the ticket is printed with spaces around it and a line feed, so equality
    // here also checks the trimming.
    EXPECT_EQ(r.ticket, c.ticket);
    EXPECT_EQ(r.messages.size(), c.messages);
    if (!c.ticket.empty()) {
      EXPECT_FALSE(mentions(r.messages, kTicket)) << "the ticket is kept once";
      // Nor in the outcome, which people print.
      EXPECT_EQ(r.outcome.gravestText.find(kTicket), std::string::npos) << r.outcome.gravestText;
    }
    if (c.err) {
      EXPECT_EQ(r.err, c.err);
    }
    // With -p asked for, a run that yields no ticket counts as failed even when `p4` exits with 0.
    EXPECT_EQ(r.failed(), c.ticket.empty());
    // A missing ticket is not a reason to sign in again. Only the refused password, the one row
    // with a non-zero exit status, asks for a login.
    EXPECT_EQ(p4::SignInNeedOf(r.err, r.messages),
              c.exitStatus != 0 ? SignInNeed::login : SignInNeed::none);
  }
}

TEST(Login, status) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    Behaviour behaviour;
    bool loggedIn;
    // Empty both when there is no valid ticket and when there is one whose end is unknown or does
    // not come, so it must be read together with loggedIn.
    std::optional<seconds> timeLeft;
    std::string user;
    // Not the opposite of loggedIn: a missing or expired ticket is an answer, with both false,
    // while an unreachable server gives no answer and sets this.
    bool failed;
  } cases[] = {
      {"a tagged record",
       {.stdoutBytes = record({{"User", "ana"}, {"TicketExpiration", "43140"}})},
       true,
       seconds(43140),
       "ana",
       false},
      {"a tagged record with an integer",
       {.stdoutBytes = dict(str("User") + str("bo") + str("TicketExpiration") + i32(60))},
       true,
       seconds(60),
       "bo",
       false},
      {"an info message",
       {.stdoutBytes = info("User ana ticket expires in 11 hours 59 minutes.\n")},
       true,
       seconds(11 * 3600 + 59 * 60),
       "ana",
       false},
      {"singular units and days",
       {.stdoutBytes = info("User ana ticket expires in 1 day 1 hour 1 minute 1 second.")},
       true,
       seconds(86400 + 3600 + 60 + 1),
       "ana",
       false},
      {"a ticket that does not expire",
       {.stdoutBytes = info("User ana ticket does not expire.\n")},
       true,
       std::nullopt,
       "ana",
       false},
      {"a message it cannot read",
       {.stdoutBytes = info("Ticket is fine.\n")},
       true,
       std::nullopt,
       "",
       false},
      {"no ticket",
       {.stdoutBytes = failure("Perforce password (P4PASSWD) invalid or unset.\n"),
        .exitStatus = 1},
       false,
       std::nullopt,
       "",
       false},
      {"an expired ticket",
       {.stderrBytes = "Your session has expired, please login again.\n", .exitStatus = 1},
       false,
       std::nullopt,
       "",
       false},
      {"a server that cannot be reached",
       {.stdoutBytes = failure("Connect to server failed; check $P4PORT.\n"), .exitStatus = 1},
       false,
       std::nullopt,
       "",
       true},
#ifndef _WIN32  // POSIX only: a stand-in killed by a signal
      {"killed", {.killSignal = 9}, false, std::nullopt, "", true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4(c.behaviour);
    ScopedEnv path("PATH", p4.dir());
    p4::LoginStatusResult s = p4::LoginStatus(p4::P4({.user = "ana"}));
    // Four arguments are skipped here, as this client sets the user alone.
    EXPECT_EQ(tail(p4.argv(), 4), (std::vector<std::string>{"login", "-s"}));
    EXPECT_EQ(s.loggedIn, c.loggedIn);
    // The worded forms must add up to seconds: 11 hours 59 minutes is 39600 + 3540 = 43140, the
    // figure of the first tagged row, and one of each unit is 86400 + 3600 + 60 + 1 = 90061.
    EXPECT_EQ(s.timeLeft, c.timeLeft);
    EXPECT_EQ(s.user, c.user);
    EXPECT_EQ(s.failed(), c.failed) << s.err.text();
  }
}

// failed(FailOn::warnings) and reason() of the status: a warning fails the
// run but for one that asks for a login, which is still the answer "no
// valid ticket"; the reason is in p4's words.
TEST(Login, statusCountingWarningsAndItsReason) {
  const std::string expired = "Your session has expired, please login again.\n";
  struct Case {
    const char* name;
    Behaviour behaviour;
    bool failed;
    // Differs from `failed` in the first two rows, whose runs exit normally with a warning. The
    // second uses the expiry text at warning severity, which does not ask for a login and so gets
    // no exemption.
    bool failedOnWarnings;
    std::string reason;
  } cases[] = {
      {"a warning beside the status",
       {.stdoutBytes = info("User ana ticket does not expire.\n") +
                       message("error", "Ticket lifetime shortened.\n", 2)},
       false,
       true,
       "Ticket lifetime shortened.\n"},
      {"a warning with a login's text asks for none",
       {.stdoutBytes = message("error", expired, 2)},
       false,
       true,
       expired},
      {"a server that cannot be reached",
       {.stdoutBytes = failure("Connect to server failed; check $P4PORT.\n"), .exitStatus = 1},
       true,
       true,
       "Connect to server failed; check $P4PORT.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4(c.behaviour);
    ScopedEnv path("PATH", p4.dir());
    p4::LoginStatusResult s = p4::LoginStatus(p4::P4({.user = "ana"}));
    EXPECT_EQ(s.failed(), c.failed);
    EXPECT_EQ(s.failed(p4::FailOn::warnings), c.failedOnWarnings);
    // The reason is filled in even where failed() is false, and it keeps the line end of the
    // message.
    EXPECT_EQ(s.reason(), c.reason);
  }
  StandIn refusing({.stdoutBytes = failure("Password invalid.\n"), .exitStatus = 1});
  ScopedEnv path("PATH", refusing.dir());
  p4::LoginResult login = p4::Login(p4::P4(), "pw");
  EXPECT_TRUE(login.failed());
  EXPECT_EQ(login.reason(), "Password invalid.\n");
}

TEST(Login, logoutCommandLine) {
  StandIn p4({.stdoutBytes = info("User ana logged out.\n")});
  ScopedEnv path("PATH", p4.dir());
  for (bool allHosts : {false, true}) {
    p4::LogoutResult r = p4::Logout(p4::P4({.user = "ana"}), {.allHosts = allHosts});
    EXPECT_FALSE(r.failed()) << r.err.text();
    const std::vector<std::string> expected =
        allHosts ? std::vector<std::string>{"logout", "-a"} : std::vector<std::string>{"logout"};
    EXPECT_EQ(tail(p4.argv(), 4), expected);
    EXPECT_EQ(r.messages.size(), 1u);
  }
}

TEST(Trust, commandLines) {
  StandIn p4;
  ScopedEnv path("PATH", p4.dir());
  const p4::P4 client({.port = "ssl:perforce:1666"});
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture. They can still use
    // kFingerprint because it has namespace scope.
    p4::TrustResult (*call)(const p4::P4&);
    Args args;
  } cases[] = {
      {"list", [](const p4::P4& c) { return p4::TrustList(c); }, {"trust", "-l"}},
      {"install",
       [](const p4::P4& c) { return p4::TrustInstall(c, kFingerprint); },
       {"trust", "-i", kFingerprint}},
      {"install a replacement, forced",
       [](const p4::P4& c) {
         // Lower-case hex is accepted and passed on as given. The flags are expected before "-i",
         // which must stand directly ahead of the fingerprint.
         return p4::TrustInstall(c, "ab:0c", {.replacement = true, .force = true});
       },
       {"trust", "-r", "-f", "-i", "ab:0c"}},
      {"delete", [](const p4::P4& c) { return p4::TrustDelete(c); }, {"trust", "-d"}},
      {"delete the replacement",
       [](const p4::P4& c) { return p4::TrustDelete(c, {.replacement = true}); },
       {"trust", "-r", "-d"}},
      {"accept what is presented",
       [](const p4::P4& c) { return p4::TrustPresentedFingerprint(c); },
       {"trust", "-y"}},
      {"accept and replace",
       [](const p4::P4& c) { return p4::TrustPresentedFingerprint(c, {.force = true}); },
       {"trust", "-f", "-y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p4::TrustResult r = c.call(client);
    EXPECT_FALSE(r.failed()) << r.err.text();
    EXPECT_EQ(tail(p4.argv(), 4), c.args);
  }
}

// Only a fingerprint's own form reaches `p4` after "-i".
TEST(Trust, installRefusesWhatIsNoFingerprint) {
  StandIn p4;
  ScopedEnv path("PATH", p4.dir());
  // These cover an empty text, an option, a trailing colon, a single digit at the end, a wrong
  // separator and digits beyond F. "AB:CD\n-y" begins with a valid fingerprint, so checking just
  // the start of the text would let it through.
  for (std::string_view given : {"", "-y", "AB:", "AB:CD:E", "AB-CD", "AB:CD\n-y", "GG:00"}) {
    SCOPED_TRACE(given);
    p4::TrustResult r = p4::TrustInstall(p4::P4(), given);
    EXPECT_EQ(r.err.text(), "trust: the fingerprint is not hex-digit pairs joined by \":\"");
    EXPECT_EQ(r.err.kind(), p4::ErrorKind::settingRefused);
  }
  EXPECT_FALSE(p4.ran());
}

TEST(Trust, listReadsEitherForm) {
  const std::string other = "AA:BB:CC:DD";
  // Four records that give 2 + 1 + 0 + 1 fingerprints: a message of two lines, a tagged record, a
  // message with none, and a tagged record without an address.
  StandIn p4(
      {.stdoutBytes = info("10.0.0.1:1666 " + kFingerprint + "\n10.0.0.2:1666 " + other + "\n") +
                      record({{"address", "10.0.0.3:1666"}, {"fingerprint", other}}) +
                      info("no fingerprints here\n") + record({{"fingerprint", kFingerprint}})});
  ScopedEnv path("PATH", p4.dir());
  p4::TrustResult r = p4::TrustList(p4::P4());
  EXPECT_FALSE(r.failed()) << r.err.text();
  // Fatal on a mismatch, because the loop below indexes four elements.
  ASSERT_EQ(r.fingerprints.size(), 4u);
  // In order of output. A record with no address is kept, with an empty one, rather than dropped.
  const std::pair<std::string, std::string> expected[] = {
      {"10.0.0.1:1666", kFingerprint},
      {"10.0.0.2:1666", other},
      {"10.0.0.3:1666", other},
      {"", kFingerprint},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.fingerprints[i].address, expected[i].first) << i;
    EXPECT_EQ(r.fingerprints[i].fingerprint, expected[i].second) << i;
  }
  // Counts records, not lines or fingerprints: the message without a fingerprint is kept and the
  // two-line message counts once. That it equals the number above is chance.
  EXPECT_EQ(r.messages.size(), 4u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Through the demo stand-in, which pretends to be a server when
// DEMO_P4_SERVER_DIR names a directory of its state.

namespace {

// A pretend server for the demo stand-in, and a client that keeps its ticket
// and trust files beside it.
struct DemoServer {
  // Has to be the first member: the initializer of `server` calls dir.file(), and members are
  // built in declaration order. They are destroyed in reverse, so the directory outlasts the
  // variables that point into it.
  standin::TempDir dir;
  ScopedEnv path{"PATH", DEMO_P4_DIR};
  // Names a directory that does not exist yet; the constructor body creates it before any `p4` can
  // run.
  ScopedEnv server{"DEMO_P4_SERVER_DIR", dir.file("server")};
  ScopedEnv lifetime;

  // Takes the users as lines of name:password. Without them no users file is written, and commands
  // then work with no login, as the trust test relies on. A lifetime of "0" makes tickets expire
  // at once.
  explicit DemoServer(std::optional<std::string> users,
                      std::optional<std::string> ticketLifetime = std::nullopt)
      : lifetime("DEMO_P4_TICKET_LIFETIME", std::move(ticketLifetime)) {
    // Must come before the users file is written, which lies inside this directory.
    std::filesystem::create_directory(dir.file("server"));
    if (users) standin::writeFile(dir.file("server/users"), *users);
  }
  void presentFingerprint(std::string_view fingerprint) {
    // May be called again during a test; a different fingerprint then stands for a changed server
    // key.
    standin::writeFile(dir.file("server/fingerprint"), std::string(fingerprint) + "\n");
  }
  // Returns a new value on each call, so a test can change the user, host or password of its copy
  // without touching other clients. Copies still share the ticket and trust files.
  p4::Settings settings(std::string port = "perforce:1666") const {
    return {.port = std::move(port),
            .user = "ana",
            .ticketFile = dir.file("tickets"),
            .trustFile = dir.file("trust"),
            .isolated = true};
  }
};

const std::string kPassword = "Right-Horse-42";

// Uses an ordinary command to find out what the client lacks. A failure with no known need is
// reported as a test failure here, since the `none` returned would otherwise read as success. The
// check is not a fatal one because those work only in functions returning void.
SignInNeed needOfFiles(const p4::P4& client) {
  p4::RunResult run = client.Run({"files", "//depot/main/README"});
  if (!run.failed()) return SignInNeed::none;
  const SignInNeed need = p4::SignInNeedOf(run);
  EXPECT_NE(need, SignInNeed::none) << "failed for another reason: " << run.err.text();
  return need;
}

TEST(Login, throughTheDemo) {
  // The steps below build on each other's state in the ticket file and the server directory, so
  // their order matters.
  DemoServer server("ana:" + kPassword + "\nbo:other\n");
  const p4::P4 client(server.settings());
  EXPECT_EQ(needOfFiles(client), SignInNeed::login);
  p4::LoginStatusResult before = p4::LoginStatus(client);
  EXPECT_FALSE(before.loggedIn);
  EXPECT_FALSE(before.failed()) << before.err.text();

  p4::LoginResult wrong = p4::Login(client, "wrong-password");
  EXPECT_TRUE(wrong.failed());
  EXPECT_EQ(p4::SignInNeedOf(wrong.err, wrong.messages), SignInNeed::login);
  // A refused login must leave no ticket file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(server.dir.file("tickets")));

  p4::LoginResult right = p4::Login(client, kPassword);
  ASSERT_FALSE(right.failed()) << right.err.text();
  ASSERT_EQ(right.messages.size(), 1u);
  EXPECT_EQ(p4::MessageOf(right.messages[0])->text, "User ana logged in.");
  const std::optional<std::string> tickets = standin::readFile(server.dir.file("tickets"));
  ASSERT_TRUE(tickets);
  // rfind() with position 0 is a test for a prefix: it matches at the very start or not at all.
  EXPECT_EQ(tickets->rfind("perforce:1666=ana:", 0), 0u) << *tickets;
  EXPECT_EQ(tickets->find(kPassword), std::string::npos);

  p4::LoginStatusResult after = p4::LoginStatus(client);
  EXPECT_TRUE(after.loggedIn) << after.err.text();
  EXPECT_EQ(after.user, "ana");
  ASSERT_TRUE(after.timeLeft);
  // The default lifetime is 12 hours. The upper bound includes 12 itself, as no full second may
  // have passed, and the lower one allows for a slow run.
  EXPECT_GT(*after.timeLeft, std::chrono::hours(11));
  EXPECT_LE(*after.timeLeft, std::chrono::hours(12));
  EXPECT_EQ(needOfFiles(client), SignInNeed::none);
  // The ticket is the user's: another user of the same ticket file has none.
  p4::Settings other = server.settings();
  other.user = "bo";
  EXPECT_EQ(needOfFiles(p4::P4(other)), SignInNeed::login);

  p4::LogoutResult out = p4::Logout(client);
  EXPECT_FALSE(out.failed()) << out.err.text();
  EXPECT_FALSE(p4::LoginStatus(client).loggedIn);
  EXPECT_EQ(needOfFiles(client), SignInNeed::login);
}

TEST(Login, printedTicketThroughTheDemoServesAsPassword) {
  DemoServer server("ana:" + kPassword + "\n");
  const p4::P4 client(server.settings());
  p4::LoginResult login = p4::Login(client, kPassword, {.printTicket = true});
  ASSERT_FALSE(login.failed()) << login.err.text();
  EXPECT_EQ(login.ticket.size(), 32u) << login.ticket;
  // The ticket exists on the server but not in the client's file, which is why the same client
  // still needs a login on the next line.
  EXPECT_FALSE(std::filesystem::exists(server.dir.file("tickets"))) << "-p stores no ticket";
  EXPECT_EQ(needOfFiles(client), SignInNeed::login);

  p4::Settings withTicket = server.settings();
  withTicket.password = login.ticket;
  EXPECT_EQ(needOfFiles(p4::P4(withTicket)), SignInNeed::none);
  EXPECT_TRUE(p4::LoginStatus(p4::P4(withTicket)).loggedIn);
  // Tickets only: the password itself in P4PASSWD is refused.
  withTicket.password = kPassword;
  // The same password was accepted by Login() above, so it is refused for where it is given, not
  // for being wrong.
  EXPECT_EQ(needOfFiles(p4::P4(withTicket)), SignInNeed::login);
  // Logged out on every host, the ticket no longer serves.
  withTicket.password = login.ticket;
  // The ticket stays in these settings, so the need for a login afterwards shows that the server
  // itself no longer accepts it.
  EXPECT_FALSE(p4::Logout(p4::P4(withTicket), {.allHosts = true}).failed());
  EXPECT_EQ(needOfFiles(p4::P4(withTicket)), SignInNeed::login);
}

TEST(Login, expiredTicketThroughTheDemoNeedsLogin) {
  DemoServer server("ana:" + kPassword + "\n", "0");
  const p4::P4 client(server.settings());
  p4::LoginResult login = p4::Login(client, kPassword);
  // The login succeeds although its ticket is already worthless; the expiry shows up in the next
  // command.
  ASSERT_FALSE(login.failed()) << login.err.text();
  p4::RunResult run = client.Run({"files", "//depot/main/README"});
  EXPECT_TRUE(run.failed());
  EXPECT_EQ(p4::SignInNeedOf(run), SignInNeed::login);
  // Guards both the optional and the call to back(), which is undefined on an empty list.
  ASSERT_TRUE(run.results && !run.results->empty());
  EXPECT_EQ(p4::MessageOf(run.results->back())->text,
            "Your session has expired, please login again.\n");
  p4::LoginStatusResult status = p4::LoginStatus(client);
  EXPECT_FALSE(status.loggedIn);
  EXPECT_FALSE(status.failed()) << status.err.text();
}

// The server's tickets, one line each.
std::vector<std::string> serverTickets(const DemoServer& server) {
  std::vector<std::string> lines;
  // A missing file reads as empty text and so as no tickets.
  const std::string text = standin::readFile(server.dir.file("server/tickets")).value_or("");
  for (std::size_t at = 0; at < text.size();) {
    // For "a\nb" the first pass takes "a" and moves to 2. The second finds no line feed, and
    // substr() cuts the oversized length to what is left, "b".
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    // Without this case npos + 1 would wrap round to 0 and the loop would start over without end.
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The demo's server keeps one ticket per user and host: logging in again
// extends the ticket held, and expired tickets are dropped.
TEST(Login, theDemoKeepsOneTicketPerUserAndHost) {
  struct Case {
    const char* name;
    std::optional<std::string> lifetime;
    std::size_t kept;      // the tickets the server holds after the logins
    bool sameTicketAgain;  // a second login on a host gives the ticket held
  } cases[] = {
      // ana on two hosts and on every host, bo on one.
      {"valid tickets", std::nullopt, 4, true},
      // Each login drops the others' expired tickets: only the last stays.
      {"tickets that expire at once", "0", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoServer server("ana:" + kPassword + "\nbo:other\n", c.lifetime);
    p4::Settings ana = server.settings();
    // A named host keeps this ticket apart from those for "build-host" and for all hosts: three
    // for ana, and one for bo makes the 4 expected after twelve logins.
    ana.host = "ana-laptop";
    p4::Settings bo = server.settings();
    bo.user = "bo";
    std::string first;
    for (int round = 0; round < 3; ++round) {
      p4::LoginResult login = p4::Login(p4::P4(ana), kPassword, {.printTicket = true});
      ASSERT_FALSE(login.failed()) << login.err.text();
      if (round == 0) first = login.ticket;
      // Trivially true in round 0, where `first` was just set. Later rounds must repeat that
      // ticket if it is still valid and must differ from it if it has expired.
      EXPECT_EQ(login.ticket == first, round == 0 || c.sameTicketAgain);
      EXPECT_FALSE(p4::Login(p4::P4(ana), kPassword, {.host = "build-host"}).failed());
      EXPECT_FALSE(p4::Login(p4::P4(ana), kPassword, {.allHosts = true}).failed());
      // Has to be the last login of the round: with tickets that expire at once, this is the one
      // left on the server. It does not print the ticket, so it is stored in the file that the
      // final check reads.
      EXPECT_FALSE(p4::Login(p4::P4(bo), "other").failed());
    }
    EXPECT_EQ(serverTickets(server).size(), c.kept);
    // The lifetime in the table is either absent or "0", so its presence alone means that bo's
    // ticket has expired.
    EXPECT_EQ(needOfFiles(p4::P4(bo)), c.lifetime ? SignInNeed::login : SignInNeed::none);
  }
}

TEST(Trust, throughTheDemo) {
  const std::string first = kFingerprint;
  const std::string second = "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67";
  // With no users set up, trust is the one thing that can stop a command in this test.
  DemoServer server(std::nullopt);
  server.presentFingerprint(first);
  const p4::P4 client(server.settings("ssl:perforce:1666"));
  // Asks `p4` again on each call and returns the whole list, so the comparisons also show that a
  // replaced fingerprint is gone and not merely joined by the new one.
  auto listed = [&] {
    p4::TrustResult list = p4::TrustList(client);
    EXPECT_FALSE(list.failed()) << list.err.text();
    std::vector<std::string> fingerprints;
    for (const p4::TrustedFingerprint& f : list.fingerprints) fingerprints.push_back(f.fingerprint);
    return fingerprints;
  };

  // Unknown: every run fails for want of trust, and nothing trusts it unasked.
  EXPECT_EQ(needOfFiles(client), SignInNeed::trust);
  p4::LoginStatusResult status = p4::LoginStatus(client);
  // Unlike a missing ticket, missing trust makes the status itself fail, since the server could
  // not be asked.
  EXPECT_TRUE(status.failed());
  EXPECT_EQ(p4::SignInNeedOf(status.err, status.messages), SignInNeed::trust);
  EXPECT_EQ(listed(), std::vector<std::string>{});

  // Installed.
  p4::TrustResult installed = p4::TrustInstall(client, first);
  EXPECT_FALSE(installed.failed()) << installed.err.text();
  EXPECT_EQ(listed(), std::vector<std::string>{first});
  p4::TrustResult list = p4::TrustList(client);
  ASSERT_EQ(list.fingerprints.size(), 1u);
  // The address is listed without the "ssl:" of the client's port.
  EXPECT_EQ(list.fingerprints[0].address, "perforce:1666");
  EXPECT_EQ(needOfFiles(client), SignInNeed::none);

  // The server's key changed: a run fails for want of trust; installing the
  // new fingerprint replaces the old one only when forced.
  server.presentFingerprint(second);
  EXPECT_EQ(needOfFiles(client), SignInNeed::trust);
  EXPECT_TRUE(p4::TrustInstall(client, second).failed());
  // The refused installation must leave the old fingerprint in place, so the list is compared and
  // not just the result.
  EXPECT_EQ(listed(), std::vector<std::string>{first});
  EXPECT_FALSE(p4::TrustInstall(client, second, {.force = true}).failed());
  EXPECT_EQ(listed(), std::vector<std::string>{second});
  EXPECT_EQ(needOfFiles(client), SignInNeed::none);

  // Deleted: unknown again.
  EXPECT_FALSE(p4::TrustDelete(client).failed());
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_EQ(needOfFiles(client), SignInNeed::trust);

  // Asked for by name, whatever is presented is trusted; a changed key
  // only with force.
  EXPECT_FALSE(p4::TrustPresentedFingerprint(client).failed());
  // No force was needed, although the key differs from the first one trusted, because the deletion
  // left nothing to replace.
  EXPECT_EQ(listed(), std::vector<std::string>{second});
  // Going back to the first key is again a change, as the second is now the trusted one.
  server.presentFingerprint(first);
  EXPECT_TRUE(p4::TrustPresentedFingerprint(client).failed());
  EXPECT_EQ(listed(), std::vector<std::string>{second});
  EXPECT_FALSE(p4::TrustPresentedFingerprint(client, {.force = true}).failed());
  EXPECT_EQ(listed(), std::vector<std::string>{first});
  EXPECT_EQ(needOfFiles(client), SignInNeed::none);
}

}  // namespace
