// SPDX-License-Identifier: MIT
// The demo stand-in's depot: its file revisions and changes, and how file
// arguments name them.
#ifndef DEPOTDUMP_DEMO_DEPOT_H
#define DEPOTDUMP_DEMO_DEPOT_H

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"
#include "session.h"

namespace demo {

struct Revision {
  std::string_view depotFile;
  int rev;
  int change;
  std::string_view action;
  std::string_view type;
  int size;
};

struct Change {
  int number;
  std::string_view user;
  std::string_view client;
  std::string_view time;
  std::string_view desc;
};

// Every revision, in the order they were submitted.
std::span<const Revision> revisions();

// Every change, newest first, as `changes` lists them.
std::span<const Change> changes();

const Change* findChange(int number);

// A file argument: a path pattern in depot syntax and an optional limit.
struct FileArgument {
  std::string given;
  std::string pattern;
  int maxRev = 0;     // #N: revisions up to N
  int maxChange = 0;  // @N: revisions submitted at or before change N
  bool valid = true;
};

FileArgument parseFileArgument(const Session& session, std::string_view given);

// Client syntax and local paths map onto the depot through the one view line
// //depot/... //CLIENT/... with the client root standing for //CLIENT.
std::string toDepotSyntax(const Session& session, std::string_view path);

// The file's path under the client root.
std::string localPath(const Session& session, std::string_view depotFile);

// "..." matches any run of characters, "*" any run without "/".
bool matches(std::string_view pattern, std::string_view path);

// Appends the records of one file revision.
using PerFile = void (*)(const Session&, const Revision&, Records&);

// Runs `perFile` on the head revision of every file that each argument
// names, in depot path order per argument; an argument that names none
// yields the warning "ARG - no such file(s).".
Records forEachFile(const Session& s, const std::vector<std::string_view>& args, PerFile perFile);

// The PerFile of one record per revision.
template <Record (*recordOf)(const Session&, const Revision&)>
void oneRecord(const Session& s, const Revision& r, Records& out) {
  out.push_back(recordOf(s, r));
}

std::string num(int n);

// The submit time of a change of the depot, in seconds since 1970.
std::string timeOf(int change);

}  // namespace demo

#endif  // DEPOTDUMP_DEMO_DEPOT_H
