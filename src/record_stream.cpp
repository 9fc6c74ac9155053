// RecordStream: settle, decode detached, pass on.
#include "record_stream.h"

#include "decoder.h"

namespace p4::detail {
namespace {
// After a value longer than this the buffer's storage is given back, so that
// one large record does not leave the rest of the stream holding its size.
constexpr std::size_t largeValueBytes = std::size_t{4} << 20;
}  // namespace

bool RecordStream::pass(UnmarshalResult next) {
  if (std::optional<Error> end = recordsEnd(next)) {
    decodeError_ = std::move(*end);
    ended_ = true;
    return true;
  }
  return onRecord_(std::move(next.ret.asDict()));
}

bool RecordStream::take(InputBuffer& buffer) {
  while (!ended_ && extent_.settled(buffer.unreadView())) {
    extent_.reset();
    const std::size_t before = buffer.unreadLength();
    if (!pass(unmarshalDetached(buffer))) return false;
    if (before - buffer.unreadLength() > largeValueBytes) {
      InputBuffer rest(buffer.unreadView());
      buffer = std::move(rest);
    }
  }
  if (ended_) buffer = InputBuffer();
  return true;
}

bool RecordStream::finish(InputBuffer& buffer) {
  while (!ended_)
    if (!pass(unmarshalDetached(buffer))) return false;
  return true;
}

}  // namespace p4::detail
