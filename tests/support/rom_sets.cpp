/*
 * Builds ROM sets on disk from the built-in game list. `builtin_set_files` reads the list, finds
 * the entry and gathers each named file of every section's data once. `write_builtin_sets` groups
 * those files by set and writes each file with its listed size. For the archive forms it then runs
 * the zip or 7z tool inside a staging folder and removes that folder.
 */
#include "support/rom_sets.h"

#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "games/builtin_games.h"
#include "games/game.h"

namespace vesk::test {

namespace {

namespace fs = std::filesystem;

// Runs the command through the shell from inside `folder`, with its output discarded. Success
// means an exit status of 0.
bool run_in(const fs::path& folder, const std::string& command) {
  const std::string line = "cd '" + folder.string() + "' && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// Bytes are written only when they match the listed size. Otherwise the file is left empty and
// then extended with zeros; a 3-byte answer for a 16-byte file gives 16 zero bytes.
void write_bytes(const fs::path& path, const Bytes& bytes, uint64_t size) {
  fs::create_directories(path.parent_path());
  {
    // The inner scope closes the stream before resize_file changes the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (bytes.size() == size)
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Zeros as a hole: a 16 MB mask ROM costs nothing to make.
  if (bytes.size() != size) fs::resize_file(path, size);
}

}  // namespace

std::vector<SetFile> builtin_set_files(std::string_view set_name) {
  std::vector<SetFile> files;
  JsonRef list = read_game_list(builtin_game_list(), "built-in game list");
  if (!list) return files;
  json_t* entry = find_game(list.get(), set_name);
  if (!entry) return files;
  json_t* sections = json_object_get(entry, "sections");
  // json_array_size gives 0 for anything but an array, so a missing "sections" or "data" adds
  // nothing.
  for (size_t i = 0; i < json_array_size(sections); ++i) {
    json_t* data = json_object_get(json_array_get(sections, i), "data");
    for (size_t j = 0; j < json_array_size(data); ++j) {
      json_t* file = json_array_get(data, j);
      SetFile f;
      const char* set = json_string_value(json_object_get(file, "set"));
      // A file without "set" belongs to the entry's own set; a missing size reads as 0.
      f.set = set ? set : std::string(set_name);
      const char* name = json_string_value(json_object_get(file, "name"));
      f.name = name ? name : "";
      f.size = uint64_t(json_integer_value(json_object_get(file, "size")));
      bool seen = false;
      // A repeated (set, name) pair keeps its first listing, and a file with no name is skipped.
      for (const SetFile& g : files) seen |= g.set == f.set && g.name == f.name;
      if (!seen && !f.name.empty()) files.push_back(f);
    }
  }
  return files;
}

std::vector<fs::path> write_builtin_sets(std::string_view set_name, const fs::path& folder, SetForm form,
                                         const SetContents& contents) {
  const std::vector<SetFile> files = builtin_set_files(set_name);
  if (files.empty()) {
    std::fprintf(stderr, "rom sets: no built-in entry '%.*s'\n", int(set_name.size()), set_name.data());
    return {};
  }
  // The map orders sets by name, so sets are written, and their paths returned, in name order.
  std::map<std::string, std::vector<SetFile>> by_set;
  for (const SetFile& f : files) by_set[f.set].push_back(f);

  std::vector<fs::path> written;
  for (const auto& [set, members] : by_set) {
    // The files go to a folder named after the set; an archive is made of
    // them and the folder dropped.
    const fs::path set_folder = form == SetForm::folder ? folder / set : folder / (set + ".files");
    for (const SetFile& f : members)
      write_bytes(set_folder / f.name, contents ? contents(f) : Bytes{}, f.size);
    if (form == SetForm::folder) {
      written.push_back(set_folder);
      continue;
    }
    const fs::path archive = folder / (set + (form == SetForm::zip ? ".zip" : ".7z"));
    // Any old archive is removed first, so the tool never adds to an earlier one.
    fs::remove(archive);
    const std::string tool = form == SetForm::zip ? "zip -q -r '" + archive.string() + "' ."
                                                  : "7z a -bd '" + archive.string() + "' .";
    const bool made = run_in(set_folder, tool);
    // The staging folder goes whether or not the tool succeeded. After a failure, archives already
    // made stay on disk, yet the answer is empty.
    fs::remove_all(set_folder);
    if (!made) {
      std::fprintf(stderr, "rom sets: could not make '%s'\n", archive.string().c_str());
      return {};
    }
    written.push_back(archive);
  }
  return written;
}

}  // namespace vesk::test
