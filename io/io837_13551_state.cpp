// The 837-13551's group of the MIE board's save record: one walk over the
// fields in a fixed order serves saving, checking and loading.

#include <cstring>
#include <type_traits>

#include "common/log.h"
#include "io/io837_13551.h"

namespace vesk {

template <class Visit>
void Io837_13551::walk(Visit&& visit) {
  visit(cpu.s);
  visit(chip.ram);
  visit(chip.sfr);
  visit(chip.peripheral_time);
  visit(chip.prescaler_time);
  visit(chip.timer);
  visit(chip.watchdog);
  visit(chip.tx_countdown);
  visit(chip.tx_byte);
  visit(chip.rx_byte);
  visit(chip.rx_pending);
  visit(chip.rx_errors);
  visit(chip.requests);
  visit(cycles);
  visit(mie_time);
  visit(from_count);
  for (FromMie& f : from_queue) {
    visit(f.due);
    visit(f.byte);
  }
  visit(to_count);
  for (ToMie& t : to_mie) {
    visit(t.due);
    visit(t.kind);
    visit(t.value);
  }
  visit(port_data);
  visit(port_control);
  visit(output_bytes);
  visit(line_level);
  visit(coins_pending);
  visit(coin_state);
  visit(coin_deadline);
}

namespace {

// Fields are copied as their bytes (the host is little-endian, as the
// record is).
struct Writer {
  uint8_t* at;
  template <class T>
  void operator()(const T& field) {
    std::memcpy(at, &field, sizeof field);
    at += sizeof field;
  }
};
struct Reader {
  const uint8_t* at;
  template <class T>
  void operator()(T& field) {
    std::memcpy(&field, at, sizeof field);
    at += sizeof field;
  }
};
struct Counter {
  size_t bytes = 0;
  template <class T>
  void operator()(const T& field) {
    bytes += sizeof field;
  }
};

}  // namespace

void Io837_13551::save_state(std::span<uint8_t> group) const {
  std::fill(group.begin(), group.end(), 0);
  Counter count;
  const_cast<Io837_13551*>(this)->walk(count);
  if (group.size() < count.bytes) return;
  const_cast<Io837_13551*>(this)->walk(Writer{group.data()});
}

bool Io837_13551::check_state(std::span<const uint8_t> group) const {
  Counter count;
  Io837_13551& self = *const_cast<Io837_13551*>(this);
  self.walk(count);
  if (group.size() < count.bytes) {
    log_error("load state: 837-13551: group of %zu bytes, %zu needed\n", group.size(), count.bytes);
    return false;
  }
  // The same walk reads each field into a temporary; those that bound a
  // loop, index a table or select a state are checked by their member.
  const char* bad = nullptr;
  unsigned long long bad_value = 0;
  const uint8_t* at = group.data();
  auto check = [&](auto& field) {
    using T = std::remove_reference_t<decltype(field)>;
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    auto refuse = [&](const char* what, unsigned long long v) {
      if (!bad) bad = what, bad_value = v;
    };
    const void* member = &field;
    if constexpr (std::is_same_v<T, Tlcs90Registers>) {
      if (value.halted > 1 || value.ei_pending > 1) refuse("core flags", value.halted | value.ei_pending << 1);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      if (value < -1 || value > Tmp90ph44::kSerialByteStates) refuse("transmitter", static_cast<unsigned long long>(value));
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      if ((member == &from_count || member == &to_count) && value > kQueueEntries) refuse("queue count", value);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
      if ((member == &chip.rx_pending || member == &line_level) && value > 1) refuse("flag", value);
    } else if constexpr (std::is_same_v<T, std::array<uint8_t, 2>>) {
      if (member == &coin_state && (value[0] > 2 || value[1] > 2)) refuse("coin pulse", value[0] | value[1] << 8);
    }
  };
  self.walk(check);
  if (bad) {
    log_error("load state: 837-13551: %s %llu out of range\n", bad, bad_value);
    return false;
  }
  return true;
}

void Io837_13551::load_state(std::span<const uint8_t> group) {
  if (!check_state(group)) return;
  walk(Reader{group.data()});
  // Derived state: the pins from the cabinet, the next peripheral event,
  // no loop recorded or being recorded, the decode cache kept (the ROM does
  // not change).
  loop_recorded = false;
  chip.recording = false;
  chip.touched = 0;
  recent_count = 0;
  load_inputs();
  chip.compute_next_event();
}

}  // namespace vesk
