// SPDX-License-Identifier: MIT
// The families of the demo stand-in's commands, each in a file of its own;
// commandTable() (command.cpp) lists their commands in this order.
#ifndef DEPOTDUMP_DEMO_FAMILIES_H
#define DEPOTDUMP_DEMO_FAMILIES_H

#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace demo {

std::vector<Command> infoCommands();    // info.cpp: info
std::vector<Command> fileCommands();    // files.cpp: files, fstat
std::vector<Command> changeCommands();  // changes.cpp: changes, describe
std::vector<Command> printCommands();   // print.cpp: print
std::vector<Command> whereCommands();   // where.cpp: where
// The view of every client of the demo (where.cpp), as its form's View
// lines: the whole depot, with an exclusion, a renamed directory, an
// overlay, a ditto, an excluded suffix and a rename by positional
// specifier, none of which touches a file of the depot.
std::vector<std::string> clientView(std::string_view client);
std::vector<Command> formCommands();    // forms.cpp: change, client, label, branch, user, job
std::vector<Command> signInCommands();  // signin.cpp: login, logout
std::vector<Command> trustCommands();   // trust.cpp: trust
std::vector<Command> helpCommands();    // help.cpp: help

}  // namespace demo

#endif  // DEPOTDUMP_DEMO_FAMILIES_H
