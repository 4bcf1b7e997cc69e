// The layers read from a real board's framebuffer RAM with its page marks:
// rows are compared only where the master SH-4, the bus or the GPU may have
// written since the last read.

#include <gtest/gtest.h>

#include <memory>

#include "common/byte_order.h"
#include "content/content.h"
#include "hikaru/renderer/renderer.h"
#include "hikaru/hikaru.h"
#include "sh4/sh4.h"
#include "support/recording_drawing.h"
#include "tests/hikaru/boot_fixture.h"

namespace vesk::test {
namespace {

class RendererMarks : public testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    Content content = load_content(sets_.content, sets_.system.string());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(content.outcome, ContentOutcome::loaded);
    board_ = build_hikaru(*content.game);
    ASSERT_NE(board_, nullptr);
    board_->reset();
    auto drawing = std::make_unique<RecordingDrawing>();
    drawing_ = drawing.get();
    renderer_ = std::make_unique<Renderer>(std::move(drawing), board_->framebuffer.span(),
                                           board_->texture_ram[0].span(), board_->texture_ram[1].span(),
                                           RendererSettings{}, &board_->framebuffer_watch);
    words_.layers[0] = LayerSetup{0, 0, 639, 479, 8, 1, 0, 0};
  }

  // A frame without a list: the layers are read and uploaded when changed.
  void frame() {
    renderer_->take_frame(number_++, ScreenPlacement{}, words_);
    renderer_->draw_frame();
  }
  uint32_t uploaded(uint32_t x, uint32_t y) {
    return load_le32(&drawing_->layers.back().bytes[(size_t{y} * 640 + x) * 4]);
  }
  uint8_t* framebuffer() { return board_->framebuffer.span().data(); }

  BootromSets sets_{SetForm::folder};
  std::unique_ptr<Hikaru> board_;
  RecordingDrawing* drawing_ = nullptr;
  std::unique_ptr<Renderer> renderer_;
  FrameWords words_;
  uint32_t number_ = 1;
};

TEST_F(RendererMarks, ReadPagesAreArmedAndTheMastersNextWriteIsSeen) {
  Sh4& cpu = *board_->master_cpu;
  const uint32_t page = 0x1B000;  // framebuffer RAM's first page
  ASSERT_NE(cpu.write_pages[page], nullptr) << "framebuffer RAM is plain memory to the SH-4";
  frame();
  ASSERT_EQ(drawing_->layers.size(), 1u);
  // Armed: no write entry in any view, the page kept as deferred.
  EXPECT_NE(cpu.deferred_pages[page], nullptr);
  for (uint32_t view = 0; view < 7; ++view)
    EXPECT_EQ(cpu.write_pages[page + view * sh4_physical_pages], nullptr);
  // A page of framebuffer RAM outside the layer stays as it was.
  EXPECT_NE(cpu.write_pages[page + 0x700], nullptr);

  frame();
  EXPECT_EQ(drawing_->layers.size(), 1u);       // nothing written: nothing uploaded
  cpu.write_memory(0xBB000008, 4, 0x11223344);  // through the uncached view
  EXPECT_NE(cpu.write_pages[page], nullptr);    // the write put the page back
  frame();
  ASSERT_EQ(drawing_->layers.size(), 2u);
  EXPECT_EQ(uploaded(2, 0), 0x11223344u);
}

TEST_F(RendererMarks, RowsOfPagesNobodyWroteAreNotComparedUntilTheLayerMoves) {
  frame();
  frame();
  // Bytes changed behind every watcher's back (no SH-4 write, no stamp):
  // the rows of unwritten pages are not looked at.
  store_le32(framebuffer() + 100 * 4096 + 40, 0xCAFEF00D);
  frame();
  EXPECT_EQ(drawing_->layers.size(), 1u);
  // A bus or GPU write stamps its pages: the row is compared again.
  board_->framebuffer_watch.stamp_pages(100 * 4096 + 40, 4);
  frame();
  ASSERT_EQ(drawing_->layers.size(), 2u);
  EXPECT_EQ(uploaded(10, 100), 0xCAFEF00Du);
  // A layer that moves is compared row by row whatever the marks say.
  store_le32(framebuffer() + 200 * 4096 + 4 + 40, 0x0BADBEEF);
  words_.layers[0].x0 = 1;
  frame();
  ASSERT_EQ(drawing_->layers.size(), 3u);
  EXPECT_EQ(uploaded(10, 200), 0x0BADBEEFu);
}

}  // namespace
}  // namespace vesk::test
