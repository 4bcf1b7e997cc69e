// The test BOOTROM boots on both CPUs of the board, loaded as the front end
// loads a game: the sets written as folders, zips and 7z archives by the set
// generator, read through the game list and the ROM search.
//
// The BOOTROM (bios/bios.S): each CPU keeps its memory controller's first
// word; the master writes a signature to backup RAM, asks the slave through
// the box and waits for its answer, then has its controller's DMA move 16
// words from its RAM into the slave's; the end-of-DMA status raises source
// 17, whose handler keeps INTEVT and the status and clears it. Then it
// programs the main board's EEPROM bit by bit through its port A, waiting for
// the chip's ready signal after each write. Last it writes a command list
// into command RAM, starts the GPU's command processor and waits for the
// list's end; the test reads the display list back.

#include <gtest/gtest.h>

#include "boot_fixture.h"
#include "common/bounded_memory.h"
#include "content/content.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/hikaru.h"

namespace vesk {
namespace {

uint32_t word(const ZeroMemory& memory, uint32_t offset) {
  return uint32_t(bounded_read(memory.span(), offset, 4));
}

class BiosBoot : public ::testing::TestWithParam<test::SetForm> {};

TEST_P(BiosBoot, BothCpusBootAndTheMasterDmaEndsWithItsInterrupt) {
  test::BootromSets sets(GetParam());
  ASSERT_EQ(sets.written.size(), 2u);  // the sets "hikaru" and "mie"
  testing::internal::CaptureStdout();
  Content content = load_content(sets.content, sets.system.string());
  ASSERT_EQ(content.outcome, ContentOutcome::loaded);
  auto board = build_hikaru(*content.game);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(board, nullptr);
  EXPECT_NE(out.find("VESK TEST BOOTROM 1.0\n"), std::string::npos) << out;
  board->reset();

  const uint32_t done = 0xD0D0D0D0;
  test::StderrCapture err;
  for (int frame = 0; frame < 10 && board->box[0x10] != 0xD0; ++frame) board->run_frame();
  // Nothing the program does goes unanswered.
  EXPECT_EQ(err.take(), "");
  ASSERT_EQ(bounded_read(board->box, 0x10, 4), done) << "the master did not finish";

  // Each CPU told which it is by its controller's first word.
  EXPECT_EQ(word(board->master_ram, 0x1000), 0u);
  EXPECT_EQ(word(board->slave_ram, 0x1000), 0xFFFFFFFFu);
  // The signature in backup RAM.
  EXPECT_EQ(word(board->backup_ram, 0), 0x4B534556u);  // "VESK"
  EXPECT_EQ(word(board->backup_ram, 4), 0x12345678u);
  // The slave's answer through the box.
  EXPECT_EQ(bounded_read(board->box, 0x0C, 4), 0x51515151u);
  // The DMA moved 16 words into slave RAM and went no further.
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(word(board->slave_ram, 0x100000 + 4 * i), 0x12345678u + i) << i;
  EXPECT_EQ(word(board->slave_ram, 0x100040), 0u);
  EXPECT_EQ(bounded_read(board->master_memctl.registers(), 0x30, 4), 0x70100040u);
  EXPECT_EQ(bounded_read(board->master_memctl.registers(), 0x34, 4), 0x40100040u);
  // The handler ran once, for IRL pin 1 (source 17, INTEVT 0x2A0), with the
  // status at exactly bit 12, and cleared it.
  EXPECT_EQ(word(board->master_ram, 0x100C), 1u);
  EXPECT_EQ(word(board->master_ram, 0x1004), 0x2A0u);
  EXPECT_EQ(word(board->master_ram, 0x1008), 0x1000u);
  EXPECT_EQ(board->master_memctl.status(), 0u);
  EXPECT_EQ(board->master_cpu->sources[17].pending, 0u);
  // The EEPROM, organised as 128 bytes, took the words 0x5645 and 0x534B
  // high byte first at bytes 0 and 0x7E and nothing else; the program wrote
  // through EWEN, waited out each programming cycle and ended with EWDS.
  EXPECT_EQ(board->eeprom.image()[0], 0x56);
  EXPECT_EQ(board->eeprom.image()[1], 0x45);
  EXPECT_EQ(board->eeprom.image()[0x7E], 0x53);
  EXPECT_EQ(board->eeprom.image()[0x7F], 0x4B);
  for (uint32_t i = 2; i < 0x7E; ++i) EXPECT_EQ(board->eeprom.image()[i], 0xFF) << i;
  EXPECT_FALSE(board->eeprom.write_enabled());
  EXPECT_EQ(board->eeprom.busy(), 0u);
  EXPECT_EQ(board->eeprom.state(), Eeprom93c46::kIdle);

  // The GPU: the master wrote its command list into command RAM, started
  // the processor and saw the end of the list in the pending register
  // (0x84), then acknowledged it. The list holds one opaque triangle.
  EXPECT_EQ(word(board->master_ram, 0x1010), 0x84u);
  Gpu* gpu = dynamic_cast<Gpu*>(board->gpu.get());
  ASSERT_NE(gpu, nullptr);
  // Acknowledged: the end-of-list bit and its source are clear (the video
  // frame's end may have raised its own since).
  EXPECT_EQ(gpu->interrupt_pending() & 0x04, 0u);
  uint64_t value = 0;
  EXPECT_EQ(gpu->read(0x1A000018, 4, value), true);
  EXPECT_EQ(value & 0x4, 0u);
  EXPECT_FALSE(gpu->cp_running());
  const DisplayList& list = gpu->current_list();
  ASSERT_EQ(list.mesh_counts[0][1], 1u);
  const GpuMesh& mesh = list.meshes[0][1][0];
  EXPECT_EQ(mesh.triangles, 1u);
  EXPECT_EQ(mesh.open_address,
            0x48010044u);  // after the viewport (14 words) and the polygon type and material (3)
  EXPECT_EQ(mesh.close_address, 0x48010074u);
  EXPECT_EQ(mesh.polygon_type, 1u);
  EXPECT_EQ(mesh.alpha, 1.0f);
  ASSERT_EQ(list.index_count, 3u);
  ASSERT_EQ(list.vertex_count, 3u);
  const float positions[3][3] = {{0, 0, 1}, {1, 0, 1}, {0, 2, 1}};
  for (uint32_t i = 0; i < 3; ++i) {
    const GpuVertex& v = list.vertices[list.indices[i]];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v.position[k], positions[i][k]) << i;
    EXPECT_EQ(v.diffuse[0], 0x40);
    EXPECT_EQ(v.diffuse[1], 0x80);
    EXPECT_EQ(v.diffuse[2], 0xFF);
    EXPECT_EQ(v.diffuse[3], 255);
  }
  EXPECT_EQ(list.materials[mesh.material].diffuse[2], 0xFF);
}

// After its boot work the master sends one texture by IDMA and then starts
// the scene's command list once every video frame, each after the frame's
// end: the lists the front end rotates each hold the scene's three meshes.
TEST(BiosBootScene, OneSceneListAVideoFrameAfterTheTextureIsSent) {
  test::BootromSets sets(test::SetForm::folder);
  testing::internal::CaptureStdout();
  Content content = load_content(sets.content, sets.system.string());
  auto board = build_hikaru(*content.game);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(board, nullptr);
  board->reset();
  Gpu* gpu = dynamic_cast<Gpu*>(board->gpu.get());
  ASSERT_NE(gpu, nullptr);
  test::StderrCapture err;
  int frames = 0;
  for (; frames < 20 && word(board->master_ram, 0x1014) == 0; ++frames) {
    gpu->rotate_lists();
    board->run_frame();
  }
  ASSERT_EQ(word(board->master_ram, 0x1014), 1u) << "no scene list ended";
  // The texture at column 0x80, row 0xC0 of bank 0: texel (0, 0) of texture
  // RAM, green in its top left quadrant and yellow in its bottom right (each
  // 32-bit word of texture RAM holds its two texels high half first).
  auto texel = [&](uint32_t x, uint32_t y) {
    return uint16_t(bounded_read(board->texture_ram[0].span(), ((y * 2048 + x) * 2) ^ 2, 2));
  };
  EXPECT_EQ(texel(0, 0), 0x83E0);
  EXPECT_EQ(texel(8, 0), 0xFC00);
  EXPECT_EQ(texel(0, 15), 0xFFFF);
  EXPECT_EQ(texel(15, 15), 0x83FF);
  EXPECT_EQ(texel(16, 0), 0);
  for (uint32_t frame = 2; frame <= 4; ++frame) {
    DisplayList& list = gpu->rotate_lists();
    board->run_frame();
    EXPECT_EQ(word(board->master_ram, 0x1014), frame);
    // Opaque, untextured red quad and green triangle, then the textured quad.
    ASSERT_EQ(list.mesh_counts[0][1], 3u);
    const GpuMesh* meshes = list.meshes[0][1];
    EXPECT_EQ(meshes[0].triangles, 4u);  // two, each with its back face
    EXPECT_EQ(meshes[1].triangles, 2u);
    EXPECT_EQ(meshes[2].triangles, 4u);
    EXPECT_EQ(list.materials[meshes[0].material].diffuse[0], 0xFF);
    EXPECT_EQ(list.materials[meshes[1].material].diffuse[1], 0xFF);
    EXPECT_EQ(list.texheads[meshes[2].texhead].slot >> 16, 0xC080u);  // row 0xC0, column 0x80
    EXPECT_EQ(list.viewports[meshes[0].viewport].clip[1], 640.0f);    // right
    EXPECT_EQ(list.viewports[meshes[0].viewport].clip[3], 480.0f);    // top
  }
  EXPECT_EQ(err.take(), "");
}

INSTANTIATE_TEST_SUITE_P(SetForms, BiosBoot,
                         ::testing::Values(test::SetForm::folder, test::SetForm::zip,
                                           test::SetForm::seven_zip),
                         [](const ::testing::TestParamInfo<test::SetForm>& info) -> std::string {
                           switch (info.param) {
                             case test::SetForm::folder:
                               return "Folder";
                             case test::SetForm::zip:
                               return "Zip";
                             case test::SetForm::seven_zip:
                               return "SevenZip";
                           }
                           return "Other";
                         });

TEST(BiosBootSets, TheGeneratorWritesTheListedNamesAndSizes) {
  const std::vector<test::SetFile> files = test::builtin_set_files("bootrom");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].set, "mie");
  EXPECT_EQ(files[0].name, "315-6146.bin");
  EXPECT_EQ(files[0].size, 2048u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(files[i].set, "hikaru");
    EXPECT_EQ(files[i].size, 2'097'152u);
  }
  test::TempDir dir;
  const auto written = test::write_builtin_sets("bootrom", dir.path(), test::SetForm::folder);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "hikaru" / "hikaru_0.84.bin"), 2'097'152u);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "mie" / "315-6146.bin"), 2048u);
  // A game's own files go to its own set, its parent's to the parent's.
  const auto clone = test::builtin_set_files("airtrixo");
  bool own = false, parent = false;
  for (const auto& f : clone) {
    own |= f.set == "airtrixo" && f.name == "epr-23601.ic29";
    parent |= f.set == "airtrix" && f.name == "mpr-23573.ic37" && f.size == 16'777'216u;
  }
  EXPECT_TRUE(own);
  EXPECT_TRUE(parent);
  EXPECT_TRUE(test::builtin_set_files("nosuchgame").empty());
}

}  // namespace
}  // namespace vesk
