#include "libretro/screen.h"

#include <vector>

#include "common/state_stream.h"

namespace vesk {

void LibretroScreen::frame_ended() {
  if (renderer) renderer->frame_ready();
}

void LibretroScreen::wait_while_pending() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !pending_; });
}

void LibretroScreen::texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  wait_while_pending();
  // The texture cache is called with the screen's mutex released.
  if (renderer) renderer->invalidate(bank, x, y, width, height);
}

void LibretroScreen::wait_idle() { wait_while_pending(); }

void LibretroScreen::textures_reset() {
  wait_while_pending();
  if (renderer) {
    renderer->drop_bank(0);
    renderer->drop_bank(1);
  }
}

void LibretroScreen::set_pending() {
  std::lock_guard lock(mutex_);
  pending_ = true;
}

void LibretroScreen::clear_pending() {
  {
    std::lock_guard lock(mutex_);
    pending_ = false;
  }
  idle_.notify_all();
}

bool LibretroScreen::pending() {
  std::lock_guard lock(mutex_);
  return pending_;
}

bool LibretroScreen::save(StateStream& stream) {
  std::vector<uint8_t> pictures(size_t{kPictures} * kPictureBytes, 0);
  std::array<uint32_t, 4> values{};
  if (renderer) {
    renderer->finish_list();  // the last list's pictures complete before they are saved
    renderer->save_pictures(pictures.data());
    values = renderer->kept_values();
  }
  bool ok = true;
  for (uint32_t k = 0; k < kPictures; ++k)
    ok = stream.write_item(pictures.data() + size_t{k} * kPictureBytes, kPictureBytes) && ok;
  for (uint32_t value : values) ok = stream.write_value(value) && ok;
  return ok;
}

bool LibretroScreen::read_items(StateStream& stream, std::vector<uint8_t>& pictures,
                                std::array<uint32_t, 4>& values) {
  pictures.assign(size_t{kPictures} * kPictureBytes, 0);
  for (uint32_t k = 0; k < kPictures; ++k)
    if (!stream.read_item(pictures.data() + size_t{k} * kPictureBytes, kPictureBytes)) return false;
  for (uint32_t& value : values)
    if (!stream.read_value(value)) return false;
  return true;
}

bool LibretroScreen::check(StateStream& stream) {
  std::vector<uint8_t> pictures;
  std::array<uint32_t, 4> values{};
  return read_items(stream, pictures, values);
}

bool LibretroScreen::load(StateStream& stream) {
  std::vector<uint8_t> pictures;
  std::array<uint32_t, 4> values{};
  if (!read_items(stream, pictures, values)) return false;  // nothing changed
  if (renderer) {
    renderer->load_pictures(pictures.data());
    renderer->forget_pending_list();
    renderer->set_kept_values(values);
    renderer->drop_bank(0);
    renderer->drop_bank(1);
  }
  return true;
}

}  // namespace vesk
