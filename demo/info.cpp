// SPDX-License-Identifier: MIT
// `info`: what the client was given and the (pretend) server.
#include "families.h"
#include "platform.h"

namespace demo {

namespace {

std::string machineName() { return hostName(); }

// Reports what the client was given: its directory, host, charset and
// program as well as the connection settings.
Records runInfo(const Session& s, const Invocation&) {
  const std::string here = currentDirectory();
  Record info = stat()
                    .add("userName", s.user)
                    .add("clientName", s.client)
                    .add("clientRoot", s.clientRoot())
                    .add("clientCwd", here)
                    .add("clientHost", s.host.value_or(machineName()));
  if (s.charset) info.add("charset", *s.charset);
  if (s.program) info.add("clientProgram", *s.program);
  info.add("serverAddress", s.port)
      .add("serverRoot", "/demo/depot")
      .add("serverDate", "2023/11/18 12:00:00 +0000 UTC")
      .add("serverVersion", "DEMO-STANDIN/1.0 (a stand-in built with depotdump; no real server)")
      .add("serverLicense", "none")
      .add("caseHandling", "sensitive");
  return {info};
}

}  // namespace

std::vector<Command> infoCommands() {
  return {{.name = "info",
           .usage = "info",
           .summary = "the (pretend) client and server",
           .maxOperands = 0,
           .run = runInfo}};
}

}  // namespace demo
