// SPDX-License-Identifier: MIT
// RecordStream: settle, decode detached, pass on.
#include "record_stream.h"

#include <depotdump/records.h>

#include "values/value_access.h"

namespace p4::detail {
namespace {
// After a value longer than this the buffer's storage is given back, so that
// one large record does not leave the rest of the stream holding its size.
constexpr std::size_t kLargeValueBytes = std::size_t{4} << 20;
}  // namespace

bool RecordStream::pass(const Error& err) {
  if (std::optional<Error> end = recordsEnd(next_, err)) {
    decodeError_ = std::move(*end);
    ended_ = true;
    next_ = Value();
    return true;
  }
  // The Dict's block taken over: no Value is moved or destroyed per record.
  Dict record;
  ValueAccess::block(record) = ValueAccess::block(next_);
  ValueAccess::setNone(next_);
  if (!notingOnly_ && stopBefore_ && stopBefore_()) return false;
  if (std::optional<Message> message = MessageOf(record))
    if (!gravest_ || message->severity > *gravest_) {
      gravest_ = message->severity;
      gravestText_.assign(message->text);
    }
  if (notingOnly_) return true;
  ++passed_;
  if (kept_ != nullptr) {
    kept_->push_back(std::move(record));
    return true;
  }
  return (*onRecord_)(std::move(record));
}

bool RecordStream::take(InputBuffer& buffer) {
  Error err;
  while (!ended_) {
    const std::size_t before = buffer.unreadLength();
    // Most values end well before the bytes at hand do, and decoding them
    // settles them without a scan of their extent.
    if (scanning_ || !unmarshalBeforeEndInto(buffer, placement_, next_, err)) {
      // The value reaches the end of the bytes at hand: only its extent
      // tells whether they hold it whole. The scan resumes with the next
      // bytes, so a value arriving in many pieces is scanned once in all.
      scanning_ = true;
      if (!extent_.settled(buffer.unreadView())) break;
      extent_.reset();
      scanning_ = false;
      err = unmarshalInto(buffer, placement_, next_);
    }
    if (!pass(err)) return false;
    if (before - buffer.unreadLength() > kLargeValueBytes) {
      InputBuffer rest(buffer.unreadView());
      buffer = std::move(rest);
    }
  }
  if (ended_) buffer = InputBuffer();
  return true;
}

bool RecordStream::finish(InputBuffer& buffer) {
  // Whole values first, so that only a value cut short can remain.
  if (!take(buffer)) return false;
  // take leaves unread only the start of a value that the bytes do not
  // settle: the stream ends inside it.
  cut_ = !ended_ && buffer.unreadLength() > 0;
  const std::size_t passedBefore = passed_;
  bool goOn = true;
  while (!ended_ && goOn) goOn = pass(unmarshalInto(buffer, placement_, next_));
  lastRecordCut_ = cut_ && passed_ > passedBefore;
  return goOn;
}

void RecordStream::noteRest(InputBuffer& buffer) {
  notingOnly_ = true;
  (void)finish(buffer);
}

void RecordStream::addFacts(Outcome& outcome) const {
  outcome.outputCut = cut_;
  outcome.lastRecordCut = lastRecordCut_;
  outcome.gravestSeverity = gravest_;
  outcome.gravestText = gravestText_;
}

}  // namespace p4::detail
