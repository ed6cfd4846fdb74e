// A weak stand-in must not survive in the program once the module that owns
// its symbol is linked (standin_owners.txt lists the symbols per owner): the
// owner landing under another name would leave the stand-in running in its
// place. Nor may one survive beside a strong namesake with other
// parameters (the two sides declared apart). Also: every stand-in symbol of
// our libraries has an owner listed.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plat_process.h"

namespace {

std::string nm(const std::string& file) {
  const char* argv[] = {"nm", "-C", "--defined-only", file.c_str(), nullptr};
  PlatProcessOptions opt;
  opt.output_limit = 256u << 20;
  PlatProcessResult res;
  char err[256] = "";
  EXPECT_EQ(plat_process_run(argv, opt, res, err, sizeof err), 0) << err;
  EXPECT_EQ(res.exit_code, 0) << res.output;
  return res.output;
}

bool weak_type(const std::string& t) { return t == "W" || t == "V"; }
bool strong_type(const std::string& t) { return t == "T" || t == "D" || t == "B" || t == "R" || t == "G"; }

// One nm line: type and (demangled, possibly spaced) name.
bool split(const std::string& line, std::string* type, std::string* name) {
  std::istringstream in(line);
  std::string addr;
  if (!(in >> addr >> *type)) return false;
  std::getline(in >> std::ws, *name);
  return !name->empty();
}

struct Program {
  std::set<std::string> weak, strong;
};

Program program_symbols(const std::string& file) {
  Program p;
  std::istringstream in(nm(file));
  std::string line, type, name;
  while (std::getline(in, line))
    if (split(line, &type, &name)) (weak_type(type) ? p.weak : p.strong).insert(name);
  p.strong.erase("");
  return p;
}

// Symbols the compiler emits weak on its own (the standard library's
// templates instantiated in a stand-in file, DWARF references, reserved
// names) are nobody's stand-ins. nm prints a function template's return type
// first ("void std::vector<…>::…"): the name proper starts after it.
bool library_internal(const std::string& name) {
  std::string qualified = name;
  size_t cut = name.find_first_of(" (<");
  if (cut != std::string::npos && name[cut] == ' ') qualified = name.substr(cut + 1);
  return qualified.rfind("std::", 0) == 0 || name.rfind("DW.ref", 0) == 0 || name.rfind("__", 0) == 0;
}

// Modules are "<library folder>/<source file>", the library folder taken
// relative to the build folder.
struct Archives {
  std::map<std::string, std::set<std::string>> strong;  // by module
  std::map<std::string, std::set<std::string>> standin_weak;  // by stand-in module
};

void add_archive(Archives* a, const std::string& path, const std::string& build_dir) {
  std::string folder = path.substr(0, path.rfind('/'));
  if (folder.rfind(build_dir, 0) == 0) folder = folder.substr(build_dir.size() + 1);
  std::istringstream in(nm(path));
  std::string line, type, name, module;
  while (std::getline(in, line)) {
    if (line.size() > 3 && line.compare(line.size() - 3, 3, ".o:") == 0) {
      module = folder + "/" + line.substr(0, line.size() - 3);
      continue;
    }
    if (module.empty() || !split(line, &type, &name)) continue;
    if (library_internal(name)) continue;
    if (weak_type(type) && module.find("standin") != std::string::npos) a->standin_weak[module].insert(name);
    if (strong_type(type) && module.find("standin") == std::string::npos) a->strong[module].insert(name);
  }
}

std::map<std::string, std::vector<std::string>> parse_owners(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(text);
  std::string line, owner;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      owner = line.substr(1, line.size() - 2);
      out[owner];
    } else if (!owner.empty()) {
      out[owner].push_back(line);
    }
  }
  return out;
}

// The listed stand-ins still weak in the program although their owner is
// linked into it (one of the owner's own strong symbols is in the program).
std::string violations(const Program& prog, const Archives& libs,
                       const std::map<std::string, std::vector<std::string>>& owners) {
  std::string out;
  for (const auto& [owner, symbols] : owners) {
    auto it = libs.strong.find(owner);
    if (it == libs.strong.end()) continue;  // not built yet
    bool linked = false;
    for (const std::string& s : it->second) linked = linked || prog.strong.count(s);
    if (!linked) continue;
    for (const std::string& s : symbols)
      if (prog.weak.count(s)) out += s + " (its owner " + owner + " is linked)\n";
  }
  return out;
}

// A listed stand-in still weak in the program while a strong symbol of the
// same name with other parameters is there too: the caller and the owner
// were declared differently, so the call binds to the stand-in forever.
std::string name_before_parameters(const std::string& symbol) { return symbol.substr(0, symbol.find('(')); }

// A function's own symbol: its parameter list closes the name (a const
// member may follow); a function's local statics and lambdas go on past it.
bool is_function(const std::string& symbol) {
  size_t at = symbol.find('(');
  if (at == std::string::npos) return false;
  int depth = 0;
  for (; at < symbol.size(); ++at) {
    if (symbol[at] == '(') ++depth;
    if (symbol[at] == ')' && --depth == 0) break;
  }
  const std::string rest = at < symbol.size() ? symbol.substr(at + 1) : "?";
  return rest.empty() || rest == " const";
}

std::string mismatches(const Program& prog, const std::map<std::string, std::vector<std::string>>& owners) {
  std::map<std::string, std::vector<std::string>> strong_by_name;
  for (const std::string& s : prog.strong)
    if (is_function(s)) strong_by_name[name_before_parameters(s)].push_back(s);
  std::string out;
  for (const auto& [owner, symbols] : owners)
    for (const std::string& s : symbols) {
      if (!prog.weak.count(s)) continue;
      auto it = strong_by_name.find(name_before_parameters(s));
      if (it == strong_by_name.end()) continue;
      for (const std::string& strong : it->second)
        if (strong != s) out += s + " is a stand-in but " + strong + " is defined (" + owner + ")\n";
    }
  return out;
}

std::vector<std::string> subsystem_archives() {
  std::vector<std::string> out;
  std::istringstream libs(KELVANE_SUBSYSTEM_ARCHIVES);
  std::string lib;
  while (std::getline(libs, lib, ',')) out.push_back(lib);
  return out;
}

std::string owner_list() {
  std::ifstream in(std::string(KELVANE_HOST_TEST_DIR) + "/standin_owners.txt");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(StandinCheck, NoStandInSurvivesWhereItsOwnerIsLinked) {
  Archives libs;
  for (const std::string& a : subsystem_archives()) add_archive(&libs, a, KELVANE_BUILD_DIR);
  const auto owners = parse_owners(owner_list());
  ASSERT_FALSE(owners.empty()) << "the owner list was not read";  // it shrinks as stand-ins go
  const Program prog = program_symbols(KELVANE_BIN);
  ASSERT_FALSE(prog.weak.empty());
  EXPECT_EQ(violations(prog, libs, owners), "");
  EXPECT_EQ(mismatches(prog, owners), "") << "declare the pair once, in a header both sides include";
}

TEST(StandinCheck, EveryStandInSymbolHasAnOwner) {
  Archives libs;
  for (const std::string& a : subsystem_archives()) add_archive(&libs, a, KELVANE_BUILD_DIR);
  std::set<std::string> listed;
  for (const auto& [owner, symbols] : parse_owners(owner_list())) listed.insert(symbols.begin(), symbols.end());
  // The archives may hold no stand-in at all once the last one went; a new
  // one must still be listed.
  std::string missing;
  for (const auto& [module, symbols] : libs.standin_weak)
    for (const std::string& s : symbols)
      if (!listed.count(s)) missing += s + " (stand-in in " + module + ")\n";
  EXPECT_EQ(missing, "") << "list these under their owner in tests/host/standin_owners.txt";
}

TEST(StandinCheck, APlantedStandInWhoseOwnerIsLinkedFails) {
  Archives libs;
  add_archive(&libs, KELVANE_PLANTED_OWNER_LIB, KELVANE_BUILD_DIR);
  const Program prog = program_symbols(KELVANE_PLANTED_BIN);
  ASSERT_TRUE(prog.weak.count("planted_probe()"));
  const auto owners = parse_owners("[tests/host/planted_owner.cpp]\nplanted_probe()\n");
  EXPECT_EQ(violations(prog, libs, owners), "planted_probe() (its owner tests/host/planted_owner.cpp is linked)\n");
  // An owner that is not linked (not built yet) does not count.
  const auto unbuilt = parse_owners("[net/lobby/lobby.cpp]\nplanted_probe()\n");
  EXPECT_EQ(violations(prog, libs, unbuilt), "");
}

TEST(StandinCheck, AStandInDeclaredWithOtherParametersThanItsOwnerFails) {
  const Program prog = program_symbols(KELVANE_PLANTED_BIN);
  const std::string weak = "planted_draw(double const*, int)";
  ASSERT_TRUE(prog.weak.count(weak));
  ASSERT_TRUE(prog.strong.count("planted_draw(double const (*) [8], int)"));
  const auto owners = parse_owners("[tests/host/planted_owner.cpp]\n" + weak + "\nplanted_probe()\n");
  EXPECT_EQ(mismatches(prog, owners),
            weak + " is a stand-in but planted_draw(double const (*) [8], int) is defined (tests/host/planted_owner.cpp)\n");
  // Same name, same parameters: the owner replaced it, nothing to report;
  // a stand-in with no strong namesake is not a mismatch either.
  EXPECT_EQ(mismatches(prog, parse_owners("[x/y.cpp]\nplanted_probe()\nplanted_owner_anchor()\n")), "");
}

}  // namespace
