// SPDX-License-Identifier: MIT
// decoder.h: the decoder's internal entry points.
#ifndef DEPOTDUMP_DECODER_H
#define DEPOTDUMP_DECODER_H

#include <depotdump/marshal.h>

#include <optional>

namespace p4::detail {

// Where the decoder places the containers it decodes.
enum class Placement {
  // As Unmarshal: in the buffer's consumed storage, in shared chunks for a
  // large buffer, else in allocations of their own.
  inBuffer,
  // In the buffer's shared chunks (or allocations of their own for large
  // blocks), never in its storage, so that the buffer may be refilled or
  // replaced while they live. A chunk lives as long as the last container
  // in it.
  inChunks,
  // Each in storage of its own, so that a value kept holds nothing else
  // alive.
  detached,
};

// Unmarshal with the given placement, the value decoded into `out`, which
// holds none, and the error returned.
Error unmarshalInto(InputBuffer& buffer, Placement placement, Value& out);
// Unmarshal with the given placement.
UnmarshalResult unmarshalPlaced(InputBuffer& buffer, Placement placement);
// unmarshalPlaced (but not in the buffer) of a value that the unread bytes
// hold whole and that ends before their end. When decoding reaches the end
// of the unread bytes (which may or may not settle the value), the buffer is
// left as it was and the result is empty.
std::optional<UnmarshalResult> unmarshalBeforeEnd(InputBuffer& buffer, Placement placement);
// The same into `out` (holding none) and `err`: false, with both left empty,
// where unmarshalBeforeEnd gives no result.
bool unmarshalBeforeEndInto(InputBuffer& buffer, Placement placement, Value& out, Error& err);

}  // namespace p4::detail

#endif
