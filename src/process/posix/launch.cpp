// SPDX-License-Identifier: MIT
#include "process/launch.h"

#include <fcntl.h>

#include <cerrno>
#include <span>
#include <string_view>
#include <utility>

#include "child.h"
#include "common/zero_byte.h"
#include "descriptor.h"
#include "environment_block.h"
#include "process/environment.h"
#include "process/settle.h"
#include "pump.h"
#include "search_path.h"
#include "spawn.h"
#include "status_text.h"
#include "working_directory.h"

namespace p4::detail {
namespace {

// The child's ends of its standard streams until it is started, and the
// parent's ends of their pipes.
struct Streams {
  Descriptor childInput;
  Descriptor childOut;
  Descriptor childErr;
  ParentEnds parent;

  ChildStdio childStdio() const noexcept {
    return {childInput.get(), childOut.get(), childErr.get()};
  }
  void closeChildEnds() noexcept {
    childInput.reset();
    childOut.reset();
    childErr.reset();
  }
};

// The bytes to feed the child: `input` or the lines of the file arguments.
InputFeed feedFor(const LaunchControl& control) {
  if (control.input) return InputFeed(*control.input);
  return InputFeed(control.fileArguments->cursor());
}

// Standard input: a pipe the parent feeds, or /dev/null with nothing to
// feed.
Error openInput(const LaunchControl& control, Streams& streams) {
  if (control.input == nullptr && control.fileArguments == nullptr) {
    streams.childInput.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!streams.childInput.isOpen())
      return errorWithErrno(ErrorKind::notStarted, "open /dev/null", errno);
    if (int e = moveAboveStandard(streams.childInput))
      return errorWithErrno(ErrorKind::notStarted, "open /dev/null", e);
    return Error();
  }
  Pipe inputPipe;
  if (int e = makePipe(inputPipe)) return errorWithErrno(ErrorKind::notStarted, "pipe2", e);
  // Only the parent's end is non-blocking: the flag belongs to one end.
  if (::fcntl(inputPipe.write.get(), F_SETFL, O_NONBLOCK) != 0)
    return errorWithErrno(ErrorKind::notStarted, "fcntl", errno);
  enlargePipe(inputPipe.write.get());
  streams.childInput = std::move(inputPipe.read);
  streams.parent.input = std::move(inputPipe.write);
  streams.parent.feed = feedFor(control);
  return Error();
}

// Standard output and standard error: a pipe each.
Error openOutputs(Streams& streams) {
  Pipe outPipe, errPipe;
  if (int e = makePipe(outPipe)) return errorWithErrno(ErrorKind::notStarted, "pipe2", e);
  if (int e = makePipe(errPipe)) return errorWithErrno(ErrorKind::notStarted, "pipe2", e);
  // A larger pipe lets the child write in long runs between our reads,
  // which makes capturing large outputs several times faster.
  enlargePipe(outPipe.read.get());
  streams.childOut = std::move(outPipe.write);
  streams.childErr = std::move(errPipe.write);
  streams.parent.out = std::move(outPipe.read);
  streams.parent.err = std::move(errPipe.read);
  return Error();
}

// The program to start: a path with "/" as it is, else the name looked up
// on the child's search path, relative candidates from its directory.
LookupResult findProgram(const std::string& program, std::span<const std::string_view> environment,
                         const WorkingDirectory& dir) {
  if (program.find('/') != std::string::npos) return {program, Error()};
  return lookPath(program, variableValue(environment, "PATH"),
                  dir.fd.isOpen() ? dir.fd.get() : AT_FDCWD);
}

// The entries the child gets: views of the process's own, or, when the
// set-up changes them, of `changed`, which then holds them. Only a change
// makes strings of the entries.
std::vector<std::string_view> childEntries(const ChildSetup& setup, const WorkingDirectory& dir,
                                           std::vector<std::string>& changed) {
  std::vector<std::string_view> inherited = currentEnvironment();
  const EnvironmentChanges& changes = setup.environment;
  const bool entersDirectory = !setup.workingDirectory.empty();
  if (changes.set.empty() && changes.unset.empty() && !entersDirectory) return inherited;
  changed = changedEnvironment({inherited.begin(), inherited.end()}, changes);
  if (entersDirectory) setVariable(changed, "PWD=" + dir.pwd);
  return {changed.begin(), changed.end()};
}

}  // namespace

LaunchOutcome launch(const std::vector<std::string>& argv, const ChildSetup& setup,
                     InputBuffer& out, InputBuffer& err, const LaunchControl& control) {
  if (control.stopToken.stop_requested()) return {Error(), StopCause::canceled};
  WorkingDirectory dir;
  if (!setup.workingDirectory.empty()) {
    dir = openWorkingDirectory(setup.workingDirectory);
    if (dir.err) return {dir.err};
  }
  std::vector<std::string> changed;
  const std::vector<std::string_view> environment = childEntries(setup, dir, changed);
  const EnvironmentBlock childEnvironment(environment);
  LookupResult found = findProgram(argv.front(), environment, dir);
  if (found.err) return {found.err};
  const std::string startFailure = "fork/exec " + found.path;
  if (anyHoldsZeroByte(argv)) return {errorWithErrno(ErrorKind::notStarted, startFailure, EINVAL)};

  Streams streams;
  if (Error failed = openInput(control, streams)) return {failed};
  if (Error failed = openOutputs(streams)) return {failed};
  SpawnResult spawned =
      spawnProcess(found.path, argv, childEnvironment, streams.childStdio(), dir.fd.get());
  streams.closeChildEnds();
  if (spawned.errnum != 0) {
    if (Error entering = enteringFailure(dir)) return {entering};
    return {errorWithErrno(ErrorKind::notStarted, startFailure, spawned.errnum)};
  }
  dir.fd.reset();

  Child child(spawned.pid);
  try {
    return settle(pump(streams.parent, child, out, err, control), streams.parent, child);
  } catch (...) {
    // Out of memory, or a consumer that threw: stop reading (the child
    // then sees a broken pipe) and end and reap it before passing it on.
    streams.parent.closeAll();
    child.terminate();
    if (control.factsWhenThrown) setFacts(*control.factsWhenThrown, child, Error());
    throw;
  }
}

}  // namespace p4::detail
