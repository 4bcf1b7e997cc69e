#pragma once

// A small TLCS-90 disassembler for the tests: turns a decoded record back
// into the assembler's syntax, so that reassembling its text must give the
// same bytes.

#include <string>

#include "io/tlcs90.h"

namespace vesk {

std::string tlcs90_disassemble(const Tlcs90Op& op);

}  // namespace vesk
