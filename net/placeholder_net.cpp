/*
 * Saves and restores only the board time, as a little-endian 64-bit value at the start of the
 * image.
 */
#include "net/placeholder_net.h"

#include "common/byte_order.h"

namespace vesk {

// ---- Network board ----

void PlaceholderNet::save_image(std::span<uint8_t, kImageBytes> image) const { store_le64(&image[0], time_); }

void PlaceholderNet::load_image(std::span<const uint8_t, kImageBytes> image) { time_ = load_le64(&image[0]); }

}  // namespace vesk
