#pragma once

// The JVS bus as the MIE sees it when the I/O board does not run its own
// program: the MIE's transmitter collects a request packet, and when its
// program ends the transmission the packet is unframed, answered by a chain
// of imitated I/O boards, and the framed reply goes back with the time the
// board takes. Two imitations exist: the 837-13551, which answers at once,
// and the 837-13741, which takes the real board's times.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk {

// The cabinet as an I/O board reads it.
class JvsInputs {
 public:
  virtual ~JvsInputs();
  // Polls the cabinet, then gives the system byte (0x80 TEST).
  virtual uint8_t system() = 0;
  // Players 0 and 1; 0 for others.
  virtual uint16_t player(unsigned player) = 0;
  // Channels 0-7; 0x8000 for others.
  virtual uint16_t analog(unsigned channel) = 0;

 protected:
  JvsInputs() = default;
  JvsInputs(const JvsInputs&) = default;
  JvsInputs& operator=(const JvsInputs&) = default;
};

// One device on the bus; what differs between the imitated boards.
class JvsDevice {
 public:
  virtual ~JvsDevice();
  // MIE cycles the board takes to answer a malformed packet.
  virtual uint32_t error_time(uint32_t data_length) const = 0;
  virtual std::string_view identify() const = 0;
  virtual uint8_t command_revision() const = 0;
  virtual uint8_t jvs_revision() const = 0;
  virtual uint8_t comm_version() const = 0;
  virtual std::span<const uint8_t> features() const = 0;
  // Each fills `out` and gives the bytes written, or -1 when the parameters
  // are refused.
  virtual int switches(uint8_t* out, unsigned players, unsigned bytes) = 0;
  virtual int coins(uint8_t* out, unsigned slots) = 0;
  virtual bool change_coins(unsigned slot, int amount) = 0;
  virtual int analog(uint8_t* out, unsigned channels) = 0;
  virtual bool outputs(std::span<const uint8_t> data) = 0;
  // Whether a refused output command skips its data bytes.
  virtual bool skips_refused_output() const = 0;
  virtual bool takes_broadcast() const = 0;
  // Counters and outputs 0.
  virtual void reset() = 0;
  // MIE cycles of a reply, and of one command (status 1: refused, 2:
  // unsupported).
  virtual uint32_t reply_time(uint32_t request_length, uint32_t reply_length) const = 0;
  virtual uint32_t command_time(std::span<const uint8_t> command, unsigned status) const = 0;
  // The coin counter that a command's slot number selects, or -1.
  virtual int coin_counter(unsigned slot) const = 0;

 protected:
  JvsDevice() = default;
  JvsDevice(const JvsDevice&) = default;
  JvsDevice& operator=(const JvsDevice&) = default;
};

// The imitated boards' common part: the command interpreter and the state.
class JvsIoBoard : public JvsDevice {
 public:
  static constexpr uint32_t kReplyData = 509;  // a reply's data fits a 512-byte frame
  static constexpr uint16_t kMaxCoins = 0x3FFF;

  explicit JvsIoBoard(JvsInputs& in) : inputs(&in) {}

  // Answers a packet to `node`; gives the reply's data length (0: no reply)
  // and the MIE cycles the board takes in `time`.
  uint32_t answer(uint8_t node, std::span<const uint8_t> data, std::span<uint8_t, kReplyData> reply,
                  uint32_t& time);
  // A coin of the cabinet: one more in the slot's counter, up to 16,383.
  void add_coin(unsigned slot);

  int coins(uint8_t* out, unsigned slots) override;
  bool change_coins(unsigned slot, int amount) override;
  int analog(uint8_t* out, unsigned channels) override;
  void reset() override;

  JvsIoBoard* next = nullptr;
  uint8_t address = 0xFF;  // 0xFF: none yet
  JvsInputs* inputs;
  std::array<uint16_t, 2> coin_counters{};
  std::array<uint8_t, 4> output_bytes{};  // the fourth stays 0
};

// False when the address is 0xFF; otherwise whether every device from this
// one to the end of the chain has an address.
bool jvs_chain_addressed(const JvsIoBoard* device, uint8_t address);

// The 837-13551 as the MIE sees it; it answers at once.
class Io837_13551Imitation final : public JvsIoBoard {
 public:
  using JvsIoBoard::JvsIoBoard;
  uint32_t error_time(uint32_t) const override { return 0; }
  std::string_view identify() const override;
  uint8_t command_revision() const override { return 0x11; }
  uint8_t jvs_revision() const override { return 0x20; }
  uint8_t comm_version() const override { return 0x10; }
  std::span<const uint8_t> features() const override;
  int switches(uint8_t* out, unsigned players, unsigned bytes) override;
  bool outputs(std::span<const uint8_t> data) override;
  bool skips_refused_output() const override { return true; }
  bool takes_broadcast() const override { return false; }
  uint32_t reply_time(uint32_t, uint32_t) const override { return 0; }
  uint32_t command_time(std::span<const uint8_t>, unsigned) const override { return 0; }
  int coin_counter(unsigned slot) const override { return slot == 1 ? 0 : slot == 2 ? 1 : -1; }
};

// The 837-13741 as the MIE sees it, with the real board's answer times.
class Io837_13741Imitation final : public JvsIoBoard {
 public:
  using JvsIoBoard::JvsIoBoard;
  uint32_t error_time(uint32_t data_length) const override { return data_length * 26 + 1'123; }
  std::string_view identify() const override;
  uint8_t command_revision() const override { return 0x11; }
  uint8_t jvs_revision() const override { return 0x20; }
  uint8_t comm_version() const override { return 0x10; }
  std::span<const uint8_t> features() const override;
  int switches(uint8_t* out, unsigned players, unsigned bytes) override;
  bool outputs(std::span<const uint8_t> data) override;
  bool skips_refused_output() const override { return false; }
  bool takes_broadcast() const override { return true; }
  uint32_t reply_time(uint32_t request_length, uint32_t reply_length) const override {
    return reply_length * 34 + request_length * 26 + 1'061;
  }
  uint32_t command_time(std::span<const uint8_t> command, unsigned status) const override;
  int coin_counter(unsigned slot) const override { return slot == 0 ? -1 : slot == 1 ? 0 : 1; }
};

// The bus: the chain of devices, the request the MIE's transmitter collects
// and the framed reply of the last exchange.
class JvsBus {
 public:
  static constexpr uint32_t kFrameBytes = 512;

  // A byte from the MIE's transmitter; one beyond 512 is lost.
  void append(uint8_t byte) {
    if (request_length < kFrameBytes) request[request_length++] = byte;
  }
  // Appends a device at the end of the chain.
  void attach(JvsIoBoard& device);
  // The MIE ended its transmission: unframes the request (which empties it),
  // lets the chain answer, and leaves the framed reply (reply_length 0: no
  // reply) and its time in MIE cycles.
  void exchange();
  void clear() {
    request_length = 0;
    reply_length = 0;
    reply_time = 0;
  }

  JvsIoBoard* first = nullptr;
  std::array<uint8_t, kFrameBytes> request{};
  uint32_t request_length = 0;
  std::array<uint8_t, kFrameBytes> reply{};
  uint32_t reply_length = 0;
  uint32_t reply_time = 0;
};

}  // namespace vesk
