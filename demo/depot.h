// SPDX-License-Identifier: MIT
// The demo stand-in's depot: its file revisions, changes, labels and
// clients, and how paths name its files.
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

// A label of the depot: the revisions of the files of its view as of its
// change.
struct Label {
  std::string_view name;
  std::string_view view;
  int change;
};

const Label* findLabel(std::string_view name);

// The clients of the demo: the session's, and those of the depot's changes.
// Every one has synced every file at its head revision.
std::span<const std::string_view> otherClients();
bool isClient(const Session& session, std::string_view name);

// Client syntax and local paths map onto the depot through the one view line
// //depot/... //CLIENT/... with the client root standing for //CLIENT.
std::string toDepotSyntax(const Session& session, std::string_view path);

// The file's path under the client root.
std::string localPath(const Session& session, std::string_view depotFile);

// "..." matches any run of characters, "*" any run without "/".
bool matches(std::string_view pattern, std::string_view path);

std::string num(int n);

// The submit time of a change of the depot, in seconds since 1970.
std::string timeOf(int change);

}  // namespace demo

#endif  // DEPOTDUMP_DEMO_DEPOT_H
