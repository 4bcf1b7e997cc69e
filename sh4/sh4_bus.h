#pragma once

#include <cstdint>
#include <span>

namespace vesk {

// What an SH-4 reaches outside itself: one bus per CPU, implemented by the
// board. Addresses are 29-bit physical addresses (except in
// report_unanswered), sizes 1, 2, 4 or 8 bytes, values little-endian in the
// low bytes of a 64-bit word. The CPU never destroys its bus.
class Sh4Bus {
 public:
  virtual ~Sh4Bus() = default;

  // A read that no page-table entry and no on-chip register serves. Returns
  // false when nothing answers; the CPU then reports it and uses 0.
  virtual bool read(uint32_t address, unsigned size, uint64_t& value) = 0;
  virtual bool write(uint32_t address, unsigned size, uint64_t value) = 0;

  // Host memory holding the bytes at `address` and after it (for as many
  // bytes as the span is long), for the DMA controller's bulk copies; empty
  // when the board has none there.
  virtual std::span<const uint8_t> dma_source(uint32_t address) = 0;
  virtual std::span<uint8_t> dma_destination(uint32_t address) = 0;
  // The DMA controller copied `length` bytes into a span that
  // dma_destination gave (never called for page-table memory).
  virtual void dma_wrote(uint32_t address, uint64_t length) = 0;

  // The 16 port A pins as seen from outside.
  virtual uint16_t read_port() = 0;
  // After every PDTRA write: output pins carry their PDTRA bit, the others 1.
  virtual void write_port(uint16_t value) = 0;

  // An access that nothing answered; the address as the program used it
  // (or the translated address of a store-queue access); value 0 for reads.
  virtual void report_unanswered(bool write, uint32_t address, unsigned size, uint64_t value) = 0;

  // The run loop reached the armed hook address; the board may change
  // registers, PC and memory.
  virtual void reached_hook() = 0;

 protected:
  Sh4Bus() = default;
  Sh4Bus(const Sh4Bus&) = default;
  Sh4Bus& operator=(const Sh4Bus&) = default;
};

}  // namespace vesk
