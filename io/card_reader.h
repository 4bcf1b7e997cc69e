#pragma once

// The CRP-1231BR-10 magnetic card reader on the MIE's second serial port, as
// its replies show it byte by byte: the game's program sends a command frame,
// the reader acknowledges it (ACK 0x06, or NAK 0x15 for a bad frame), and on
// the next enquiry (ENQ 0x05) carries the command out and sends its reply
// frame. Frames both ways: STX 0x02, LEN, LEN bytes ending with ETX 0x03, and
// BCC, the XOR of LEN through ETX.
//
// The player's hand at the slot (`insert_or_take`) puts the player's card in
// and takes an ejected card out. The player's card is the card file's: what
// the file held at the start, and then every card that leaves the reader
// (written on the way out), also one the program issued from the stock.

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

#include "io/card_file.h"
#include "io/mie.h"

namespace vesk {

class CardReader final : public MieSerialDevice {
 public:
  static constexpr uint8_t kStx = 0x02, kEtx = 0x03, kEnq = 0x05, kAck = 0x06, kNak = 0x15;
  static constexpr uint32_t kFrameBytes = 256;
  static constexpr uint32_t kShortBytes = 16;
  static constexpr uint32_t kQueueBytes = 258;
  static constexpr uint32_t kDataMax = 248;
  // The reader's part of a save state.
  static constexpr uint32_t kGroupBytes = 1'296;

  // card_file: the player's card file (empty: none); it is read here, with
  // its ".bak" copy when it is not whole. trace: where the exchange is
  // traced (null: nowhere); errors: where bad frames and the card file's
  // faults are told (standard error: the log).
  CardReader(std::string card_file, std::FILE* trace, std::FILE* errors = stderr);

  // Takes `path` as the player's card file and reads the player's card from
  // it (or from its ".bak" copy when the file holds no whole card). A card in
  // the reader stays where it is.
  void use_card_file(std::string path);
  // What the card file gave, as the board's lines end: empty when the player
  // has a card from it, else why not (" not found: the player has no card").
  const char* card_file_note() const;

  // What the player's hand did at the slot.
  enum class Hand : uint8_t {
    inserted,  // the player's card went in, drawn to where a card waits to be read
    taken,     // the card waiting at the slot was taken out
    no_card,   // the player has no card to insert
    card_in,   // a card is inside the reader: nothing to take, no room for another
  };
  // The player's card in when the reader is empty, an ejected card out when
  // one waits at the slot.
  Hand insert_or_take();

  // What the reader did that the player should hear of, since the last call:
  // bits of kNotice*.
  static constexpr uint8_t kNoticeEjected = 1;   // a card waits at the slot
  static constexpr uint8_t kNoticeNewCard = 2;   // an issued card went out and became the player's
  static constexpr uint8_t kNoticeNotSaved = 4;  // a card could not be written to the card file
  static constexpr uint8_t kNoticeMovedAside = 8;  // the card file held no card: moved to `file_moved_to`
  uint8_t take_notices() { return std::exchange(notices_, uint8_t{0}); }

  // ---- MieSerialDevice ----
  void receive(uint8_t byte) override;
  bool has_reply() override { return queue_start < queue_length; }
  uint8_t next_reply() override;

  // The state a power-on gives (the card image kept) and the first reply.
  void reset();
  // Builds the reply frame with the present status byte (data cut to 248
  // bytes), not yet sent.
  void reply(uint8_t command, uint8_t b, uint8_t c, std::span<const uint8_t> data = {});
  // The read (command 0x33) with its parameter bytes.
  void read_card(std::span<const uint8_t> parameters);
  // Carries out the acknowledged command.
  void write_card();
  uint8_t status() const;

  void save_group(std::span<uint8_t, kGroupBytes> group) const;
  bool check_group(std::span<const uint8_t, kGroupBytes> group) const;
  void load_group(std::span<const uint8_t, kGroupBytes> group);

  std::string card_file;
  // The player's card, outside the cabinet: neither reset nor restored from a
  // state, as the card file is not.
  uint8_t has_card = 0;  // the player has a card
  CardImage player_card{};
  ReadFault file_fault = ReadFault::none;  // why the card file gave no card
  std::string file_moved_to;               // where the last save moved a card file that held no card
  CardImage image{};                       // the card in the reader
  uint8_t position = 0;  // 0 no card, 1-9 along the mechanism
  uint8_t issued = 0;    // issued from the stock: the cabinet's until ejected
  uint8_t ejecting = 0;
  uint8_t enabled = 0;
  uint8_t stock = 1;
  uint8_t c1_digit = 4;
  uint8_t phase = 0;  // 0 idle, 2 acknowledged, 3 a read waits for a card
  std::array<uint8_t, kFrameBytes> received{};
  uint32_t received_length = 0;
  std::array<uint8_t, kFrameBytes> command{};  // the acknowledged frame
  uint32_t command_length = 0;
  std::array<uint8_t, kShortBytes> kept{};  // a frame taken while a read waits
  uint32_t kept_length = 0;
  std::array<uint8_t, kFrameBytes> frame{};  // the reply
  uint32_t frame_length = 0;
  uint8_t reply_sent = 0;
  std::array<uint8_t, kQueueBytes> queue{};
  uint32_t queue_start = 0, queue_length = 0;
  uint8_t error_told = 0;

 private:
  void frame_received();
  void enquiry(bool nak);
  void send_reply();
  void queue_bytes(std::span<const uint8_t> bytes);
  void trace_frame(const char* direction, std::span<const uint8_t> bytes);
  void note(uint8_t code, const char* text);
  // Ejects a card that is in (command 0x10 "1", 0x80); false when refused.
  bool eject();
  // The card in the reader is the player's from now on (a card on its way
  // out, or the player's card written): it is written to the card file.
  void keep_card();

  std::FILE* trace_ = nullptr;
  std::FILE* errors_ = nullptr;
  std::array<bool, 256> noted_{};
  uint8_t notices_ = 0;
};

}  // namespace vesk
