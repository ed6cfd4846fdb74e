// The layer order of docs/layout.md held against a source tree and its
// objects. Each check returns its violations as lines of text, sorted and
// unique, one a line:
//
//   include: <file> -> <header of a higher layer>
//   symbol: <file> -> <file of a higher layer>: <what it uses there>
//   weak: <file>: <weak definition>
//   posix: <file>: <POSIX or dlfcn header>
//   declared twice: <name>: <header>, <header>[, ...]
//
// Paths are relative to the tree's root. A file no row of the layout covers
// (tests/, our MIPS programs) is never looked at.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LayerRow {
  int layer = 0;
  std::string folder;  // "runtime/core", no trailing slash
};

// The table's rows ("| 5 | `runtime/core/` | ..."); empty when none parse.
std::vector<LayerRow> layers_parse(const std::string& layout_text);
// The layer of the longest row folder that holds `path`; -1 when none does.
int layers_of(const std::vector<LayerRow>& rows, const std::string& path);

struct LayerTree {
  std::string root;                 // absolute, no trailing slash
  std::vector<LayerRow> rows;
  std::vector<std::string> files;   // every C/C++ source and header of a layer, relative
};
// Reads root/<layout> and walks the folders of its rows; false with the
// reason when the layout does not read.
bool layers_load(const std::string& root, const std::string& layout, LayerTree* tree, std::string* err);

std::vector<std::string> layers_check_includes(const LayerTree& tree);
std::vector<std::string> layers_check_posix(const LayerTree& tree);
std::vector<std::string> layers_check_declarations(const LayerTree& tree);

// The objects of the tree's own sources: every entry of a compile_commands.json
// whose source file lies in a layer of the tree, as (source relative to the
// root, absolute object path), for the objects that exist.
struct LayerObject {
  std::string source;
  std::string object;
};
bool layers_objects(const LayerTree& tree, const std::string& compile_commands, std::vector<LayerObject>* out,
                    std::string* err);

// Both read the objects with binutils (nm, objdump); false with the reason
// when a tool does not run.
bool layers_check_symbols(const LayerTree& tree, const std::vector<LayerObject>& objects,
                          std::vector<std::string>* out, std::string* err);
// The call cycles among the objects' files (each a strongly connected set
// of files that use each other's definitions, more than one file), largest
// first, each sorted.
bool layers_call_cycles(const LayerTree& tree, const std::vector<LayerObject>& objects,
                        std::vector<std::vector<std::string>>* out, std::string* err);
bool layers_check_weak(const LayerTree& tree, const std::vector<LayerObject>& objects, std::vector<std::string>* out,
                       std::string* err);
// The zero-initialized objects larger than `limit` bytes, as
// "data: <file>: <name> (<bytes> bytes)". The sanitizer build's leak checker
// reads every word of a program's zero-initialized data at each exit, mapped
// tables (platform/plat_memory.h) it does not.
bool layers_check_large_data(const std::vector<LayerObject>& objects, uint64_t limit, std::vector<std::string>* out,
                             std::string* err);
