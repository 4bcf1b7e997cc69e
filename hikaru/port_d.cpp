// The board's side of the MIE's parallel port D (port 3), whose lines hold
// the GPU, the slave SH-4 and the sound boards in reset and choose the video
// clock, and the poll by which the MIE samples the cabinet.

#include "common/log.h"
#include "hikaru/hikaru.h"

namespace vesk {

void Hikaru::write_port_d(uint8_t value) {
  // Bits 7-6 choose the video clock; only the 31 kHz one (3) is built.
  if (value < 0xC0) {
    fatal_error(
        "The 24 kHz screen is not supported yet (video clock %u).\n"
        "DISPLAY MODE 24KHz was not kept: start the game again.",
        unsigned(value >> 6));
  }
  // Bits 0 and 3 are resets of parts of the board that nothing here models.
  if ((value & 0x09) != 0x09) {
    fatal_error("resets %02X asked on port D of the MIE, which are not implemented", unsigned(~value & 0x09));
  }
  const uint8_t previous = mie_port_d;
  mie_port_d = value;

  // Bits 1 and 4: the GPU held in reset, its command processor stopped.
  gpu_follow_port_d(value);

  // Bit 2: the slave SH-4's reset line. Held from the board's present time,
  // so that its clock does not run back when it is let go.
  if ((previous & 0x04) && !(value & 0x04)) {
    slave_cpu->reset();
    slave_cpu->now = now;
    slave_cpu->tmu_time = now;
  } else if (!(previous & 0x04) && (value & 0x04)) {
    slave_cpu->release();
  }

  // Bit 5 falling: both sound boards' AICA reset (the real-time clock runs
  // on); while the bit is clear the frame loop gives them silence.
  if ((previous & 0x20) && !(value & 0x20)) {
    for (auto& board : sound) {
      board->settle_idle_loop();
      board->reset_aica(false);
    }
    if (!in_reset) update_interrupts();
  }
}

void Hikaru::poll_inputs(CabinetInputs& inputs) {
  if (panel) panel->poll(inputs);
  if (steering_channel >= 0 && steering_channel < 8) steering = inputs.analog[steering_channel];
  // The drive board's port 0x29 drives bits 7-4 of both player words, inverted.
  if (const std::optional<uint8_t> s = drive ? drive->player_nibbles() : std::nullopt) {
    const uint16_t p1 = uint16_t(((~*s & 0x01) << 7) | ((~*s & 0x02) << 5) | ((~*s & 0x04) << 3) | ((~*s & 0x08) << 1));
    const uint16_t p2 = uint16_t(((~*s & 0x10) << 3) | ((~*s & 0x20) << 1) | ((~*s & 0x40) >> 1) | ((~*s & 0x80) >> 3));
    inputs.players[0] = uint16_t((inputs.players[0] & ~0xF0) | p1);
    inputs.players[1] = uint16_t((inputs.players[1] & ~0xF0) | p2);
  }
}

}  // namespace vesk
