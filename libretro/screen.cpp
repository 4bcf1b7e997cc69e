/*
 * Keeps the board thread's texture work from running while the frontend's thread draws, and moves
 * the screen's five pictures and four kept values into and out of save states. The frontend's
 * thread sets pending while it draws. Texture writes, resets and wait_idle wait on the condition
 * variable until pending clears, then call the renderer unlocked. A save or load on the board
 * thread sits between begin_state_job and end_state_job, and carried_ holds the pictures in
 * between.
 */
#include "libretro/screen.h"

#include <vector>

#include "common/log.h"
#include "common/state_stream.h"
#include "hikaru/renderer/renderer.h"

namespace vesk {

void LibretroScreen::frame_ended() {
  if (renderer) renderer->frame_ready();
}

void LibretroScreen::wait_while_pending() {
  std::unique_lock lock(mutex_);
  // The predicate is checked again on every wake, so a spurious wakeup, or pending set again
  // before this thread runs, keeps it waiting.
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
  // Notified after the lock is released, so the woken waiters need not at once block on the mutex
  // again; notify_all wakes every board-side caller that waits.
  idle_.notify_all();
}

bool LibretroScreen::pending() {
  std::lock_guard lock(mutex_);
  return pending_;
}

void LibretroScreen::begin_state_job(bool saving) {
  in_job_ = true;
  // A leftover from a job that never ended is dropped here, so a load can never apply another
  // job's pictures.
  carried_.reset();
  if (!saving) return;
  Carried taken;
  taken.pictures.assign(size_t{kPictures} * kPictureBytes, 0);
  if (renderer) {
    renderer->finish_list();  // the last list's pictures complete before they are saved
    renderer->save_pictures(taken.pictures.data());
    taken.values = renderer->kept_values();
  }
  carried_ = std::move(taken);
}

void LibretroScreen::end_state_job(bool loaded) {
  // Applied only when the whole state loaded and this screen's items were read in the job; a
  // failed load leaves the renderer untouched.
  if (loaded && loaded_in_job_ && carried_) apply(*carried_);
  in_job_ = false;
  loaded_in_job_ = false;
  carried_.reset();
}

bool LibretroScreen::save(StateStream& stream) {
  Carried taken;
  if (in_job_ && carried_) {
    // The pictures read by begin_state_job on the frontend's thread are used, because in a job
    // this runs on the board thread, away from the renderer's context.
    taken = std::move(*carried_);
    carried_.reset();
  } else {
    taken.pictures.assign(size_t{kPictures} * kPictureBytes, 0);
    if (renderer) {
      renderer->finish_list();  // the last list's pictures complete before they are saved
      renderer->save_pictures(taken.pictures.data());
      taken.values = renderer->kept_values();
    }
  }
  bool ok = true;
  // Every item is written even after one fails: the call comes before `&& ok`, so short-circuiting
  // never skips a write, and ok keeps any failure.
  for (uint32_t k = 0; k < kPictures; ++k)
    ok = stream.write_item(taken.pictures.data() + size_t{k} * kPictureBytes, kPictureBytes) && ok;
  for (uint32_t value : taken.values) ok = stream.write_value(value) && ok;
  return ok;
}

bool LibretroScreen::read_items(StateStream& stream, std::vector<uint8_t>& pictures,
                                std::array<uint32_t, 4>& values) {
  pictures.assign(size_t{kPictures} * kPictureBytes, 0);
  for (uint32_t k = 0; k < kPictures; ++k)
    if (!stream.read_item(pictures.data() + size_t{k} * kPictureBytes, kPictureBytes)) return false;
  for (uint32_t& value : values)
    if (!stream.read_value(value)) return false;
  // The picture values index the renderer's pictures: checked here, before
  // anything is taken, whether a renderer is there yet or not.
  if (!Renderer::counters_acceptable({values[0], int32_t(values[1]), int32_t(values[2]), values[3]})) {
    log_error("state: the screen's picture values are out of range (shown %d, next %d, frame ended %u)\n",
              int32_t(values[1]), int32_t(values[2]), values[3]);
    return false;
  }
  return true;
}

bool LibretroScreen::check(StateStream& stream) {
  std::vector<uint8_t> pictures;
  std::array<uint32_t, 4> values{};
  return read_items(stream, pictures, values);
}

bool LibretroScreen::load(StateStream& stream) {
  Carried loaded;
  if (!read_items(stream, loaded.pictures, loaded.values)) return false;  // nothing changed
  if (in_job_) {
    // Kept for end_state_job, which applies it on the frontend's thread only if the whole state
    // loaded.
    carried_ = std::move(loaded);
    loaded_in_job_ = true;
    // The texture cache's drops are only noted here; the frontend's thread
    // deletes the textures at its next frame.
    if (renderer) {
      renderer->drop_bank(0);
      renderer->drop_bank(1);
    }
    return true;
  }
  apply(loaded);
  return true;
}

void LibretroScreen::apply(const Carried& loaded) {
  // With no renderer yet nothing is applied; read_items already checked the values, so they are
  // not checked again.
  if (!renderer) return;
  renderer->load_pictures(loaded.pictures.data());
  renderer->forget_pending_list();
  renderer->set_kept_values(loaded.values);
  renderer->drop_bank(0);
  renderer->drop_bank(1);
}

}  // namespace vesk
