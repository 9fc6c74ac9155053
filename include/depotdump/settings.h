// SPDX-License-Identifier: MIT
// settings.h: what a client passes to every `p4` it starts: Settings (the
// global options, the password, the ticket and trust files, the working
// directory, the executable), with its Configurables and its
// EnvironmentChanges.
#ifndef DEPOTDUMP_SETTINGS_H
#define DEPOTDUMP_SETTINGS_H

#include <depotdump/export.h>

#include <optional>
#include <string>
#include <vector>

namespace p4 {

// Changes to the environment of the `p4` a client starts, made to a copy of
// the process environment: each name in `unset` is removed, then each
// "NAME=VALUE" entry of `set` is set, replacing an entry of that name at its
// place or added at the end; a later entry of a name wins over an earlier
// one. The process environment itself never changes.
//
//     .environment = {.set = {"P4TICKETS=/srv/ana/tickets"}, .unset = {"P4CONFIG"}}
struct EnvironmentChanges {
  std::vector<std::string> set{};    // "NAME=VALUE", NAME not empty
  std::vector<std::string> unset{};  // names, not empty and without "="
};

// A configurable given to `p4` for its runs alone, as "-v NAME=VALUE": a
// network timeout such as {"net.maxwait", "60"} (a connection silent that
// long is given up), for example. Only configurables are passed so, never a
// bare debug level.
struct Configurable {
  std::string name{};   // letters, digits, "." and "_"; not empty
  std::string value{};  // anything but a line feed or a zero byte
};

// Client settings. An empty string means "not set": it adds nothing to the
// command line or the environment. No setting may hold a zero byte; a
// setting that does, or an environment change that is malformed, fails the
// run before anything starts with an error naming the setting (never its
// value).
struct Settings {
  std::string port{};            // passed as "-p" PORT
  std::string user{};            // passed as "-u" USER
  std::string client{};          // passed as "-c" CLIENT
  std::string host{};            // passed as "-H" HOST
  std::string charset{};         // passed as "-C" CHARSET
  std::string program{};         // passed as "-zprog=PROGRAM"
  std::string programVersion{};  // passed as "-zversion=PROGRAMVERSION"
  // How often `p4` retries a command whose connection timed out, passed as
  // "-r" RETRIES when set (0 included); a negative count is refused.
  std::optional<int> retries{};
  // Passed in their order as "-v" "NAME=VALUE" each, after the options
  // above. A name that is empty or holds anything but letters, digits, "."
  // and "_", or a value with a line feed or a zero byte, refuses the run,
  // naming the entry by its position (and a valid name), never its value.
  std::vector<Configurable> configurables{};
  // A password or ticket, passed only as P4PASSWD in `p4`'s environment,
  // never on its command line (which every local user can read) nor in an
  // error text; P4 has no accessor for it.
  std::string password{};
  // The ticket file and the trust file (of `ssl:` fingerprints) of this
  // client's `p4`, passed only as P4TICKETS and P4TRUST in its environment,
  // so that each client (a build agent per job, a test per temporary
  // directory) keeps tickets and fingerprints of its own. A relative path is
  // taken from `p4`'s working directory, as `p4` sees it. Unset, `p4` uses
  // its own ($HOME/.p4tickets, $HOME/.p4trust).
  std::string ticketFile{};
  std::string trustFile{};
  // Changes to `p4`'s environment alone, made before P4TICKETS, P4TRUST,
  // P4PASSWD and PWD are set from `ticketFile`, `trustFile`, `password` and
  // `workingDirectory`.
  EnvironmentChanges environment{};
  // Whether `p4` is kept from the machine's settings files, so that a run
  // sees only what the program gave it: its settings, its environment
  // changes and the environment it inherits. `p4` reads settings from a
  // P4CONFIG file (the file of that name in its working directory or the
  // nearest parent) and from the P4ENVIRO file ($HOME/.p4enviro by
  // default), and both win over environment variables: a stray
  // ~/.p4enviro would override the P4TICKETS a program set. When true,
  // P4CONFIG is removed from `p4`'s environment, so that no P4CONFIG file
  // is looked for, and P4ENVIRO is set to /dev/null, which holds no
  // settings and drops what `p4` writes to it (the charset it may record).
  // Both are changed before `environment`, so an entry there for either
  // name wins (an `unset` of P4ENVIRO lets `p4` use its default file).
  // Environment variables such as P4PORT are left as they are inherited:
  // remove those through `environment.unset`.
  bool isolated = false;
  // `p4`'s working directory and its PWD (a relative one is resolved from
  // the caller's directory to an absolute PWD); one that cannot be entered
  // fails the run with "chdir DIR: REASON" and starts nothing.
  std::string workingDirectory{};
  // Run instead of "p4", and `p4`'s argument 0: a name is looked up on the
  // search path of `p4`'s environment as "p4" is, a path with "/" is used as
  // it is, and relative paths and search path elements are taken from
  // `workingDirectory` when it is set, as `p4` would see them. On Windows
  // a name is looked for as NAME.exe and NAME.com in each ";"-separated
  // element of PATH (never in the current folder unless PATH names it), a
  // path (with "\", "/" or ":") as it is or with ".exe" or ".com" added,
  // and a batch file is refused (client.h says why).
  std::string executable{};
};

}  // namespace p4

#endif  // DEPOTDUMP_SETTINGS_H
