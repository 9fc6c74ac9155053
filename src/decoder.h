// decoder.h: the decoder's internal entry points.
#ifndef DEPOTDUMP_DECODER_H
#define DEPOTDUMP_DECODER_H

#include <depotdump/p4.h>

namespace p4::detail {

// Unmarshal, but every container decoded gets storage of its own: none is
// placed in the buffer's storage or in a chunk shared with other values, so
// a value kept holds nothing else alive.
UnmarshalResult unmarshalDetached(InputBuffer& buffer);

}  // namespace p4::detail

#endif
