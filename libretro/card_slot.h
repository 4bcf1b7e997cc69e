#pragma once

// The player's card at the cabinet's card reader, as a frontend's player
// handles it: the card button's press reaches the reader between two board
// frames, and what the reader did in the frames run (a card ejected, a new
// card kept, a card that could not be written) is told on the screen.

namespace vesk {

struct LibretroCore;
class CardReader;

// The card reader of the core's Hikaru board, or null.
CardReader* card_reader_of(LibretroCore& core);

// Called on the frontend's thread while the board thread is idle, before
// each frame: tells the reader's news, then, when the card button went down,
// inserts the player's card or takes an ejected one, and says so.
void card_between_frames(LibretroCore& core, bool press);

}  // namespace vesk
