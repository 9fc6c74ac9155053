#include "launch.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "descriptor.h"
#include "environment.h"
#include "pump.h"
#include "spawn.h"
#include "status_text.h"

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

// Standard input: a pipe the parent feeds with `input`, or /dev/null
// without one.
Error openInput(const std::string* input, Streams& streams) {
  if (input == nullptr) {
    streams.childInput.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!streams.childInput.isOpen()) return errorWithErrno("open /dev/null", errno);
    if (int e = moveAboveStandard(streams.childInput)) return errorWithErrno("open /dev/null", e);
    return Error();
  }
  Pipe inputPipe;
  if (int e = makePipe(inputPipe)) return errorWithErrno("pipe2", e);
  // Only the parent's end is non-blocking: the flag belongs to one end.
  if (::fcntl(inputPipe.write.get(), F_SETFL, O_NONBLOCK) != 0)
    return errorWithErrno("fcntl", errno);
  enlargePipe(inputPipe.write.get());
  streams.childInput = std::move(inputPipe.read);
  streams.parent.input = std::move(inputPipe.write);
  streams.parent.unwritten = *input;
  return Error();
}

// Standard output and standard error: a pipe each.
Error openOutputs(Streams& streams) {
  Pipe outPipe, errPipe;
  if (int e = makePipe(outPipe)) return errorWithErrno("pipe2", e);
  if (int e = makePipe(errPipe)) return errorWithErrno("pipe2", e);
  // A larger pipe lets the child write in long runs between our reads,
  // which makes capturing large outputs several times faster.
  enlargePipe(outPipe.read.get());
  streams.childOut = std::move(outPipe.write);
  streams.childErr = std::move(errPipe.write);
  streams.parent.out = std::move(outPipe.read);
  streams.parent.err = std::move(errPipe.read);
  return Error();
}

// The outcome of a pumped child: how it ended, else the pipes' failure.
// After a stop, what was known when the stop came stands and the child is
// ended; how the stop ends it does not count.
LaunchOutcome settle(const PumpOutcome& pumped, ParentEnds& ends, Child& child) {
  if (pumped.stop != StopCause::none) {
    Error before = child.reaped() ? child.ending() : Error();
    ends.closeAll();
    child.terminate();
    return {before ? before : pumped.streamFailure, pumped.stop};
  }
  Error ended = child.ending();
  return {ended ? ended : pumped.streamFailure};
}

}  // namespace

Error launch(const std::vector<std::string>& argv, InputBuffer& out, InputBuffer& err) {
  return launch(argv, out, err, LaunchControl{}).err;
}

LaunchOutcome launch(const std::vector<std::string>& argv, InputBuffer& out, InputBuffer& err,
                     const LaunchControl& control) {
  if (control.stopToken.stop_requested()) return {Error(), StopCause::canceled};
  LookupResult found = lookPath(argv.front(), processSearchPath());
  if (found.err) return {found.err};
  const std::string startFailure = "fork/exec " + found.path;
  if (holdsZeroByte(argv)) return {errorWithErrno(startFailure, EINVAL)};

  Streams streams;
  if (Error failed = openInput(control.input, streams)) return {failed};
  if (Error failed = openOutputs(streams)) return {failed};
  SpawnResult spawned = spawnProcess(found.path, argv, currentEnvironment(), streams.childStdio());
  streams.closeChildEnds();
  if (spawned.errnum != 0) return {errorWithErrno(startFailure, spawned.errnum)};

  Child child(spawned.pid);
  try {
    return settle(pump(streams.parent, child, out, err, control), streams.parent, child);
  } catch (...) {
    // Out of memory, or a consumer that threw: stop reading (the child
    // then sees a broken pipe) and end and reap it before passing it on.
    streams.parent.closeAll();
    child.terminate();
    throw;
  }
}

}  // namespace p4::detail
