#pragma once

// ROM sets made at test time for any entry of the built-in game list: every
// file that the entry's sections name, with its listed name and size, in the
// set that holds it (the entry's own set unless the list names another), each
// set written as a folder, a zip or a 7z named after it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

namespace vesk::test {

enum class SetForm { folder, zip, seven_zip };

struct SetFile {
  std::string set;   // the set that holds the file
  std::string name;  // its name in the set, as the list writes it
  uint64_t size = 0;
};

// The files of a built-in entry in section order (every alternative too),
// each once. Empty when the list has no such entry.
std::vector<SetFile> builtin_set_files(std::string_view set_name);

// The bytes of one file: the callback's answer when it gives the file's size,
// else `size` zero bytes.
using SetContents = std::function<Bytes(const SetFile&)>;

// Writes every set that the entry's files live in under `folder`: a folder
// "<set>", or "<set>.zip" / "<set>.7z" made with the zip and 7z tools. The
// paths of the sets written, or an empty list (with a message on standard
// error) when the entry is unknown or a tool fails.
std::vector<std::filesystem::path> write_builtin_sets(std::string_view set_name,
                                                      const std::filesystem::path& folder, SetForm form,
                                                      const SetContents& contents = {});

}  // namespace vesk::test
