/*
 * Turns the card reader's state into messages and button presses for the player on the frontend.
 * card_between_frames first drains the reader's notice bits through take_notices, so each notice
 * is told once. Then, only when the card button was pressed, it asks the reader to insert or take
 * the card and tells the result. Every message goes through tell, which both logs it and shows it.
 */
#include "libretro/card_slot.h"

#include <string>

#include "hikaru/hikaru.h"
#include "io/card_reader.h"
#include "libretro/core.h"
#include "libretro/frontend.h"

namespace vesk {

namespace {

// Three seconds on the screen, and the same line in the log.
void tell(const std::string& text) {
  frontend_log(1, "card: %s\n", text.c_str());
  show_message(text, 180);
}

}  // namespace

CardReader* card_reader_of(LibretroCore& core) {
  return core.hikaru && core.hikaru->mie ? core.hikaru->mie->card_reader() : nullptr;
}

void card_between_frames(LibretroCore& core, bool press) {
  CardReader* reader = card_reader_of(core);
  if (!reader) return;
  const uint8_t notices = reader->take_notices();
  if (notices & CardReader::kNoticeMovedAside)
    tell("'" + reader->card_file + "' held no card: it is now '" + reader->file_moved_to + "'");
  // A failed write and a new card are not told together: when the card could not be saved, that
  // line replaces the new-card line.
  if (notices & CardReader::kNoticeNotSaved) {
    tell("the card could not be written to '" + reader->card_file + "' (see the log)");
  } else if (notices & CardReader::kNoticeNewCard) {
    tell("the new card is kept in '" + reader->card_file + "'");
  }
  if (notices & CardReader::kNoticeEjected)
    tell(std::string("card ejected: take it with \"") + kCardButtonText + "\"");
  if (!press) return;
  switch (reader->insert_or_take()) {
    case CardReader::Hand::inserted:
      tell("card inserted");
      break;
    case CardReader::Hand::taken:
      tell("card taken");
      break;
    case CardReader::Hand::no_card:
      tell("no card file: no card to insert");
      break;
    case CardReader::Hand::card_in:
      tell("the card is in the reader");
      break;
  }
}

}  // namespace vesk
