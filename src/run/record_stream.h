// SPDX-License-Identifier: MIT
// record_stream.h: records out of a marshal stream that arrives piece by
// piece (internal).
#ifndef DEPOTDUMP_RECORD_STREAM_H
#define DEPOTDUMP_RECORD_STREAM_H

#include <depotdump/client.h>
#include <depotdump/error.h>
#include <depotdump/marshal.h>
#include <depotdump/outcome.h>
#include <depotdump/value.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "marshal/decoder.h"
#include "marshal/value_extent.h"

namespace p4::detail {

// What a top-level value decoded from the stream means for the records:
// std::nullopt when it is one (a Dict); otherwise the records end there, with
// this error: none at the stream's end (a stream cut where a field is due
// ends there, dropping the partial record) or at a none value, the decode
// error, or ErrParse for a value that is not a Dict.
inline std::optional<Error> recordsEnd(const Value& value, const Error& err) {
  if (err == EndOfStream) return Error();
  if (err) return err;
  if (value.isNone()) return Error();
  if (!value.isDict()) return ErrParse;
  return std::nullopt;
}
inline std::optional<Error> recordsEnd(const UnmarshalResult& next) {
  return recordsEnd(next.ret, next.retErr);
}

// Passes on the records of a stream in the order and with the outcome of
// decoding the whole in one pass, each as soon as the bytes that settle it are
// there, and each placed as `placement` says (never in the buffer's
// storage). The stream ends, for the records, at its first none, decode
// error or top-level value that is not a Dict (ErrParse).
class RecordStream {
 public:
  // Asked before each record is passed: true stops the stream there, with
  // that record not passed, as a callback returning false would.
  using StopCheck = std::function<bool()>;

  explicit RecordStream(const RecordCallback& onRecord, Placement placement = Placement::detached,
                        StopCheck stopBefore = {})
      : onRecord_(&onRecord), placement_(placement), stopBefore_(std::move(stopBefore)) {}
  // Keeps every record in `kept`, in stream order, instead of passing it on:
  // the stream never stops early.
  RecordStream(Results& kept, Placement placement) : kept_(&kept), placement_(placement) {}

  // Decodes and passes on every record that the unread bytes of `buffer`
  // settle, leaving the rest unread; once the records have ended, drops
  // whatever arrives. False when the callback asked to stop.
  bool take(InputBuffer& buffer);
  // The stream has ended: decodes the rest as Run does at the end of its
  // output, noting whether it ended inside a value. False when the callback
  // asked to stop.
  bool finish(InputBuffer& buffer);
  // After the callback asked to stop, once the stream has ended: decodes
  // the rest of `buffer` as finish does, without passing a record on, for
  // the facts alone (the gravest severity and its text, a decode error,
  // whether the stream ended inside a value).
  void noteRest(InputBuffer& buffer);
  // The first decode error other than EndOfStream, or none.
  const Error& decodeError() const noexcept { return decodeError_; }
  // What the records passed so far and the end of the stream say: whether
  // the stream ended inside a value (known once finish has run) and whether
  // the last record passed is that value, and the gravest severity among the
  // message records and the text of the first of them. The other members
  // are left as they are.
  void addFacts(Outcome& outcome) const;

 private:
  // Passes on (or keeps) next_, as decoded with the error `err`.
  bool pass(const Error& err);

  const RecordCallback* onRecord_ = nullptr;
  Results* kept_ = nullptr;
  Placement placement_;
  // The value being decoded, none between values.
  Value next_;
  StopCheck stopBefore_;
  // The value due reaches the end of the bytes at hand and is being scanned.
  bool scanning_ = false;
  ValueExtent extent_;
  bool ended_ = false;
  Error decodeError_;
  std::size_t passed_ = 0;
  bool cut_ = false;
  bool lastRecordCut_ = false;
  std::optional<Severity> gravest_;
  // The text of the first message of severity gravest_.
  std::string gravestText_;
  // Records are decoded for their facts alone, not passed on.
  bool notingOnly_ = false;
};

// Run's records out of a stream that arrives piece by piece: every record
// RecordStream passes, kept in stream order. The records are carved from
// shared chunks: no allocator call per record and no allocator overhead.
class RecordCollector {
 public:
  RecordCollector() : stream_(records_, Placement::inChunks) {}
  RecordCollector(const RecordCollector&) = delete;
  RecordCollector& operator=(const RecordCollector&) = delete;

  // As RecordStream::take, finish, decodeError and addFacts.
  void take(InputBuffer& buffer) { (void)stream_.take(buffer); }
  void finish(InputBuffer& buffer) { (void)stream_.finish(buffer); }
  const Error& decodeError() const noexcept { return stream_.decodeError(); }
  void addFacts(Outcome& outcome) const { stream_.addFacts(outcome); }
  // The records kept so far, taken out.
  Results release() noexcept { return std::move(records_); }

 private:
  Results records_;
  RecordStream stream_;
};

}  // namespace p4::detail

#endif
