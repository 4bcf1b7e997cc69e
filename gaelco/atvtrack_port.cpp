// The devices on the master's port A: the switch matrix, the serial ADC, the
// motor shift register, the kick sensor, the output latch and the latch that
// lets the master release the slave. The top five bits of the port (sel)
// choose the device; bit 5 is the common clock.

#include "gaelco/atvtrack.h"

namespace vesk {

namespace {

constexpr uint32_t kPctra = 0x80002C;

// The port pins that PCTRA makes outputs (pin n: PCTRA bit 2n), as a mask.
uint16_t output_pins(uint32_t pctra) {
  uint16_t pins = 0;
  for (unsigned n = 0; n < 16; ++n)
    if ((pctra >> (2 * n)) & 1) pins = uint16_t(pins | (1u << n));
  return pins;
}

}  // namespace

void AtvTrack::Bus::write_port(uint16_t value) {
  if (index == 0) owner->port_written(value);
}

uint16_t AtvTrack::Bus::read_port() { return index == 0 ? owner->port_inputs() : 0xFFFF; }

void AtvTrack::port_written(uint16_t v) {
  const uint32_t sel = v >> 11;
  port_out = v;
  const bool bit1 = v & 2;
  bool arming = true;
  bool devices = true;
  // Kick sensor: sel 7, 11 and 13 restart its count, sel 15 clocks it on
  // bit 10.
  if (kick_on) {
    if (sel == 7 || sel == 11 || sel == 13) {
      kick_count = 0;
      arming = devices = false;
    } else if (sel == 15) {
      const bool level = v & 0x400;
      if (!bit1 && level != kick_clock) {
        ++kick_count;
        kick_clock = level;
      }
      devices = false;
    }
  }
  if (devices && sel == 31) {
    const bool c = v & 0x20;
    // Serial ADC: four address bits in on bit 3 (LSB first), the chosen
    // channel latched at the fifth rising clock.
    if (v & 0x40) {
      adc_count = 0;
      adc_address = 0;
    } else if (c && !adc_clock) {
      if (adc_count < 4) adc_address |= uint32_t((v >> 3) & 1) << adc_count;
      if (adc_count == 4) adc_latch = adc[(adc_address >> 2) & 3];
      ++adc_count;
    }
    adc_clock = c;
    // Motor shift register: bit 4 in on bit 6 with bit 5 low after a high
    // clock; a rising strobe on bit 7 loads the register the top bits name.
    if (!bit1) {
      const uint16_t pins = output_pins(cpu[0]->read_onchip32(kPctra)) & 0x7F0;
      const bool pin5 = pins & 0x20;
      if ((v & 0x40) && !c && (pins & 0x70) == 0x70 && motor_clock)
        motor_shift = uint16_t(((motor_shift << 1) & 0x7FF) | ((v >> 4) & 1));
      if (pins & 0x80) {
        const bool strobe = v & 0x80;
        if (strobe && !motor_strobe) motor[(motor_shift >> 9) & 3] = uint8_t(motor_shift);
        if (pin5) motor_clock = c;
        motor_strobe = strobe;
      } else if (pin5) {
        motor_clock = c;
      }
      out_pins = uint16_t(((pins & v) | (~pins & out_pins)) & 0x700);
    }
    arming = false;
  }
  // The slave-release latch: bits 15-12 = 0111 with bit 8 set.
  if (arming && (v & 0xF100) == 0x7100) slave_armed = true;
  // Output latch: sel 15 with pins 11-15 outputs writes the output pins.
  const uint32_t pctra = cpu[0]->read_onchip32(kPctra);
  const uint16_t outputs = output_pins(pctra);
  const uint16_t m = uint16_t((outputs & 0x3FFF) | 0xC000);
  if ((outputs & 0xF800) == 0xF800 && sel == 15 && !bit1) lamps = uint16_t((m & v) | (~m & lamps));
}

uint16_t AtvTrack::port_inputs() const {
  uint32_t r = 0xFFFF;
  // A closed switch pulls its line low on bits 3-10 while its byte is chosen.
  for (unsigned k = 0; k < 4; ++k)
    if (!((port_out >> (11 + k)) & 1)) r &= ~(uint32_t(switches[k]) << 3);
  // The ADC's byte goes out most significant bit first on bit 9.
  if (!(port_out & 0x800) && adc_count >= 5 && adc_count <= 12 && !((adc_latch >> (12 - adc_count)) & 1))
    r &= ~0x200u;
  if (kick_on && port_out >> 11 == 14) {
    bool p1 = true, p2 = true;
    if (kick_count == 1) {
      p1 = p2 = false;
    } else if (kick_count == 2) {
      p1 = kick_active[0];
      p2 = kick_active[1];
    } else if (kick_count >= 3 && kick_count <= 26) {
      const uint32_t j = kick_count - 3;
      p1 = (kick[j / 8] >> (j & 7)) & 1;
      p2 = (kick[3 + j / 8] >> (j & 7)) & 1;
    }
    r = (r & ~0x600u) | (p1 ? 0x200u : 0) | (p2 ? 0x400u : 0);
  }
  return uint16_t(r);
}

}  // namespace vesk
