#pragma once

// One walk over a save state's items that serves saving, checking and
// loading alike, so that a device lists its items once, in their order, and
// the saving and the loading side cannot drift apart: adding an item is one
// call in that list.
//
// A walk saves (writes each item), checks (reads each item and checks it,
// changing nothing) or loads (reads, checks and takes each item). A state
// file comes from outside, so the reading walks bound every item by the
// file's end, known before the walk: a count that claims more bytes than the
// file holds is refused before anything is allocated for it.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "common/state_stream.h"

namespace vesk {

class StateWalk {
 public:
  enum class Mode { save, check, load };

  // end: the file's size in bytes (reading walks only).
  StateWalk(StateStream& stream, Mode mode, uint64_t end = 0) : stream_(&stream), mode_(mode), end_(end) {}

  Mode mode() const { return mode_; }
  bool saving() const { return mode_ == Mode::save; }
  bool reading() const { return mode_ != Mode::save; }
  // True while loading: what was read is taken.
  bool applying() const { return mode_ == Mode::load; }
  StateStream& stream() { return *stream_; }

  // One item of a trivially copyable type, zero-filled before use. Saving:
  // save(object) fills it and it is written. Reading: it is read and
  // check(object) must accept it; loading then hands it to load(object).
  template <typename T, typename Save, typename Check, typename Load>
  bool item(Save&& save, Check&& check, Load&& load) {
    static_assert(std::is_trivially_copyable_v<T>);
    // On the heap: device records run to megabytes.
    auto object = std::make_unique<T>();
    std::memset(static_cast<void*>(object.get()), 0, sizeof(T));
    if (saving()) {
      save(*object);
      return stream_->write_item(object.get(), sizeof(T));
    }
    if (!read(object.get(), sizeof(T)) || !check(static_cast<const T&>(*object))) return false;
    if (applying()) load(static_cast<const T&>(*object));
    return true;
  }

  // A field kept as it is: written, or read and (loading) stored into the
  // field; with `acceptable`, refused when it does not accept what was read.
  template <typename T>
  bool value(T& field) {
    return value(field, [](const T&) { return true; });
  }
  template <typename T, typename Check>
  bool value(T& field, Check&& acceptable) {
    return item<T>([&](T& out) { out = field; }, acceptable, [&](const T& in) { field = in; });
  }

  // A value the caller keeps in a local: written, or read into it in either
  // reading mode, so that the caller can check it and take it when applying.
  template <typename T>
  bool local(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (saving()) return stream_->write_item(&value, sizeof(T));
    return read(&value, sizeof(T));
  }

  // A memory, written whole, or read into it when loading; when checking
  // only its size is checked and its bytes passed over.
  bool memory(std::span<uint8_t> memory);

  // Reading: the next item's count without moving (0 at the end); bytes
  // between the position and the file's end; passing over the next item.
  uint32_t peek() { return stream_->peek_item_size(); }
  uint64_t left() const;
  bool skip();
  // One item of exactly `size` bytes into `buffer`; tells a size or an end
  // that does not fit.
  bool read(void* buffer, uint32_t size);

  // Tells "ERROR: save state: <text>" or "ERROR: load state: <text>" as the
  // walk saves or reads, and gives false.
  bool fail(std::string_view text) const;
  // Tells "ERROR: save state: cannot save <saved>" or "ERROR: load state:
  // cannot load <loaded>" (the same part unless given), and gives false.
  bool cannot(std::string_view saved, std::string_view loaded = {}) const;

 private:
  bool fits(uint32_t size) const;

  StateStream* stream_;
  Mode mode_;
  uint64_t end_;
};

}  // namespace vesk
