// The board with its real GPU: the command processor runs at the start of a
// slice, a list that ends shortens the slice to the instructions it ran, and
// the end-of-list bits come only after the SH-4s ran that slice.

#include <gtest/gtest.h>

#include <cstring>

#include "board_fixture.h"
#include "cp_assembler.h"
#include "hikaru/gpu/gpu.h"

namespace vesk {
namespace {

struct GpuBoard {
  std::unique_ptr<Game> game = test::board_game();
  std::unique_ptr<Hikaru> board = make_hikaru(*game, NetLinkSettings{});
  Gpu* gpu = nullptr;
  GpuBoard() {
    board->reset();
    gpu = dynamic_cast<Gpu*>(board->gpu.get());
  }
  void start(const test::CpAssembler& program) {
    program.store(board->command_ram.span());
    board->gpu->write(0x15000070, 4, program.base());
    board->gpu->write(0x15000074, 4, 0x483FFFFC);
    board->gpu->write(0x15000058, 4, 3);
  }
};

TEST(BoardGpu, AListThatKillsAtOnceShortensTheSliceToOneCycle) {
  GpuBoard b;
  ASSERT_NE(b.gpu, nullptr);
  test::CpAssembler p;
  p.kill();
  b.start(p);
  const uint64_t before = b.board->now;
  b.board->run_slice();
  EXPECT_EQ(b.board->now - before, 1u);
  EXPECT_EQ(b.board->master_cpu->now, before + 1);
  EXPECT_FALSE(b.gpu->cp_running());
  EXPECT_EQ(b.gpu->interrupt_pending() & 0x84, 0x84u);
  EXPECT_EQ(b.gpu->cp_state() & 3, 0u);
  // The next slice runs whole again, to the line's end.
  const uint64_t line_end = b.board->events[0];
  b.board->run_slice();
  EXPECT_EQ(b.board->now, line_end);
}

TEST(BoardGpu, AListLongerThanASliceGoesOnInTheNextOnes) {
  GpuBoard b;
  test::CpAssembler p;
  for (int i = 0; i < 10000; ++i) p.nop();
  p.kill();
  b.start(p);
  const uint64_t before = b.board->now;
  b.board->run_slice();  // one line: about 6305 cycles, the budget of the CP
  EXPECT_TRUE(b.gpu->cp_running());
  EXPECT_EQ(b.gpu->cp_pc(), 0x48000000u + 4 * uint32_t(b.board->now - before));
  EXPECT_EQ(b.gpu->interrupt_pending() & 0x04, 0u);
  while (b.gpu->cp_running()) b.board->run_slice();
  EXPECT_EQ(b.gpu->cp_pc(), 0x48000000u + 4 * 10000);
  EXPECT_EQ(b.gpu->interrupt_pending() & 0x84, 0x84u);
}

}  // namespace
}  // namespace vesk
