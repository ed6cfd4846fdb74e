// Writes a BIOS profile back as TOML in the layout the profile loader reads,
// so that a profile made or edited by a tool loads to the same record. Paths
// inside the project root are written relative to it. The file is replaced
// atomically, and an existing file that does not load as a profile is left
// alone: it may be the user's hand-edited work with a typo in it.
#include <cstdio>

#include <fmt/format.h>

#include "config/config_loader.h"
#include "platform/plat_file.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

std::string toml_quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
        else out += ch;
    }
  }
  return out + "\"";
}

// Yields a quoted string, not a TOML integer, padded to eight digits: 0x500 becomes "0x00000500".
static std::string hex_word(uint32_t v) { return fmt::format("\"0x{:08X}\"", v); }

// An empty path stays an empty string and is never made relative. The generic form uses forward
// slashes, so the entry reads the same on every platform.
static std::string path_entry(const fs::path& p, const fs::path& root) {
  return toml_quote(p.empty() ? std::string() : relative_to_folder(p, root).generic_string());
}

// The text is only ever appended to, and in TOML a key belongs to the header last written above
// it. A new key must therefore go in the block of its own table, before the next header starts.
std::string bios_config_to_toml(const BiosConfig& b, const fs::path& project_root) {
  std::string t = fmt::format("# BIOS profile: {}\n[program]\n", b.name);
  t += fmt::format("name = {}\nid = {}\nrom = {}\n", toml_quote(b.name), toml_quote(b.id),
                   path_entry(b.rom_path, project_root));
  t += fmt::format("load_address = {}\nentry_pc = {}\ntext_size = {}\n", hex_word(b.load_address),
                   hex_word(b.entry_pc), hex_word(b.text_size));
  // fmt prints a bool as true or false, which are TOML's own literals, so it goes in unquoted.
  t += fmt::format("\n[program.image]\nsha256 = {}\nredistributable = {}\n", toml_quote(b.image_sha256),
                   b.redistributable);
  t += fmt::format("\n[recompiler]\nseeds = {}\nout_dir = {}\nstrict = {}\nout_stem = {}\n",
                   path_entry(b.seeds_path, project_root), path_entry(b.out_dir, project_root), b.strict,
                   toml_quote(b.out_stem));
  // An empty list writes no table at all, not an empty array.
  for (const BiosVector& v : b.vectors)
    t += fmt::format(
        "\n[[recompiler.bios_vectors]]\nram_addr = {}\nindex_reg = {}\ntable_rom_addr = {}\ntable_count = {}\n"
        "table_ram_addr = {}\n",
        hex_word(v.ram_addr), v.index_reg, hex_word(v.table_rom_addr), v.table_count, hex_word(v.table_ram_addr));
  for (const BiosAlias& a : b.aliases)
    t += fmt::format("\n[[recompiler.bios_aliases]]\nram_addr = {}\ntarget_key = {}\n", hex_word(a.ram_addr),
                     hex_word(a.target_key));
  // The mask is fixed text, not taken from the record.
  t += "\n[recompiler.address_model]\nnormalize_mask = \"0x1FFFFFFF\"\n";
  for (const CopyRange& c : b.copies)
    t += fmt::format(
        "\n[[recompiler.address_model.copy]]\nname = {}\nrom_lo = {}\nrom_hi = {}\nram_lo = {}\nruntime_base = {}\n"
        "dispatch_key = \"{}\"\nkernel_bless = {}\n",
        toml_quote(c.name), hex_word(c.rom_lo), hex_word(c.rom_hi), hex_word(c.ram_lo), hex_word(c.runtime_base),
        c.dispatch_ram ? "ram" : "rom", c.kernel_bless);
  // Indexed by the slot's resume number, so the order matters: 1 gives "fallthrough", and a number
  // outside 0..2, such as 7, is written as "jalr".
  static const char* const resume[] = {"jalr", "fallthrough", "none"};
  for (const InstallSlot& s : b.install_slots)
    t += fmt::format("\n[[recompiler.install_slots]]\nram_addr = {}\nlen = {}\nresume = \"{}\"\n", hex_word(s.ram_addr),
                     hex_word(s.len), resume[s.resume >= 0 && s.resume <= 2 ? s.resume : 0]);
  t += fmt::format("\n[recompiler.runtime_exports]\nshell_entry_phys = {}\ndeliver_event_ret = {}\n",
                   hex_word(b.shell_entry_phys), hex_word(b.deliver_event_ret));
  return t;
}

// Returns 0 on success, -1 when the existing file is refused and -2 when the replacement fails.
// err may be null and is set only on failure.
int save_bios_config(const BiosConfig& b, const fs::path& path, std::string* err) {
  const fs::path target = config_make_absolute(path);
  std::error_code ec;
  if (fs::exists(target, ec)) {
    std::string why;
    if (!try_load_bios_config(target, &why)) {
      // Only the first line of the loader's reason is kept; without a line break, find gives npos
      // and substr keeps it all.
      if (err)
        *err = fmt::format("{}: not overwritten: the existing file is not a valid BIOS profile ({})", target.string(),
                           why.substr(0, why.find('\n')));
      return -1;
    }
  }
  // The root is looked up from the target, so the written paths depend on where the profile is
  // saved.
  const std::string text = bios_config_to_toml(b, find_project_root(target));
  char msg[512];
  if (plat_file_replace_atomic(target.string().c_str(), text.data(), text.size(), msg, sizeof msg) != 0) {
    if (err) *err = msg;
    return -2;
  }
  return 0;
}

}  // namespace KelvaneV4
