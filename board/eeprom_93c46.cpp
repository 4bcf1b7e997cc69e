/*
 * Emulates the 93C46 command protocol one line change at a time. set_lines watches select edges
 * and rising clock edges and, by state_, hands each clocked bit to take_command, clock_read or
 * take_data. A command is a start bit, two opcode bits and 7 address bits (6 when organisation is
 * 1). Writes and erases change the image at once and enter kProgramming, but busy_ is loaded only
 * when select falls; count_down then drains it, and no start bit is taken until it reaches 0.
 * save_record and load_record copy the state to and from fixed record offsets, and load_record
 * checks the record first.
 */
#include "board/eeprom_93c46.h"

#include <cstring>

namespace vesk {

namespace {

// Opcodes of the two bits after the start bit.
constexpr uint8_t kOpExtended = 0;  // EWEN, EWDS, ERAL, WRAL by the address's top bits
constexpr uint8_t kOpWrite = 1;
constexpr uint8_t kOpRead = 2;
constexpr uint8_t kOpErase = 3;

// Copies a value into or out of the record at any byte offset, in host order, with no alignment
// needed.
template <typename T>
void put(Eeprom93c46::Record& record, uint32_t offset, T value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

template <typename T>
T get(const Eeprom93c46::Record& record, uint32_t offset) {
  T value;
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

}  // namespace

Eeprom93c46::Eeprom93c46(uint32_t busy_time) : busy_time_(busy_time) { image_.fill(0xFF); }

void Eeprom93c46::reset() {
  busy_ = 0;
  state_ = kIdle;
  select_ = clock_ = data_in_ = organisation_ = write_enabled_ = bit_count_ = opcode_ = 0;
  shift_in_ = address_ = 0;
  shift_out_ = 0;
  data_out_ = 1;
}

bool Eeprom93c46::output() const {
  if (state_ == kReading) return data_out_ != 0;
  if (state_ == kSelected) return busy_ == 0;
  return true;
}

void Eeprom93c46::set_lines(bool select, bool clock, bool data_in, bool organisation) {
  data_in_ = data_in;
  // The edge is found against the clock level saved by the previous call; clock_ is updated only
  // at the very end, so every branch sees the same edge.
  const bool rising = clock_ == 0 && clock;
  if (select_ && !select) {
    // Select falls: a command that was complete starts its programming cycle;
    // one cut short is dropped.
    if (state_ == kProgramming) busy_ = busy_time_;
    data_out_ = 1;
    state_ = kIdle;
    select_ = 0;
    organisation_ = organisation;
  } else if (!select_ && !select) {
    if (state_ == kIdle || state_ == kSelected) organisation_ = organisation;
  } else if (!select_ && select) {
    bit_count_ = 0;
    shift_in_ = 0;
    state_ = kSelected;
    select_ = 1;
    organisation_ = organisation;
    if (rising && data_in && busy_ == 0) state_ = kCommand;  // the start bit on the same edge
  } else if (state_ == kIdle || state_ == kSelected) {
    organisation_ = organisation;
    // The start bit; while a programming cycle runs the chip does not listen.
    if (rising && state_ == kSelected && data_in && busy_ == 0) {
      state_ = kCommand;
      bit_count_ = 0;
      shift_in_ = 0;
    }
  } else if (rising) {
    switch (state_) {
      case kCommand:
        take_command(data_in);
        break;
      case kReading:
        clock_read();
        break;
      case kData:
        take_data(data_in);
        break;
      default:
        break;  // programming: waits for select to fall
    }
  }
  clock_ = clock;
}

void Eeprom93c46::take_command(bool data_in) {
  shift_in_ = static_cast<uint16_t>((shift_in_ << 1) | (data_in ? 1 : 0));
  ++bit_count_;
  const unsigned address_bits = organisation_ ? 6 : 7;
  // In 16-bit mode the command ends after 8 bits: shift_in 0b10000101 gives opcode 2 (READ) and
  // address 5.
  if (bit_count_ != address_bits + 2) return;
  opcode_ = (shift_in_ >> address_bits) & 3;
  address_ = shift_in_ & ((1u << address_bits) - 1);
  bit_count_ = 0;
  shift_in_ = 0;
  switch (opcode_) {
    case kOpRead:
      data_out_ = 0;  // the dummy bit before the data
      shift_out_ = 0;
      state_ = kReading;
      break;
    case kOpErase:
      if (!write_enabled_) {
        state_ = kIdle;
      } else {
        if (organisation_) {
          // In 16-bit mode a word spans two bytes, 2w and 2w+1, so erasing it clears both.
          image_[2 * (address_ & 0x3F)] = 0xFF;
          image_[2 * (address_ & 0x3F) + 1] = 0xFF;
        } else {
          image_[address_ & 0x7F] = 0xFF;
        }
        state_ = kProgramming;
      }
      break;
    case kOpWrite:
      state_ = kData;
      break;
    case kOpExtended:
      // The top two address bits choose the extended command: with 7 address bits, address 0x60
      // shifted right by 5 gives 3, EWEN.
      switch (address_ >> (address_bits - 2)) {
        case 3:  // EWEN
          write_enabled_ = 1;
          state_ = kIdle;
          break;
        case 0:  // EWDS
          write_enabled_ = 0;
          state_ = kIdle;
          break;
        case 2:  // ERAL
          if (write_enabled_) {
            image_.fill(0xFF);
            state_ = kProgramming;
          } else {
            state_ = kIdle;
          }
          break;
        default:  // 1: WRAL
          state_ = kData;
          break;
      }
      break;
  }
}

// A new word is loaded on every 16th bit (8th in 8-bit mode), at address_ plus the words already
// sent, so a long read streams on through the image. Between loads the value shifts left with 1s
// filling in from below.
void Eeprom93c46::clock_read() {
  if (organisation_) {
    if ((bit_count_ & 15) == 0) {
      const unsigned word = (address_ + bit_count_ / 16) & 0x3F;
      // The even byte is the word's high half and goes out first: word 0x1234 gives shift_out
      // 0x12340000, so its first bit is 0.
      shift_out_ = static_cast<uint32_t>((image_[2 * word] << 8) | image_[2 * word + 1]) << 16;
    } else {
      shift_out_ = shift_out_ * 2 + 1;
    }
  } else {
    if ((bit_count_ & 7) == 0) {
      shift_out_ = static_cast<uint32_t>(image_[(address_ + bit_count_ / 8) & 0x7F]) << 24;
    } else {
      shift_out_ = shift_out_ * 2 + 1;
    }
  }
  data_out_ = shift_out_ >> 31;
  ++bit_count_;
}

void Eeprom93c46::take_data(bool data_in) {
  shift_in_ = static_cast<uint16_t>((shift_in_ << 1) | (data_in ? 1 : 0));
  ++bit_count_;
  // The data is complete after 16 bits (8 in 8-bit mode). Without EWEN it is dropped and the chip
  // goes idle, not programming.
  if (bit_count_ != (organisation_ ? 16 : 8)) return;
  if (!write_enabled_) {
    state_ = kIdle;
    return;
  }
  if (opcode_ == kOpWrite) {
    if (organisation_) {
      const unsigned word = address_ & 0x3F;
      image_[2 * word] = static_cast<uint8_t>(shift_in_ >> 8);
      image_[2 * word + 1] = static_cast<uint8_t>(shift_in_);
    } else {
      image_[address_ & 0x7F] = static_cast<uint8_t>(shift_in_);
    }
  } else {  // WRAL
    for (unsigned i = 0; i < kImageBytes; ++i)
      image_[i] = static_cast<uint8_t>(organisation_ && (i & 1) == 0 ? shift_in_ >> 8 : shift_in_);
  }
  state_ = kProgramming;
}

void Eeprom93c46::save_record(Record& record) const {
  // Zero-filling first leaves the trailing padding bytes zero.
  record.fill(0);
  std::memcpy(record.data(), image_.data(), kImageBytes);
  put<uint32_t>(record, kRecordBusy, busy_);
  put<uint32_t>(record, kRecordShiftOut, shift_out_);
  put<uint16_t>(record, kRecordShiftIn, shift_in_);
  put<uint16_t>(record, kRecordAddress, address_);
  record[kRecordState] = state_;
  record[kRecordSelect] = select_;
  record[kRecordClock] = clock_;
  record[kRecordDataIn] = data_in_;
  record[kRecordOrganisation] = organisation_;
  record[kRecordWriteEnabled] = write_enabled_;
  record[kRecordBitCount] = bit_count_;
  record[kRecordOpcode] = opcode_;
  record[kRecordDataOut] = data_out_;
}

bool Eeprom93c46::check_record(const Record& record) {
  // An address below 128 covers both organisations, since the largest in either mode is 127.
  return record[kRecordState] <= kProgramming && record[kRecordOpcode] <= 3 &&
         get<uint16_t>(record, kRecordAddress) < kImageBytes;
}

bool Eeprom93c46::load_record(const Record& record) {
  if (!check_record(record)) return false;
  std::memcpy(image_.data(), record.data(), kImageBytes);
  busy_ = get<uint32_t>(record, kRecordBusy);
  shift_out_ = get<uint32_t>(record, kRecordShiftOut);
  shift_in_ = get<uint16_t>(record, kRecordShiftIn);
  address_ = get<uint16_t>(record, kRecordAddress);
  state_ = record[kRecordState];
  // Any non-zero flag byte loads as 1.
  select_ = record[kRecordSelect] != 0;
  clock_ = record[kRecordClock] != 0;
  data_in_ = record[kRecordDataIn] != 0;
  organisation_ = record[kRecordOrganisation] != 0;
  write_enabled_ = record[kRecordWriteEnabled] != 0;
  bit_count_ = record[kRecordBitCount];
  opcode_ = record[kRecordOpcode];
  data_out_ = record[kRecordDataOut] != 0;
  return true;
}

}  // namespace vesk
