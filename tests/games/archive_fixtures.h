#pragma once

// Archives made at test time with the real zip and 7z tools.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"

namespace vesk::test {

// Bytes of a ROM-like file: runs of repeated bytes mixed with noise, so that
// every compression method has something to do. The same seed gives the
// same bytes.
Bytes rom_bytes(size_t size, uint32_t seed);

// Writes bytes to a file, making its folders.
void put_file(const std::filesystem::path& path, const Bytes& bytes);

// Runs a shell command inside `folder` with its output discarded; true when
// it exits with 0.
bool run_in(const std::filesystem::path& folder, const std::string& command);

// Byte offset of the first occurrence of `needle` in the file, or -1.
int64_t find_in_file(const std::filesystem::path& path, const Bytes& needle);

// A 7z made by hand (the 7z tool never writes one like it): one solid folder,
// Copy-coded, holding `packed` as its packed stream, whose members
// "m0.bin", "m1.bin", ... declare the given sizes, which need not add up to
// the packed stream's (a folder that declares more than it holds).
Bytes copy_coded_solid_7z(const std::vector<uint64_t>& declared, const Bytes& packed);

// Flips the bits of one byte of a file.
void flip_byte(const std::filesystem::path& path, uint64_t offset);

}  // namespace vesk::test
