// How many decoding tools run at once: at most one per processor core the
// service may use. More would only share the same cores while multiplying
// the memory in use.
#pragma once

#include <cstddef>
#include <functional>

namespace kelvo::media {

// The number of slots: the logical cores this process may use.
std::size_t decode_slot_count();

// One slot, held for the life of the object.
class DecodeSlot {
 public:
  // Waits for a free slot, asking `cancelled` (when given) every 0.15 s;
  // throws Cancelled when it answers true first.
  explicit DecodeSlot(const std::function<bool()>& cancelled);
  ~DecodeSlot();
  DecodeSlot(const DecodeSlot&) = delete;
  DecodeSlot& operator=(const DecodeSlot&) = delete;
};

}  // namespace kelvo::media
